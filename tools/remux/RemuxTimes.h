// The times one output stream's packets are written with.
//
// The parser's packets carry microsecond presentation and decoding times on
// one time line; Matroska wants both on every packet, decoding times that
// never go backwards within a stream, and a player wants each audio or video
// stream's pictures and sounds to follow each other. Packets arrive here in
// read order, one stream's at a time, and leave with the parser's times
// wherever those are usable. Where they are not, the packet is placed as
// soundly as its stream allows, and counted:
//   - a reordered video stream's first packets may come without decoding times
//     (Matroska keeps none, and the demuxer knows them only once it has seen
//     the reordering): they run that many frames ahead of the first
//     presentation time, as the codec's delay says, which is no repair;
//   - a missing time is derived from the stream's previous packet: decoding
//     time from the previous one's end, presentation time from the distance
//     between the two that the stream showed last (reordered video keeps its
//     delay);
//   - where an audio or video stream's line runs back over itself (two
//     recordings spliced in one program stream overlap by a frame or two
//     there), the stream's packets from that one on move later, just behind
//     the stream's last packet, so nothing plays twice at once and nothing is
//     lost; for video, a key frame shown less than half a frame after a frame
//     already shown is such a place too;
//   - a packet back by a frame or less (the demuxer gave it its neighbour's
//     time) is held just behind the one before, alone: moving the stream for
//     it would put it out of step with the others for good;
//   - a time further back than any splice overlaps is no time at all but a
//     damaged one (a program stream's packets can come out a whole clock
//     wrap early), and is derived as a missing one;
//   - a derived decoding time is never before the previous one, and no
//     presentation time is before its decoding time.
#pragma once

#include <cstdint>

namespace VazezavProbe {

struct PacketTimes {
  int64_t pts, dts, duration;  // microseconds; AV_NOPTS_VALUE when unset
};

class StreamTimes {
 public:
  // Audio and video packets must not overlap in time, and video shows its
  // key frames in order; subtitles may start several at the same time.
  enum class Kind { Video, Audio, Other };
  // `delayFrames`: how many frames a video stream's decoding runs ahead of its
  // presentation (AVCodecParameters::video_delay), 0 when unknown.
  explicit StreamTimes(Kind kind, int delayFrames = 0) : kind_(kind), delayFrames_(delayFrames) {}

  // `fallback`: where a stream's first packet goes when it carries no time at
  // all (the time of the last packet written of any stream).
  PacketTimes Place(const PacketTimes& in, bool keyFrame, int64_t fallback);

  int64_t Derived() const { return derived_; }  // packets that lacked a time
  int64_t Held() const { return held_; }        // packets held just behind the one before
  int64_t Moved() const { return moved_; }      // microseconds this stream was moved later, in all

 private:
  static constexpr int64_t kNone = INT64_MIN;
  // A step from one packet to the next when the previous one's duration is
  // unknown: one tick of a Matroska file.
  static constexpr int64_t kMinimumStep = 1000;
  // Splices overlap by a frame or two; a step back further than this is damage.
  static constexpr int64_t kMaxOverlap = 1000000;  // microseconds

  // How much later than the previous packet this stream's next one starts at least.
  int64_t MinimumStep() const { return kind_ == Kind::Other ? 0 : kMinimumStep; }

  Kind kind_;
  int delayFrames_ = 0;
  bool dtsGiven_ = false;  // the parser has given this stream a decoding time
  int64_t lastDts_ = kNone;
  int64_t maxPts_ = kNone;  // the latest presentation time the parser gave, as written
  int64_t lastDuration_ = 0;
  int64_t delay_ = 0;  // presentation minus decoding time, as last given
  int64_t derived_ = 0, held_ = 0, moved_ = 0;
};

}  // namespace VazezavProbe
