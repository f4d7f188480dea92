// The time line of program streams whose time stamps restart (DVD recorders,
// VRO files): a table of byte ranges, each with the offset that puts its time
// stamps right behind those of the range before it.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "MpegClock.h"
#include "ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kJumpThresholdTicks = 1000000;  // ~11 s at 90 kHz
constexpr int64_t kDefaultSpanBytes = 20000000;   // read linearly at least this far
constexpr int64_t kProbeStepBytes = 10000000;     // sampling distance past that
constexpr int64_t kInitialTolerancePercent = 5;
constexpr int64_t kMinTolerancePercent = 2;

constexpr int64_t kHeadBytes = 1000000;  // a range's first streams all begin within this

struct TimedPoint {
  int64_t ts;
  int64_t pos;
  int64_t end = AV_NOPTS_VALUE;  // ts plus the length of the frame (or audio frame) it starts
};

// The length in ticks of one frame of `st`: the scan does not parse packets
// into frames, so the codec's own frame length stands in for the packet's.
int64_t FrameTicks(const AVStream* st) {
  const AVCodecParameters* codec = st->codecpar;
  if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->frame_size > 0 && codec->sample_rate > 0)
    return av_rescale(codec->frame_size, kMpegClockHz, codec->sample_rate);
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return av_rescale(rate.den, kMpegClockHz, rate.num);
  }
  return 0;
}

// The next packet with a presentation time, from wherever the demuxer stands.
std::optional<TimedPoint> ReadTimedPacket(AVFormatContext* context) {
  Compat::PacketPtr packet = Compat::NewPacket();
  if (!packet) return std::nullopt;
  while (av_read_frame_fixed(context, packet.get()) >= 0) {
    TimedPoint point{ProgramStreamTicks(packet->pts), packet->pos > 0 ? packet->pos : -1};
    if (point.ts != AV_NOPTS_VALUE && packet->stream_index >= 0 &&
        static_cast<unsigned>(packet->stream_index) < context->nb_streams)
      point.end = point.ts + FrameTicks(context->streams[packet->stream_index]);
    av_packet_unref(packet.get());
    if (point.ts != AV_NOPTS_VALUE) return point;
  }
  return std::nullopt;
}

