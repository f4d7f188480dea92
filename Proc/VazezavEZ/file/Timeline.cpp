// The scan that finds a recording's ranges, by their time stamps' jumps, and
// the lookups of packet reading and seeking over the table it makes.
#include "file/Timeline.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "FFWrapper/FFWrapper.h"
#include "FFmpegCompat.h"
#include "MpegClock.h"
#include "file/AudioVideoOnly.h"
#include "file/FileReader.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {
namespace {

constexpr int64_t kJumpThresholdTicks = 1000000;  // ~11 s at 90 kHz
// Within one recording time never runs back by more than its streams lie apart
// (audio ahead of video by a second or so, frames reordered by a few), so a
// fall of more than this is a restart, even one to a clock value the recording
// before it has already shown: a short recording followed by one whose clock
// starts where the first one's did. Forward, a gap (a pause) is not a restart.
constexpr int64_t kFallThresholdTicks = 450000;  // 5 s
// Where the clock was seen to run back or leap at a join (ClockJumps), a fall of
// more than this within one stream is the join: a stream's own times run back
// only by the few frames that are reordered, where audio and video may lie
// seconds apart at one byte.
constexpr int64_t kJoinedFallTicks = 180000;  // 2 s
constexpr int kFallStreams = 64;              // streams whose falls are told apart

// What counts as a restart's fall of the clock: more than `ticks`, from the
// previous time of any stream, or with `perStream` of the same stream.
struct FallRule {
  int64_t ticks;
  bool perStream;
};

constexpr int64_t kLinearInputBytes = 20000000;  // an input this small is read whole
constexpr int64_t kProbeStepBytes = 10000000;    // sampling distance past a range's head,
constexpr int64_t kMinProbeStepBytes = 1000000;  // or less while the range's rate is measured
constexpr int64_t kRateReach = 4;                // over a stretch this many times shorter
constexpr int64_t kWindowBytes = 128 * 1024;     // bisection stops here and reads linearly
// A sample ahead still belongs to the range when its clock ran on between half
// and twice what the range's own rate gives, give or take how far apart audio
// and video lie on the clock at one byte.
constexpr int64_t kRateSlack = 2;
constexpr int64_t kSkewTicks = kMpegClockHz;  // 1 s
// A jump past kJumpThresholdTicks then lies outside that window over a step
// this long, even where the bit rate runs at twice or half the range's.
constexpr int64_t kStepTicks = 5 * kMpegClockHz;

constexpr int64_t kHeadBytes = 1000000;        // a range's first streams all begin within this,
constexpr int64_t kMinHeadBytes = 256 * 1024;  // its first frames within this of the first time,
constexpr int64_t kTailBytes = 512 * 1024;     // and its last frames all lie within this of its end

struct TimedPoint {
  int64_t ts;
  int64_t pos;
  int64_t end = AV_NOPTS_VALUE;  // ts plus the length of the frame (or audio frame) it starts
  int stream = -1;
};

// The length in ticks of one frame of `st`: the scan does not parse packets
// into frames, so the codec's own frame length stands in for the packet's.
// How long the packet of `bytes` that starts at a time lasts: a video frame, or
// the audio frames it holds. Unparsed, an audio packet is a whole PES packet,
// which carries several frames at a constant bit rate (MPEG audio, AC-3).
int64_t FrameTicks(const AVStream* st, int bytes) {
  const AVCodecParameters* codec = st->codecpar;
  if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->frame_size > 0 && codec->sample_rate > 0) {
    const int64_t frame = av_rescale(codec->frame_size, kMpegClockHz, codec->sample_rate);
    if (codec->bit_rate <= 0 || bytes <= 0) return frame;
    return std::max(frame, av_rescale(int64_t{bytes} * 8, kMpegClockHz, codec->bit_rate));
  }
  if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return av_rescale(rate.den, kMpegClockHz, rate.num);
  }
  return 0;
}

