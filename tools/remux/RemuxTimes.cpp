#include "remux/RemuxTimes.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

namespace VazezavProbe {

PacketTimes StreamTimes::Place(const PacketTimes& in, bool keyFrame, int64_t fallback) {
  PacketTimes out = in;
  bool jittered = false;
  bool hasPts = in.pts != AV_NOPTS_VALUE, hasDts = in.dts != AV_NOPTS_VALUE;
  if (lastDts_ != kNone && (hasPts || hasDts)) {
    const int64_t given = (hasDts ? in.dts : in.pts - delay_) + moved_;
    if (given < lastDts_ - kMaxOverlap) hasPts = hasDts = false;
  }
  if (out.duration == AV_NOPTS_VALUE || out.duration < 0) out.duration = 0;
  if (hasDts) dtsGiven_ = true;
  if (kind_ == Kind::Video && !dtsGiven_ && hasPts && !hasDts && delayFrames_ > 0) {
    const int64_t frame = out.duration > 0 ? out.duration : kMinimumStep;
    out.dts = lastDts_ == kNone ? in.pts - delayFrames_ * frame : lastDts_ + frame;
    if (out.dts > in.pts) out.dts = in.pts;
    lastDts_ = out.dts;
    maxPts_ = maxPts_ == kNone ? in.pts : std::max(maxPts_, in.pts);
    lastDuration_ = out.duration;
    return out;
  }
  if (!hasPts && !hasDts) {
    // Placed from the previous packet as written: nothing to move.
    out.dts = lastDts_ != kNone ? lastDts_ + std::max(lastDuration_, MinimumStep()) : fallback;
    out.pts = out.dts + delay_;
  } else {
    if (!hasPts) out.pts = in.dts + delay_;
    if (!hasDts) out.dts = in.pts - delay_;
    if (hasPts && hasDts && in.pts >= in.dts) delay_ = in.pts - in.dts;
    out.pts += moved_;
    out.dts += moved_;
    // Only a time the parser gave tells that the line ran back: a derived one
    // may be off by the reordering it could not know. Subtitles are held, not
    // moved: each stands alone, and moving one would move all that follow.
    if (kind_ != Kind::Other && lastDts_ != kNone) {
      const int64_t step = lastDuration_ > 0 ? lastDuration_ : kMinimumStep;
      // Times closer than a tick are one time in the file.
      const int64_t back = hasDts && out.dts < lastDts_ + kMinimumStep ? lastDts_ + step - out.dts : 0;
      // A key frame shows a frame after everything before it; half a frame
      // leaves room for frames of different lengths.
      const int64_t early =
          kind_ == Kind::Video && keyFrame && hasPts && out.pts < maxPts_ + step / 2 ? maxPts_ + step - out.pts : 0;
      if (early > 0 || back > step) {
        const int64_t behind = std::max(early, back);
        moved_ += behind;
        out.pts += behind;
        out.dts += behind;
      } else if (back > 0) {
        out.dts = std::max(out.dts, lastDts_ + kMinimumStep);
        jittered = true;
      }
    }
  }
  if (!hasPts || !hasDts) ++derived_;

  bool held = jittered;
  if (lastDts_ != kNone && out.dts < lastDts_ + MinimumStep()) {
    out.dts = lastDts_ + MinimumStep();
    held = true;
  }
  if (out.pts < out.dts) {
    out.pts = out.dts;
    held = true;
  }
  if (held) ++held_;

  lastDts_ = out.dts;
  // A derived presentation time guesses at the reordering; only given ones say
  // what has been shown.
  if (hasPts) maxPts_ = maxPts_ == kNone ? out.pts : std::max(maxPts_, out.pts);
  lastDuration_ = out.duration;
  return out;
}

}  // namespace VazezavProbe