std::optional<TimedPoint> SeekAndReadTimedPacket(AVFormatContext* context, int64_t position) {
  if (av_seek_frame(context, -1, position, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
  std::optional<TimedPoint> point = ReadTimedPacket(context);
  if (point && point->pos == -1) point->pos = position;
  return point;
}

// What a linear read learnt about the range it read in: where its content ends
// on the clock (the latest time plus that frame's length: streams are
// interleaved and video is reordered, so the last packet in the file is not the
// last moment), and the earliest time near its start (audio often begins a
// little before the first video frame).
struct RangeEdges {
  int64_t end = AV_NOPTS_VALUE;
  int64_t headMin = AV_NOPTS_VALUE;

  void Note(const TimedPoint& point, int64_t reference) {
    const int64_t pointEnd = point.end != AV_NOPTS_VALUE ? point.end : point.ts;
    if (end == AV_NOPTS_VALUE || pointEnd > end) end = pointEnd;
    if (reference >= 0 && point.pos - reference <= kHeadBytes && (headMin == AV_NOPTS_VALUE || point.ts < headMin))
      headMin = point.ts;
  }
};

// Searches onward for the next time-stamp jump. A start S > 0 means the demuxer
// stands just behind the packet at byte S whose time stamp is `lastTs`; S <= 0
// means search from byte -S. Fails only when the span limit L (> 0) is passed
// first; the end of the input counts as a jump to AV_NOPTS_VALUE. `edges`
// learns of every packet of the range read here.
bool FindTimestampJump(AVFormatContext* context, int64_t start, int64_t limit, int64_t& lastTs, int64_t& jumpTs,
                       int64_t& jumpPos, int64_t& span, RangeEdges& edges) {
  int64_t reference = start;
  int64_t previousTs = lastTs;
  std::optional<TimedPoint> first;
  if (start <= 0) {
    first = SeekAndReadTimedPacket(context, -start);
    if (!first) return false;
    previousTs = first->ts;
    reference = first->pos;
  }
  // Only a read that begins where its range begins sees the range's head.
  const int64_t head = start >= 0 ? reference : -1;
  if (first) edges.Note(*first, head);
  int64_t previousPos = reference;
  while (const std::optional<TimedPoint> point = ReadTimedPacket(context)) {
    if (point->pos == -1 || point->pos < previousPos) continue;
    jumpTs = point->ts;
    jumpPos = point->pos;
    span = point->pos - reference;
    if (std::llabs(point->ts - previousTs) > kJumpThresholdTicks) {
      lastTs = previousTs;
      // libavformat hands out a video frame only once the next one begins, so
      // the first timed packet after a restart may lie behind a frame of the new
      // range. The new range starts right after the last packet of the old one.
      jumpPos = previousPos + 1;
      return true;
    }
    if (limit > 0 && span > limit) return false;
    edges.Note(*point, head);
    previousTs = point->ts;
    previousPos = point->pos;
  }
  lastTs = previousTs;
  jumpPos = previousPos;
  jumpTs = AV_NOPTS_VALUE;
  return true;
}

// While the scan runs only audio and video are demultiplexed: a restart shows
// in both, and either may be the only one still running (an audio track that
// ends early, a silent stretch). Navigation, subtitle and data packets carry no
// time stamp worth reading. Nor are packets parsed into frames: each PES packet
// carries its own time stamp and position, and cutting video into frames would
// cost more than all the rest of the scan. (The scan's first seek closes the
// parsers that probing opened; the rewind after it lets reading open new ones.)
class ScanStreams {
 public:
  explicit ScanStreams(AVFormatContext* context) : context_(context), flags_(context->flags) {
    context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* st = context->streams[i];
      saved_.push_back(st->discard);
      const AVMediaType type = st->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) st->discard = AVDISCARD_ALL;
    }
  }
  ~ScanStreams() {
    context_->flags = flags_;
    for (size_t i = 0; i < saved_.size() && i < context_->nb_streams; ++i) context_->streams[i]->discard = saved_[i];
  }
  ScanStreams(const ScanStreams&) = delete;
  ScanStreams& operator=(const ScanStreams&) = delete;

 private:
  AVFormatContext* context_;
  int flags_;
  std::vector<AVDiscard> saved_;
};

}  // namespace

int64_t ProgramStreamTicks(int64_t ts) {
  constexpr int64_t kClockTicks = int64_t{1} << 33;
  if (ts == AV_NOPTS_VALUE) return ts;
  const int64_t folded = ts % kClockTicks;
  return folded < 0 ? folded + kClockTicks : folded;
}