// The next packet with a presentation time, from wherever the demuxer stands.
std::optional<TimedPoint> ReadTimedPacket(AVFormatContext* context) {
  Compat::PacketPtr packet = ScratchPacket();
  while (av_read_frame_fixed(context, packet.get()) >= 0) {
    TimedPoint point{ProgramStreamTicks(packet->pts), packet->pos > 0 ? packet->pos : -1};
    if (point.ts != AV_NOPTS_VALUE && packet->stream_index >= 0 &&
        static_cast<unsigned>(packet->stream_index) < context->nb_streams) {
      point.end = point.ts + FrameTicks(context->streams[packet->stream_index], packet->size);
      point.stream = packet->stream_index;
    }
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

// The time near `position`, for sampling. Landing in the middle of a packet,
// the demuxer takes the next start code it finds, and inside noisy payload that
// can be a stray one with a time from nowhere: a time counts only once the
// packet after it agrees with it. With `stream` set, only a time of that
// stream counts: audio and video lie up to a second apart on the clock at one
// byte, which would blur a rate measured over a short stretch.
std::optional<TimedPoint> SampleAt(AVFormatContext* context, int64_t position, int stream = -1) {
  constexpr int kMaxTries = 24;
  std::optional<TimedPoint> previous = SeekAndReadTimedPacket(context, position);
  for (int i = 0; previous && i < kMaxTries; ++i) {
    std::optional<TimedPoint> next = ReadTimedPacket(context);
    if (next && next->pos > 0 && std::llabs(next->ts - previous->ts) <= kJumpThresholdTicks &&
        (stream < 0 || next->stream == stream))
      return next;
    previous = next;
  }
  return std::nullopt;
}

// The first time of `stream` after `position`.
std::optional<TimedPoint> FirstTimeOf(AVFormatContext* context, int64_t position, int stream) {
  constexpr int kMaxPackets = 64;
  std::optional<TimedPoint> point = SeekAndReadTimedPacket(context, position);
  for (int i = 0; point && point->stream != stream && i < kMaxPackets; ++i) point = ReadTimedPacket(context);
  return point && point->stream == stream ? point : std::nullopt;
}

// The first presentation time of `pid`'s PES packets at or after byte
// `position` of a transport stream, read from the file's own bytes: its PES
// headers begin its packets, so a sample needs neither a demuxer seek nor the
// flush and resynchronisation that come with it. Packets of 188 bytes, or of
// 192 (M2TS, a time code before each).
std::optional<TimedPoint> TransportTimeAt(FileReader& file, int64_t position, int pid) {
  constexpr int64_t kChunkBytes = 65536;
  constexpr int64_t kReachBytes = 1 << 20;
  for (int64_t at = position; at < position + kReachBytes; at += kChunkBytes) {
    const std::vector<unsigned char>& bytes = file.Read(at, kChunkBytes + 3 * 192);
    const size_t n = bytes.size();
    if (n < 3 * 192) return std::nullopt;
    // Where the packets begin in this chunk, and how long they are.
    size_t first = n, size = 0;
    for (size_t o = 0; o + 2 * 192 < n && first == n; ++o) {
      for (const size_t candidate : {size_t{188}, size_t{192}}) {
        if (bytes[o] == 0x47 && bytes[o + candidate] == 0x47 && bytes[o + 2 * candidate] == 0x47) {
          first = o;
          size = candidate;
          break;
        }
      }
    }
    if (first == n) continue;
    for (size_t o = first; o + 188 <= n && o < static_cast<size_t>(kChunkBytes); o += size) {
      const unsigned char* b = &bytes[o];
      if (b[0] != 0x47) break;  // lost the packets' rhythm: the next chunk finds it again
      const int packetPid = ((b[1] & 0x1F) << 8) | b[2];
      if (packetPid != pid || !(b[1] & 0x40)) continue;  // a PES starts only where a unit starts
      const int control = (b[3] >> 4) & 3;
      if (!(control & 1)) continue;
      size_t p = 4 + ((control & 2) ? 1 + size_t{b[4]} : 0);
      if (p + 14 > 188 || b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 1 || !(b[p + 7] & 0x80)) continue;
      const int64_t pts = (int64_t{(b[p + 9] >> 1) & 7} << 30) | (int64_t{b[p + 10]} << 22) |
                          (int64_t{b[p + 11] >> 1} << 15) | (int64_t{b[p + 12]} << 7) | (b[p + 13] >> 1);
      TimedPoint point{pts, at + static_cast<int64_t>(o)};
      return point;
    }
  }
  return std::nullopt;
}

// The same for an MPEG program stream: the first PES packet of the stream
// libavformat calls `id` (0x1C0-0x1EF for MPEG audio and video, the byte
// after the header of a private stream 1 packet, as 0x80 for AC-3) at or after
// byte `position` that carries a presentation time. The packets are found by
// their start codes, walking from a pack header by the packets' lengths, so a
// start code inside the payload is never taken for one.
std::optional<TimedPoint> ProgramTimeAt(FileReader& file, int64_t position, int id) {
  constexpr int64_t kChunkBytes = 65536;
  constexpr int64_t kReachBytes = 1 << 20;
  const int code = id >= 0x100 ? (id & 0xFF) : 0xBD;
  for (int64_t at = position; at < position + kReachBytes; at += kChunkBytes) {
    const std::vector<unsigned char>& bytes = file.Read(at, kChunkBytes + 4096);
    const size_t n = bytes.size();
    size_t o = 0;
    while (o + 4 <= n && !(bytes[o] == 0 && bytes[o + 1] == 0 && bytes[o + 2] == 1 && bytes[o + 3] == 0xBA)) ++o;
    while (o + 14 <= n && o < static_cast<size_t>(kChunkBytes) && bytes[o] == 0 && bytes[o + 1] == 0 &&
           bytes[o + 2] == 1) {
      const int startCode = bytes[o + 3];
      if (startCode == 0xBA) {
        if ((bytes[o + 4] & 0xC0) != 0x40) break;  // an MPEG-1 pack: left to the demuxer
        o += 14 + (bytes[o + 13] & 7);
        continue;
      }
      if (startCode < 0xBB) break;
      const size_t length = (size_t{bytes[o + 4]} << 8) | bytes[o + 5];
      const size_t header = o + 6;
      if (startCode == code && header + 3 <= n && (bytes[header] & 0xC0) == 0x80) {
        const size_t payload = header + 3 + bytes[header + 2];
        const bool wanted = code != 0xBD || (payload < n && bytes[payload] == id);
        if (wanted && (bytes[header + 1] & 0x80) && header + 8 <= n) {
          const unsigned char* t = &bytes[header + 3];
          const int64_t pts = (int64_t{(t[0] >> 1) & 7} << 30) | (int64_t{t[1]} << 22) | (int64_t{t[2] >> 1} << 15) |
                              (int64_t{t[3]} << 7) | (t[4] >> 1);
          return TimedPoint{pts, at + static_cast<int64_t>(o)};
        }
      }
      o = header + length;
    }
  }
  return std::nullopt;
}

// The stream whose times measure a range's rate: the first video stream read,
// else the first audio stream; -1 when the scan reads neither.
int ReferenceStream(const AVFormatContext* context) {
  int audio = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* st = context->streams[i];
    if (st->discard >= AVDISCARD_ALL) continue;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) audio = static_cast<int>(i);
  }
  return audio;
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

// Tells when a range's head has been read: every stream the scan reads has
// shown a time and the read has gone past the few frames that reordering can
// put before the first. Streams that never show in the range leave the head
// at its full length. It also keeps the reference stream's first and last
// times in the head, which give the range's rate.
class HeadWatch {
 public:
  explicit HeadWatch(const AVFormatContext* context) : reference_(ReferenceStream(context)) {
    for (unsigned i = 0; i < context->nb_streams; ++i) wanted_.push_back(context->streams[i]->discard < AVDISCARD_ALL);
    for (const bool want : wanted_) missing_ += want ? 1 : 0;
  }
  bool Done(const TimedPoint& point, int64_t span) {
    if (point.stream >= 0 && static_cast<size_t>(point.stream) < wanted_.size() && wanted_[point.stream]) {
      wanted_[point.stream] = false;
      --missing_;
    }
    if (point.stream >= 0 && point.stream == reference_) {
      if (!first_) first_ = point;
      last_ = point;
    }
    return missing_ == 0 && span >= kMinHeadBytes;
  }
  // The stream to sample ahead, and the first and last of its points seen;
  // without two of them, any stream and the range's own first and last points.
  bool HasRate() const { return first_ && last_ && last_->pos > first_->pos; }
  int SampleStream() const { return HasRate() ? reference_ : -1; }
  TimedPoint RateStart(const TimedPoint& fallback) const { return HasRate() ? *first_ : fallback; }
  TimedPoint RateEnd(const TimedPoint& fallback) const { return HasRate() ? *last_ : fallback; }

 private:
  std::vector<bool> wanted_;
  int missing_ = 0;
  int reference_;
  std::optional<TimedPoint> first_, last_;
};

// Searches onward for the next time-stamp jump. A start S > 0 means the demuxer
// stands just behind the packet at byte S whose time stamp is `lastTs`; S <= 0
// means search from byte -S. Fails only when the span limit L (> 0) is passed
// first, or when `watch` says the range's head has been read; the end of the
// input counts as a jump to AV_NOPTS_VALUE. `edges` learns of every packet of
// the range read here.
bool FindTimestampJump(AVFormatContext* context, const FallRule& fall, int64_t start, int64_t limit, int64_t& lastTs,
                       int64_t& jumpTs, int64_t& jumpPos, RangeEdges& edges, HeadWatch* watch = nullptr) {
  int64_t reference = start;
  int64_t previousTs = lastTs;
  int64_t previousOfStream[kFallStreams];
  std::fill(std::begin(previousOfStream), std::end(previousOfStream), AV_NOPTS_VALUE);
  auto fell = [&](const TimedPoint& point) {
    if (!fall.perStream) return previousTs - point.ts > fall.ticks;
    if (point.stream < 0 || point.stream >= kFallStreams) return false;
    const int64_t before = previousOfStream[point.stream];
    return before != AV_NOPTS_VALUE && before - point.ts > fall.ticks;
  };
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
    const int64_t span = point->pos - reference;
    if (point->ts - previousTs > kJumpThresholdTicks || fell(*point)) {
      lastTs = previousTs;
      // libavformat hands out a video frame only once the next one begins, so
      // the first timed packet after a restart may lie behind a frame of the new
      // range. The new range starts right after the last packet of the old one.
      jumpPos = previousPos + 1;
      return true;
    }
    if (limit > 0 && span > limit) return false;
    edges.Note(*point, head);
    if (watch && watch->Done(*point, span)) return false;
    previousTs = point->ts;
    previousPos = point->pos;
    if (point->stream >= 0 && point->stream < kFallStreams) previousOfStream[point->stream] = point->ts;
  }
  lastTs = previousTs;
  jumpPos = previousPos;
  jumpTs = AV_NOPTS_VALUE;
  return true;
}

