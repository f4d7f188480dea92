#include "file/FirstPacket.h"

#include <glog/logging.h>

#include <algorithm>
#include <vector>

#include "file/ParserFF.h"

namespace Talvek::Proc {

void FirstPacket::Forget() {
  known_ = false;
  stream_ = -1;
  pts_ = dts_ = AV_NOPTS_VALUE;
  pos_ = -1;
  start_ = -1;
  startLookedFor_ = false;
}

void FirstPacket::Reset(bool bytesFirst, bool overlap) {
  Forget();
  noting_ = false;
  bytesFirst_ = bytesFirst;
  overlap_ = bytesFirst && overlap;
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
  start_ = -1;
  startLookedFor_ = false;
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
  const int result = pendingByBytes_ ? av_seek_frame(context, -1, Pos(), AVSEEK_FLAG_BYTE)
                                     : av_seek_frame(context, stream_, ts, AVSEEK_FLAG_BACKWARD);
  if (result < 0) VLOG(11) << "Can't go back before the first packet\n";
}

void FirstPacket::FindEarliestStart(AVFormatContext* context) {
  startLookedFor_ = true;
  start_ = pos_;
  if (pos_ <= 0) return;
  // Read from the start again, as probing did, until every stream that can start
  // earlier has handed out a packet that starts at or after the first packet:
  // a stream's packets come out in the order they start, so any of its packets
  // that starts earlier has come out by then. A stream that gives nothing near
  // the start (a subtitle that starts later, a stream probing could not name)
  // is given up at a bound.
  constexpr int64_t kWindowBytes = 8 << 20;
  constexpr int kMaxPackets = 4096;
  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0) return;
  std::vector<bool> waiting(context->nb_streams, false);
  size_t waitingCount = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    const bool media = codec->codec_type == AVMEDIA_TYPE_VIDEO || codec->codec_type == AVMEDIA_TYPE_AUDIO;
    if (media && codec->codec_id != AV_CODEC_ID_NONE && !IsAttachedPicture(context->streams[i])) {
      waiting[i] = true;
      ++waitingCount;
    }
  }
  int64_t earliest = pos_;
  PacketPtr packet = ScratchPacket();
  bool sawFirst = false;
  for (int n = 0; n < kMaxPackets && waitingCount > 0; ++n) {
    av_packet_unref(packet.get());
    if (av_read_frame(context, packet.get()) < 0) break;
    const int index = packet->stream_index;
    const int64_t pos = packet->pos;
    if (!sawFirst) {
      // Reading from byte 0 must give the same first packet; when it does
      // not, nothing read here says where the first packets start.
      if (index != stream_ || pos != pos_) return;
      sawFirst = true;
    }
    if (pos < 0 || index < 0 || static_cast<unsigned>(index) >= context->nb_streams) continue;
    if (pos > pos_ + kWindowBytes) break;
    earliest = std::min(earliest, pos);
    if (waiting[index] && pos >= pos_) {
      waiting[index] = false;
      --waitingCount;
    }
  }
  start_ = earliest;
  if (start_ < pos_) VLOG(11) << "First packets start at byte " << start_ << ", before the first one out at " << pos_;
}

bool FirstPacket::RewindTo(AVFormatContext* context, bool keepPacket) {
  pending_.reset();
  if (!known_) return false;
  // Demuxers that read their input in order go back to the first packet's
  // byte; the others (QuickTime, Matroska, AVI index by time) to its time on
  // its own stream. Each way counts only when the first packet comes next.
  if (overlap_ && !startLookedFor_) FindEarliestStart(context);
  auto byBytes = [&] { return Pos() >= 0 && av_seek_frame(context, -1, Pos(), AVSEEK_FLAG_BYTE) >= 0; };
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