bool ParserFF::ScanTimeline() {
  AVFormatContext* context = Context();
  const ScanStreams scanStreams(context);
  const int64_t fileSize = ContentSize();

  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
  const std::optional<TimedPoint> first = ReadTimedPacket(context);
  if (!first) return false;
  int64_t currentTs = first->ts;
  int64_t currentPos = std::max<int64_t>(first->pos, 0);

  std::vector<TimedPoint> points{{currentTs, currentPos}};
  int64_t span = 0;
  for (;;) {
    const int64_t startPos = currentPos;
    const int64_t startTs = currentTs;
    int64_t lastTs = startTs;
    const int64_t limit = std::max(kDefaultSpanBytes, span * 3 / 2);
    RangeEdges edges;

    if (!FindTimestampJump(context, currentPos, limit, lastTs, currentTs, currentPos, span, edges)) {
      // A long stretch without a jump: sample ahead and read linearly again only
      // from the last sample at which time still grew in step with position.
      int64_t dT = currentTs - startTs;
      int64_t dP = currentPos - startPos;
      const int64_t samples = (fileSize - currentPos) / kProbeStepBytes;
      int64_t tolerance = kInitialTolerancePercent;
      int64_t k = 1;
      while (k < samples) {
        const std::optional<TimedPoint> sample = SeekAndReadTimedPacket(context, currentPos + k * kProbeStepBytes);
        if (!sample) return false;
        const int64_t dTk = sample->ts - startTs;
        const int64_t dPk = sample->pos - startPos;
        // A distance that is not positive has no rate: treat it as a deviation.
        if (dT < 0 || dP < 0 || dTk <= 0 || dPk <= 0) break;
        const int64_t timeRate = av_rescale(1000, dT, dTk);
        const int64_t byteRate = av_rescale(1000, dP, dPk);
        if (byteRate <= 0) break;
        const int64_t deviation = std::llabs(timeRate * 100 / byteRate - 100);
        if (deviation > tolerance) break;
        tolerance = std::max(deviation, kMinTolerancePercent);
        dT = dTk;
        dP = dPk;
        ++k;
      }
      const int64_t from = currentPos + (k - 1) * kProbeStepBytes;
      if (!FindTimestampJump(context, -from, kDefaultSpanBytes, lastTs, currentTs, currentPos, span, edges) &&
          !FindTimestampJump(context, -from, 0, lastTs, currentTs, currentPos, span, edges)) {
        currentTs = AV_NOPTS_VALUE;
        currentPos = -1;
      }
    }

    // The range runs from its earliest start to where its last frame ends, so
    // that the next range begins behind all of it rather than under its tail.
    TimedPoint& rangeStart = points.back();
    if (edges.headMin != AV_NOPTS_VALUE) rangeStart.ts = std::min(rangeStart.ts, edges.headMin);
    points.push_back({edges.end != AV_NOPTS_VALUE ? std::max(lastTs, edges.end) : lastTs, currentPos - 1});
    if (currentTs == AV_NOPTS_VALUE) break;
    points.push_back({currentTs, currentPos});
  }

  av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE);
  points.front().pos = 0;
  points.back().pos = fileSize;

  int64_t total = 0;
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    const TimedPoint& a = points[i];
    const TimedPoint& b = points[i + 1];
    TimelineSegment segment;
    segment.firstTs = a.ts;
    segment.lastTs = b.ts;
    segment.offset = total - a.ts;
    segment.startPos = a.pos;
    segment.endPos = b.pos;
    segments.push_back(segment);
    total += b.ts - a.ts;
  }
  context->duration = ticks_to_microseconds(total);
  return true;
}

}  // namespace Talvek::Proc

namespace Talvek::Proc {

int64_t ParserFF::TimelinePosition(int64_t time) const {
  if (segments.empty()) return -1;
  const int64_t ticks = microseconds_to_ticks(time);
  for (size_t i = 0; i < segments.size(); ++i) {
    const TimelineSegment& s = segments[i];
    const int64_t length = s.lastTs - s.firstTs;
    const int64_t begin = s.firstTs + s.offset;  // where the range starts on the host's line
    if (ticks >= begin + length && i + 1 < segments.size()) continue;
    if (length <= 0 || s.endPos <= s.startPos) return std::max<int64_t>(s.startPos, 0);
    const int64_t into = std::clamp<int64_t>(ticks - begin, 0, length);
    return std::max<int64_t>(s.startPos + av_rescale(into, s.endPos - s.startPos, length), 0);
  }
  return -1;
}

std::optional<int64_t> ParserFF::OffsetAt(int64_t pos) {
  const int n = static_cast<int>(segments.size());
  const bool inTable = currentSegment >= 0 && currentSegment < n;
  if (pos > 0) {
    if (!inTable || pos < segments[currentSegment].startPos || pos > segments[currentSegment].endPos) {
      currentSegment = -1;
      for (int i = n - 1; i >= 0; --i) {
        if (segments[i].startPos <= pos) {
          currentSegment = i;
          break;
        }
      }
    }
  } else if (!inTable) {
    currentSegment = 0;
  }
  if (currentSegment < 0 || currentSegment >= n) return std::nullopt;
  return segments[currentSegment].offset;
}

}  // namespace Talvek::Proc