// Whether `later`, a sample ahead of `good`, still belongs to the range that
// runs from `start` through `good`: its clock ran on about as far as the
// range's own rate gives for the bytes in between. A restart lands far off
// that, back or ahead, wherever the sample falls in the next range; a wrong
// "no" costs only a short linear read.
bool SameRange(const TimedPoint& start, const TimedPoint& good, const TimedPoint& later) {
  if (later.pos <= good.pos) return false;
  const int64_t dt = later.ts - good.ts;
  const int64_t rangeTicks = good.ts - start.ts;
  const int64_t rangeBytes = good.pos - start.pos;
  if (rangeTicks <= 0 || rangeBytes <= 0) return std::llabs(dt) <= kJumpThresholdTicks;
  const int64_t expected = av_rescale(later.pos - good.pos, rangeTicks, rangeBytes);
  return dt >= expected / kRateSlack - kSkewTicks && dt <= expected * kRateSlack + kSkewTicks;
}

// Reads linearly up to the jump that lies before `outside` (or to the input's
// end), from far enough before `good` to see the range's last frames: video
// reordering and the interleaving of audio put them up to kTailBytes before the
// range's last byte. Returns what FindTimestampJump returns with `limit`; false
// with jumpPos -1 when nothing there can be read.
bool ReadToJump(AVFormatContext* context, const FallRule& fall, const TimedPoint& start, const TimedPoint& good,
                int64_t outside, int64_t limit, int64_t& lastTs, int64_t& jumpTs, int64_t& jumpPos, RangeEdges& edges) {
  jumpPos = -1;
  const std::optional<TimedPoint> first =
      SampleAt(context, std::max(start.pos, std::min(good.pos, outside - kTailBytes)));
  if (!first) return false;
  // The head was seen when the range began; this read learns only where it ends.
  RangeEdges tail;
  tail.Note(*first, -1);
  lastTs = first->ts;
  const bool found = FindTimestampJump(context, fall, first->pos, limit, lastTs, jumpTs, jumpPos, tail);
  edges.Note({tail.end, first->pos}, -1);
  return found;
}

