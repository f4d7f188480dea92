// Packet reading: libavformat packets to host packets, with times moved onto
// the parser's one time line.
#include <glog/logging.h>

#include "Errors.h"
#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "Media/PacketShells.h"
#include "ParserFF.h"

namespace Talvek::Proc {
namespace {

void Shift(AVPacket* packet, int64_t by) {
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += by;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += by;
}

}  // namespace

AVPacket* ParserFF::ReadKnownPacket(int eagainRetries) {
  AVFormatContext* context = Context();
  if (!context) return nullptr;
  // A structure a released host packet left behind, when there is one. Out of
  // memory, the input is not at its end: null would say it is.
  Compat::PacketPtr read(PacketShells::Take());
  if (!read) read = ScratchPacket();
  for (int retries = 0;;) {
    if (PacketPtr pending = firstPacket.TakePending()) {
      av_packet_move_ref(read.get(), pending.get());
    } else if (const int result = av_read_frame_fixed(context, read.get()); result < 0) {
      if (result == AVERROR(EAGAIN) && retries++ < eagainRetries) continue;
      return nullptr;
    }
    if (firstPacketPos < 0) firstPacketPos = read->pos;
    if (firstPacket.NotingNextRead()) firstPacket.NoteRead(*read);
    if (read->stream_index >= 0 && static_cast<unsigned>(read->stream_index) < streamCount) break;
    VLOG(11) << "Error: Packet with wrong stream ID = " << read->stream_index
             << " is read, maxStreamID=" << static_cast<unsigned>(context->nb_streams - 1) << "\n";
    av_packet_unref(read.get());
  }
  // The packet read is the one handed out: libavformat's buffer is reference
  // counted and nobody else holds it, so copying it would only cost time.
  if (!read->buf && av_packet_make_refcounted(read.get()) < 0)
    ThrowMemoryException(VZ_HERE, "Can't allocate a packet's data", read->size);
  return read.release();
}

bool ParserFF::PacketFollows() {
  Compat::PacketPtr packet = ScratchPacket();
  return av_read_frame(Context(), packet.get()) >= 0;
}

AVPacket* ParserFF::ReadRawPacket() {
  AVPacket* packet = ReadKnownPacket(0);
  if (!packet) return nullptr;
  AVFormatContext* context = Context();

  const unsigned index = static_cast<unsigned>(packet->stream_index);
  AVStream* st = context->streams[index];
  streams[index].lastReadDts = packet->dts;
  packet->duration = Compat::PacketDuration(packet);

  if (traits.recording) {
    if (const std::optional<int64_t> offset = timeline ? timeline->OffsetAt(packet->pos) : std::nullopt) {
      // The segments' offsets apply to the clock's own values (see ProgramStreamTicks).
      if (packet->pts != AV_NOPTS_VALUE) packet->pts = ProgramStreamTicks(packet->pts);
      if (packet->dts != AV_NOPTS_VALUE) packet->dts = ProgramStreamTicks(packet->dts);
      Shift(packet, *offset);
    }
  } else if (st->start_time != AV_NOPTS_VALUE) {
    Shift(packet, -streams[index].startOffset);
  } else if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE &&
             streams[index].seekTarget != AV_NOPTS_VALUE) {
    packet->pts = streams[index].seekTarget;
    streams[index].seekTarget = AV_NOPTS_VALUE;
  }

  if (traits.everyVideoPacketKey && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) packet->flags |= AV_PKT_FLAG_KEY;
  return packet;
}

boost::intrusive_ptr<IDataPacket> ParserFF::ReadPacket() {
  AVPacket* packet = ReadRawPacket();
  if (!packet) return nullptr;
  const unsigned index = static_cast<unsigned>(packet->stream_index);
  const AVStream* st = Context()->streams[index];
  const MicrosecondScale& toMicros = packetScales.For(index, st->time_base);
  const int64_t pts = toMicros(packet->pts);
  const int64_t dts = toMicros(packet->dts);
  const int64_t duration = toMicros(packet->duration);

  return DataPacketFF::Create(packet, MediaTypeOf(st->codecpar), pts, dts, duration);
}

}  // namespace Talvek::Proc
