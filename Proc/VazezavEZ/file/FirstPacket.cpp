#include "file/FirstPacket.h"

#include <glog/logging.h>

#include "file/ParserFF.h"

namespace Talvek::Proc {

void FirstPacket::Forget() {
  known_ = false;
  stream_ = -1;
  pts_ = dts_ = AV_NOPTS_VALUE;
  pos_ = -1;
}

void FirstPacket::Reset(bool bytesFirst) {
  Forget();
  noting_ = false;
  bytesFirst_ = bytesFirst;
  pending_.reset();
  pendingByBytes_ = false;
}

void FirstPacket::NoteNextRead() {
  Forget();
  noting_ = true;
}

void FirstPacket::NoteRead(const AVPacket& packet) {
  known_ = true;
  stream_ = packet.stream_index;
  pts_ = packet.pts;
  dts_ = packet.dts;
  pos_ = packet.pos;
  noting_ = false;
}

void FirstPacket::Note(AVFormatContext* context, After after) {
  Forget();
  pending_.reset();
  PacketPtr packet = ScratchPacket();
  if (av_read_frame(context, packet.get()) < 0) return;
  NoteRead(*packet);
  if (after == After::Stay) return;
  // The probing steps expect the demuxer at the start.
  if (!RewindTo(context, after == After::Keep)) RewindToStart(context, "to the first packet");
}

bool FirstPacket::IsNext(AVFormatContext* context) {
  PacketPtr packet = ScratchPacket();
  if (av_read_frame(context, packet.get()) < 0) return false;
  // An attached picture is queued again by every seek, stamped afresh.
  const bool picture = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < context->nb_streams &&
                       IsAttachedPicture(context->streams[packet->stream_index]);
  const bool first = packet->stream_index == stream_ && packet->pos == pos_ &&
                     (picture || (packet->pts == pts_ && packet->dts == dts_));
  if (first) pending_ = std::move(packet);
  return first;
}

void FirstPacket::UnreadPending(AVFormatContext* context) {
  if (!pending_) return;
  pending_.reset();
  // The same seek found it just now; should it fail this time, the next read
  // starts past the first packet, which the caller's scan then only misses.
  const int64_t ts = pts_ != AV_NOPTS_VALUE ? pts_ : dts_;
  const int result = pendingByBytes_ ? av_seek_frame(context, -1, pos_, AVSEEK_FLAG_BYTE)
                                     : av_seek_frame(context, stream_, ts, AVSEEK_FLAG_BACKWARD);
  if (result < 0) VLOG(11) << "Can't go back before the first packet\n";
}

bool FirstPacket::RewindTo(AVFormatContext* context, bool keepPacket) {
  pending_.reset();
  if (!known_) return false;
  // Demuxers that read their input in order go back to the first packet's
  // byte; the others (QuickTime, Matroska, AVI index by time) to its time on
  // its own stream. Each way counts only when the first packet comes next.
  auto byBytes = [&] { return pos_ >= 0 && av_seek_frame(context, -1, pos_, AVSEEK_FLAG_BYTE) >= 0; };
  auto byTime = [&] {
    int64_t ts = pts_ != AV_NOPTS_VALUE ? pts_ : dts_;
    int stream = stream_;
    if (stream < 0 || static_cast<unsigned>(stream) >= context->nb_streams) return false;
    // QuickTime seeks the other streams to the time it found on this one, so
    // a stream whose own first packets lie earlier (AAC priming, stamped before
    // 0) would lose them: the seek goes to the earliest packet any index knows.
    // (An attached picture, handed out first, has no time of its own.)
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* st = context->streams[i];
      const AVIndexEntry* entry = avformat_index_get_entry(st, 0);
      if (!entry || entry->timestamp == AV_NOPTS_VALUE) continue;
      if (ts == AV_NOPTS_VALUE ||
          av_compare_ts(entry->timestamp, st->time_base, ts, context->streams[stream]->time_base) < 0) {
        stream = static_cast<int>(i);
        ts = entry->timestamp;
      }
    }
    return ts != AV_NOPTS_VALUE && av_seek_frame(context, stream, ts, AVSEEK_FLAG_BACKWARD) >= 0;
  };
  // The packet the check read is the one a second seek would give again.
  auto settle = [&](bool byBytesWay, auto seekAgain) {
    pendingByBytes_ = byBytesWay;
    if (keepPacket) return true;
    pending_.reset();
    return seekAgain();
  };
  if (bytesFirst_ && byBytes() && IsNext(context) && settle(true, byBytes)) return true;
  return byTime() && IsNext(context) && settle(false, byTime);
}

}  // namespace Talvek::Proc