// Finds where the range from `start` ends, past `good`, its last point known to
// lie inside it: samples ahead every few megabytes, bisects between the last
// sample inside and the first one outside, and reads the last stretch linearly,
// which places the jump exactly. So a range costs its head, a sample per step
// and a logarithm of the step, however long it runs. `start` and `good` are
// times of `stream`, which the samples follow (any stream when it is -1).
// Returns what FindTimestampJump returns without a limit; false when nothing
// past `good` can be read.
bool FindJumpBySampling(AVFormatContext* context, const FallRule& fall, int64_t inputSize, const TimedPoint& start,
                        TimedPoint good, int stream, int64_t& lastTs, int64_t& jumpTs, int64_t& jumpPos,
                        RangeEdges& edges) {
  for (;;) {
    if (inputSize - good.pos <= 2 * kWindowBytes)
      return ReadToJump(context, fall, start, good, inputSize, 0, lastTs, jumpTs, jumpPos, edges);
    // A rate measured over a short stretch is rough (video is reordered): the
    // next sample lies no further ahead than a few times that stretch. Nor does
    // a step span more than kStepTicks of the range's clock, or a jump forward
    // (a recording paused) could hide inside the slack a long step allows.
    int64_t step = std::clamp((good.pos - start.pos) * kRateReach, kMinProbeStepBytes, kProbeStepBytes);
    if (good.ts > start.ts && good.pos > start.pos)
      step = std::clamp(av_rescale(kStepTicks, good.pos - start.pos, good.ts - start.ts), kMinProbeStepBytes, step);
    int64_t outside = std::min(good.pos + step, inputSize - kWindowBytes);
    const std::optional<TimedPoint> sample = SampleAt(context, outside, stream);
    if (sample && SameRange(start, good, *sample)) {
      edges.Note(*sample, -1);
      good = *sample;
      continue;
    }
    while (outside - good.pos > kWindowBytes) {
      const int64_t middle = good.pos + (outside - good.pos) / 2;
      const std::optional<TimedPoint> probe = SampleAt(context, middle, stream);
      if (probe && probe->pos < outside && SameRange(start, good, *probe)) {
        edges.Note(*probe, -1);
        good = *probe;
      } else {
        outside = middle;
      }
    }
    if (ReadToJump(context, fall, start, good, outside, kTailBytes + kWindowBytes, lastTs, jumpTs, jumpPos, edges))
      return true;
    // No jump after all (the bit rate swung): sample on from where the read stopped.
    if (jumpPos <= good.pos) return false;
    good = {jumpTs, jumpPos};
  }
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
  explicit ScanStreams(AVFormatContext* context) : context_(context), flags_(context->flags), only_(context) {
    context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  }
  ~ScanStreams() { context_->flags = flags_; }
  ScanStreams(const ScanStreams&) = delete;
  ScanStreams& operator=(const ScanStreams&) = delete;

 private:
  AVFormatContext* context_;
  int flags_;
  AudioVideoOnly only_;
};

}  // namespace

