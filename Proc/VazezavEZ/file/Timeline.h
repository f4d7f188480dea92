// The time line of a recorder's program stream whose time stamps restart (DVD
// recorders, VRO files): a table of byte ranges, each with the offset that puts
// its time stamps right behind those of the range before it. Made by a scan of
// the file at opening; packet reading asks it for each packet's offset, seeking
// for the byte at which a time lies.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Talvek::Proc {

// One continuous byte range of a program stream and what to add to its times.
struct TimelineSegment {
  int64_t firstTs = AV_NOPTS_VALUE;  // 90 kHz ticks
  int64_t lastTs = AV_NOPTS_VALUE;
  int64_t offset = 0;
  int64_t startPos = -1;  // bytes
  int64_t endPos = -1;
};

// Program-stream time stamps count 33 bits. libavformat unwraps them against
// the first one it saw, so a later recording whose clock restarts low comes
// out partly shifted by 2^33 and partly not, depending on the stream; the time
// line works on the clock's own values instead.
int64_t ProgramStreamTicks(int64_t ts);

class ProgramStreamTimeline {
 public:
  // Scans the program stream of `context`, whose content is `size` bytes, from
  // its start; none when it has no timed packet or cannot go back to byte 0.
  // `joinedFiles`: ClockJumps found files joined end to end, whose clock may
  // fall back less far at a join than a recorder's restarts do. The demuxer is
  // left at byte 0.
  static std::optional<ProgramStreamTimeline> Scan(AVFormatContext* context, int64_t size, bool joinedFiles = false);
  // Whether the clock of a program or transport stream of `size` bytes, sampled
  // at a few places, runs back or leaps where its bytes do not (recordings
  // joined end to end); the demuxer is left at byte 0.
  static bool ClockJumps(AVFormatContext* context, int64_t size);

  // The ranges' lengths added up, in microseconds.
  int64_t Duration() const;
  // The byte at which the host's time `time` (microseconds) lies.
  int64_t PositionOf(int64_t time) const;
  // The offset that puts the packet at byte `pos` (<= 0: unknown, taken to be
  // where the last one was) on the host's time line; none without a range for
  // it. Remembers the range for the next packet.
  std::optional<int64_t> OffsetAt(int64_t pos);
  // Reading starts again at the first range (a seek, a rewind).
  void Restart() { current_ = 0; }

  const std::vector<TimelineSegment>& Segments() const { return segments_; }

 private:
  std::vector<TimelineSegment> segments_;
  int32_t current_ = 0;  // the range of the last packet read
};

}  // namespace Talvek::Proc
