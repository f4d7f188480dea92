// A stream's time stamps in microseconds, once per packet.
//
// The answer is stream_to_global's to the last digit (av_rescale_q's rounding,
// half away from zero; AV_NOPTS_VALUE for an unusable time base or a result out
// of range), but the fraction is reduced once per time base instead of on every
// call: microseconds from 1/1000 (Matroska, FLV, WebM) become one multiply, from
// 1/90000 (MPEG) a multiply and a division by a constant, and any other base a
// multiply and a division. Times too large for 64-bit intermediates go to
// av_rescale_q itself.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace Talvek::Proc {

class MicrosecondScale {
 public:
  MicrosecondScale() = default;  // for no time base: every time converts to AV_NOPTS_VALUE
  explicit MicrosecondScale(AVRational timeBase);

  bool IsFor(AVRational timeBase) const { return timeBase.num == base_.num && timeBase.den == base_.den; }
  int64_t operator()(int64_t time) const {
    // The common case first: AV_NOPTS_VALUE is negative, and an unusable base
    // has a negative limit, so neither passes this test.
    if (time >= 0 && time <= limit_) return Magnitude(time);
    if (time == AV_NOPTS_VALUE || kind_ == Kind::kUnusable) return AV_NOPTS_VALUE;
    if (time < 0 && -time <= limit_) return -Magnitude(-time);
    return Rescaled(time);
  }

 private:
  enum class Kind : uint8_t { kUnusable, kMultiply, kFrom90kHz, kGeneral };

  // For 0 <= time <= limit_.
  int64_t Magnitude(int64_t time) const {
    switch (kind_) {
      case Kind::kMultiply:
        return time * multiplier_;  // the bias is 0 when the divisor is 1
      case Kind::kFrom90kHz:
        return (time * 100 + 4) / 9;
      default:
        return (time * multiplier_ + bias_) / divisor_;
    }
  }
  int64_t Rescaled(int64_t time) const;  // av_rescale_q itself, for times beyond limit_

  AVRational base_{0, 0};
  Kind kind_ = Kind::kUnusable;
  // microseconds = (time * multiplier_ + bias_) / divisor_ for 0 <= time <= limit_.
  int64_t multiplier_ = 0, divisor_ = 1, bias_ = 0, limit_ = -1;
};

// One scale per stream, made when a stream is first converted and again
// whenever its time base is not the one the scale was made for.
class MicrosecondScales {
 public:
  const MicrosecondScale& For(unsigned stream, AVRational timeBase) {
    if (stream >= scales_.size()) scales_.resize(stream + 1);
    MicrosecondScale& scale = scales_[stream];
    if (!scale.IsFor(timeBase)) scale = MicrosecondScale(timeBase);
    return scale;
  }

 private:
  std::vector<MicrosecondScale> scales_;
};

}  // namespace Talvek::Proc
