#include "RemuxTimes.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

namespace VazezavProbe {

PacketTimes StreamTimes::Place(const PacketTimes& in, bool keyFrame, int64_t fallback) {
  PacketTimes out = in;
  const bool hasPts = in.pts != AV_NOPTS_VALUE, hasDts = in.dts != AV_NOPTS_VALUE;
  if (out.duration == AV_NOPTS_VALUE || out.duration < 0) out.duration = 0;
  if (!hasPts && !hasDts) {
    // Placed from the previous packet as written: nothing to move.
    out.dts = lastDts_ != kNone ? lastDts_ + lastDuration_ : fallback;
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
    if (continuous_ && lastDts_ != kNone) {
      const int64_t step = lastDuration_ > 0 ? lastDuration_ : kMinimumStep;
      int64_t behind = 0;
      if (hasDts && out.dts <= lastDts_) behind = lastDts_ + step - out.dts;
      // A key frame shows after everything before it.
      if (keyFrame && hasPts && out.pts <= maxPts_) behind = std::max(behind, maxPts_ + step - out.pts);
      if (behind > 0) {
        moved_ += behind;
        out.pts += behind;
        out.dts += behind;
      }
    }
  }
  if (!hasPts || !hasDts) ++derived_;

  bool held = false;
  if (lastDts_ != kNone && out.dts < lastDts_) {
    out.dts = lastDts_;
    held = true;
  }
  if (out.pts < out.dts) {
    out.pts = out.dts;
    held = true;
  }
  if (held) ++held_;

  lastDts_ = out.dts;
  maxPts_ = maxPts_ == kNone ? out.pts : std::max(maxPts_, out.pts);
  lastDuration_ = out.duration;
  return out;
}

}  // namespace VazezavProbe
