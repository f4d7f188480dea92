// The time line of program streams whose time stamps restart (DVD recorders,
// VRO files): a table of byte ranges, each with the offset that puts its time
// stamps right behind those of the range before it.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kJumpThresholdTicks = 1000000;  // ~11 s at 90 kHz
constexpr int64_t kDefaultSpanBytes = 20000000;   // read linearly at least this far
constexpr int64_t kProbeStepBytes = 10000000;     // sampling distance past that
constexpr int64_t kInitialTolerancePercent = 5;
constexpr int64_t kMinTolerancePercent = 2;

struct TimedPoint {
  int64_t ts;
  int64_t pos;
};

// The next packet with a presentation time, from wherever the demuxer stands.
std::optional<TimedPoint> ReadTimedPacket(AVFormatContext* context) {
  Compat::PacketPtr packet = Compat::NewPacket();
  if (!packet) return std::nullopt;
  while (av_read_frame_fixed(context, packet.get()) >= 0) {
    const TimedPoint point{packet->pts, packet->pos > 0 ? packet->pos : -1};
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

// Searches onward for the next time-stamp jump. A start S > 0 means the demuxer
// stands just behind the packet at byte S whose time stamp is `lastTs`; S <= 0
// means search from byte -S. Fails only when the span limit L (> 0) is passed
// first; the end of the input counts as a jump to AV_NOPTS_VALUE.
bool FindTimestampJump(AVFormatContext* context, int64_t start, int64_t limit, int64_t& lastTs, int64_t& jumpTs,
                       int64_t& jumpPos, int64_t& span) {
  int64_t reference = start;
  int64_t previousTs = lastTs;
  if (start <= 0) {
    const std::optional<TimedPoint> first = SeekAndReadTimedPacket(context, -start);
    if (!first) return false;
    previousTs = first->ts;
    reference = first->pos;
  }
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
    previousTs = point->ts;
    previousPos = point->pos;
  }
  lastTs = previousTs;
  jumpPos = previousPos;
  jumpTs = AV_NOPTS_VALUE;
  return true;
}

// While the scan runs only one audio stream is demultiplexed: its packets carry
// a time stamp each and cost nothing to parse, and a restart shows in every
// stream alike. A stream without audio keeps everything.
class ScanStreams {
 public:
  explicit ScanStreams(AVFormatContext* context) : context_(context) {
    int audio = -1;
    for (unsigned i = 0; i < context->nb_streams && audio < 0; ++i)
      if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
    if (audio < 0) return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      saved_.push_back(context->streams[i]->discard);
      if (static_cast<int>(i) != audio) context->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  ~ScanStreams() {
    for (size_t i = 0; i < saved_.size() && i < context_->nb_streams; ++i) context_->streams[i]->discard = saved_[i];
  }
  ScanStreams(const ScanStreams&) = delete;
  ScanStreams& operator=(const ScanStreams&) = delete;

 private:
  AVFormatContext* context_;
  std::vector<AVDiscard> saved_;
};

}  // namespace

bool ParserFF::ScanTimeline() {
  AVFormatContext* context = Context();
  const ScanStreams scanStreams(context);
  IParser& self = *this;
  const int64_t fileSize = self.GetFileSize();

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

    if (!FindTimestampJump(context, currentPos, limit, lastTs, currentTs, currentPos, span)) {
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
      if (!FindTimestampJump(context, -from, kDefaultSpanBytes, lastTs, currentTs, currentPos, span) &&
          !FindTimestampJump(context, -from, 0, lastTs, currentTs, currentPos, span)) {
        currentTs = AV_NOPTS_VALUE;
        currentPos = -1;
      }
    }

    points.push_back({lastTs, currentPos - 1});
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
  context->duration = av_rescale(total, 1000000, 90000);
  return true;
}

}  // namespace Talvek::Proc
