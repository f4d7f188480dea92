#include "file/MicrosecondScale.h"

#include <limits>
#include <numeric>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace Talvek::Proc {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

// av_rescale_q(t, base, 1/1000000) is floor((t * b + c / 2) / c) for t >= 0,
// with b = base.num * 1000000 and c = base.den, and the negated answer for -t.
// With g = gcd(b, c) that is floor((t * (b / g) + (c / 2) / g) / (c / g)): the
// same floor, so reducing the fraction changes no result.
MicrosecondScale::MicrosecondScale(AVRational timeBase) : base_(timeBase) {
  if (timeBase.num <= 0 || timeBase.den <= 0) return;
  const int64_t b = int64_t{timeBase.num} * kMicrosPerSecond;
  const int64_t c = timeBase.den;
  const int64_t g = std::gcd(b, c);
  multiplier_ = b / g;
  divisor_ = c / g;
  bias_ = (c / 2) / g;
  limit_ = (std::numeric_limits<int64_t>::max() - bias_) / multiplier_;
  if (divisor_ == 1)
    kind_ = Kind::kMultiply;
  else if (multiplier_ == 100 && divisor_ == 9)
    kind_ = Kind::kFrom90kHz;
  else
    kind_ = Kind::kGeneral;
}

int64_t MicrosecondScale::Rescaled(int64_t time) const {
  return av_rescale_q(time, base_, AVRational{1, static_cast<int>(kMicrosPerSecond)});
}

}  // namespace Talvek::Proc