int64_t ProgramStreamTicks(int64_t ts) {
  constexpr int64_t kClockTicks = int64_t{1} << 33;
  if (ts == AV_NOPTS_VALUE) return ts;
  const int64_t folded = ts % kClockTicks;
  return folded < 0 ? folded + kClockTicks : folded;
}

std::optional<ProgramStreamTimeline> ProgramStreamTimeline::Scan(AVFormatContext* context, int64_t fileSize,
                                                                 bool joinedFiles) {
  // Files joined end to end need not have run longer than a recorder's
  // threshold before the next one's clock starts where theirs did.
  const FallRule fall = joinedFiles ? FallRule{kJoinedFallTicks, true} : FallRule{kFallThresholdTicks, false};
  const ScanStreams scanStreams(context);

  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
  const std::optional<TimedPoint> first = ReadTimedPacket(context);
  if (!first) return std::nullopt;
  int64_t currentTs = first->ts;
  int64_t currentPos = std::max<int64_t>(first->pos, 0);

  // A small input is read whole; a larger one reads each range's head and finds its end by sampling.
  const int64_t headLimit = fileSize > kLinearInputBytes ? kHeadBytes : 0;
  std::vector<TimedPoint> points{{currentTs, currentPos}};
  for (;;) {
    const TimedPoint start = points.back();
    int64_t lastTs = start.ts;
    RangeEdges edges;

    HeadWatch watch(context);
    if (!FindTimestampJump(context, fall, currentPos, headLimit, lastTs, currentTs, currentPos, edges,
                           headLimit > 0 ? &watch : nullptr) &&
        !FindJumpBySampling(context, fall, fileSize, watch.RateStart(start), watch.RateEnd({currentTs, currentPos}),
                            watch.SampleStream(), lastTs, currentTs, currentPos, edges)) {
      currentTs = AV_NOPTS_VALUE;
      currentPos = -1;
    }

    // The range runs from its earliest start to where its last frame ends, so
    // that the next range begins behind all of it rather than under its tail.
    TimedPoint& rangeStart = points.back();
    if (edges.headMin != AV_NOPTS_VALUE) rangeStart.ts = std::min(rangeStart.ts, edges.headMin);
    points.push_back({edges.end != AV_NOPTS_VALUE ? std::max(lastTs, edges.end) : lastTs, currentPos - 1});
    if (currentTs == AV_NOPTS_VALUE) break;
    points.push_back({currentTs, currentPos});
  }

  // Opening rewinds to the first packet after the scan; this only leaves the tail.
  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0) VLOG(31) << "The time-line scan could not seek back\n";
  points.front().pos = 0;
  points.back().pos = fileSize;

  ProgramStreamTimeline timeline;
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
    timeline.segments_.push_back(segment);
    total += b.ts - a.ts;
  }
  return timeline;
}

