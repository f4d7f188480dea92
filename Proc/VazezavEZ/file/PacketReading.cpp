// A file's packet reading: the core's packets with their times moved onto the
// parser's one time line.
#include "FFmpegCompat.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

void Shift(AVPacket* packet, int64_t by) {
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += by;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += by;
}

}  // namespace

bool ParserFF::PacketFollows() {
  Compat::PacketPtr packet = ScratchPacket();
  return av_read_frame(Context(), packet.get()) >= 0;
}

PacketPtr ParserFF::ReadRawPacket() {
  PacketPtr owned = core.ReadKnownPacket(0, &firstPacket);
  if (!owned) return nullptr;
  AVPacket* packet = owned.get();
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
  return owned;
}

boost::intrusive_ptr<IDataPacket> ParserFF::ReadPacket() {
  // What a seek read ahead while looking for its landing comes first.
  if (landing.HasPending()) return landing.TakePending();
  PacketPtr packet = ReadRawPacket();
  return packet ? core.HostPacket(std::move(packet)) : nullptr;
}

}  // namespace Talvek::Proc