bool ProgramStreamTimeline::ClockJumps(AVFormatContext* context, int64_t fileSize) {
  // Samples at these shares of the content (in 64ths), closer together near
  // both ends so that a short file joined before or after a long one is seen;
  // the last one near the end.
  constexpr int kShares[] = {0, 1, 2, 4, 8, 16, 32, 48, 56, 60, 62, 64};
  // A stretch whose clock runs this many times faster than the slowest one's,
  // over more than kJumpSeconds, is a jump, not a change of bit rate.
  constexpr int64_t kRateSpread = 10;
  constexpr int64_t kJumpSeconds = 5;
  constexpr int64_t kSampleFallTicks = kMpegClockHz / 2;
  if (fileSize <= 0) return false;
  bool jumps = false;
  {
    const ScanStreams scanStreams(context);
    // One stream's times: audio and video lie up to a second apart at one byte.
    // Audio, where there is some: its packets are small and come often, where a
    // sample of video may read a whole picture or two.
    int stream = -1;
    for (unsigned i = 0; i < context->nb_streams && stream < 0; ++i)
      if (context->streams[i]->discard < AVDISCARD_ALL &&
          context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        stream = static_cast<int>(i);
    if (stream < 0) stream = ReferenceStream(context);
    // A transport stream's times sit in PES headers that begin its 188-byte
    // packets: no stray start code in the payload passes for one, so one time
    // of the stream is sample enough.
    const bool transport = context->iformat && context->iformat->name && std::strstr(context->iformat->name, "mpegts");
    // A transport stream's stream id is its PID, a program stream's its start
    // code or substream: the file is read as it is, by those.
    std::optional<FileReader> ownBytes;
    const int pid = stream >= 0 ? context->streams[stream]->id : -1;
    const bool byId =
        transport ? pid > 0 && pid < 0x1FFF : (pid >= 0x1C0 && pid <= 0x1EF) || (pid >= 0x20 && pid < 0x100);
    if (byId) {
      try {
        ownBytes.emplace(Compat::Filename(context));
      } catch (const Exception&) {
        // Sampled through the demuxer, then.
      }
    }
    std::vector<TimedPoint> points;
    for (const int share : kShares) {
      const int64_t at = share == 64 ? std::max<int64_t>(fileSize - kMinProbeStepBytes / 16, 0) : fileSize * share / 64;
      std::optional<TimedPoint> point;
      if (ownBytes)
        point = transport ? TransportTimeAt(*ownBytes, at, pid) : ProgramTimeAt(*ownBytes, at, pid);
      else
        point = transport ? FirstTimeOf(context, at, stream) : SampleAt(context, at, stream);
      if (point && (points.empty() || point->pos > points.back().pos)) points.push_back(*point);
    }
    int64_t slowest = INT64_MAX, fastest = 0, longest = 0;  // ticks per MB, ticks
    for (size_t i = 0; i + 1 < points.size() && !jumps; ++i) {
      const int64_t ticks = points[i + 1].ts - points[i].ts;
      const int64_t bytes = points[i + 1].pos - points[i].pos;
      // The clock runs back (a later recording's clock starts lower or as low):
      // one stream's own times run back only by the few frames reordered.
      if (ticks < -kSampleFallTicks) jumps = true;
      if (ticks <= 0 || bytes <= 0) continue;
      const int64_t rate = av_rescale(ticks, 1000000, bytes);
      slowest = std::min(slowest, rate);
      fastest = std::max(fastest, rate);
      longest = std::max(longest, ticks);
    }
    if (!jumps && slowest > 0 && slowest != INT64_MAX && fastest > kRateSpread * slowest &&
        longest > kJumpSeconds * kMpegClockHz)
      jumps = true;
  }
  if (av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0) VLOG(31) << "The clock samples could not seek back\n";
  return jumps;
}

int64_t ProgramStreamTimeline::Duration() const {
  int64_t total = 0;
  for (const TimelineSegment& s : segments_) total += s.lastTs - s.firstTs;
  return ticks_to_microseconds(total);
}

int64_t ProgramStreamTimeline::PositionOf(int64_t time) const {
  if (segments_.empty()) return -1;
  const int64_t ticks = microseconds_to_ticks(time);
  for (size_t i = 0; i < segments_.size(); ++i) {
    const TimelineSegment& s = segments_[i];
    const int64_t length = s.lastTs - s.firstTs;
    const int64_t begin = s.firstTs + s.offset;  // where the range starts on the host's line
    if (ticks >= begin + length && i + 1 < segments_.size()) continue;
    if (length <= 0 || s.endPos <= s.startPos) return std::max<int64_t>(s.startPos, 0);
    const int64_t into = std::clamp<int64_t>(ticks - begin, 0, length);
    return std::max<int64_t>(s.startPos + av_rescale(into, s.endPos - s.startPos, length), 0);
  }
  return -1;
}

std::optional<int64_t> ProgramStreamTimeline::OffsetAt(int64_t pos) {
  const int n = static_cast<int>(segments_.size());
  const bool inTable = current_ >= 0 && current_ < n;
  if (pos > 0) {
    if (!inTable || pos < segments_[current_].startPos || pos > segments_[current_].endPos) {
      current_ = -1;
      for (int i = n - 1; i >= 0; --i) {
        if (segments_[i].startPos <= pos) {
          current_ = i;
          break;
        }
      }
    }
  } else if (!inTable) {
    current_ = 0;
  }
  if (current_ < 0 || current_ >= n) return std::nullopt;
  return segments_[current_].offset;
}

bool ParserFF::ScanTimeline() {
  timeline = ProgramStreamTimeline::Scan(Context(), ContentSize(), joinedFiles);
  if (!timeline) return false;
  Context()->duration = timeline->Duration();
  return true;
}

}  // namespace Talvek::Proc
