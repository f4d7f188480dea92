// The per-stream conversion of packet times must answer exactly what
// stream_to_global (av_rescale_q) answers, rounding and range ends included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FFWrapper/FFWrapper.h"
#include "file/MicrosecondScale.h"

namespace {

using Talvek::stream_to_global;
using Talvek::Proc::MicrosecondScale;
using Talvek::Proc::MicrosecondScales;

// "1_90000", "m1_25" for -1/25: names of the test cases.
std::string BaseName(const ::testing::TestParamInfo<AVRational>& info) {
  auto part = [](int v) { return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -int64_t{v} : v); };
  return part(info.param.num) + "_" + part(info.param.den);
}

class MicrosecondScaleTest : public ::testing::TestWithParam<AVRational> {};

// Times where rounding or the range could go wrong: half-way points at each
// common base, the largest times the fast arithmetic takes and the first it
// does not, the ends of the 64-bit range.
std::vector<int64_t> EdgeTimes(AVRational base) {
  std::vector<int64_t> times = {0,
                                1,
                                2,
                                4,
                                5,
                                9,
                                45,
                                500,
                                3003,
                                44100,
                                89999,
                                90000,
                                90001,
                                3600LL * 90000,
                                INT32_MAX,
                                int64_t{INT32_MAX} + 1,
                                INT64_MAX,
                                INT64_MAX - 1,
                                INT64_MIN + 1};
  // Around where time * num * 1000000 stops fitting 64 bits.
  const int64_t edge = INT64_MAX / (int64_t{base.num > 0 ? base.num : 1} * 1000000);
  for (int64_t d = -2; d <= 2; ++d) times.push_back(edge + d);
  const size_t positive = times.size();
  for (size_t i = 0; i < positive; ++i) times.push_back(-times[i]);
  return times;
}

TEST_P(MicrosecondScaleTest, AnswersAsStreamToGlobal) {
  const AVRational base = GetParam();
  const MicrosecondScale scale(base);
  for (int64_t t : EdgeTimes(base)) ASSERT_EQ(scale(t), stream_to_global(t, base)) << "time " << t;
  std::mt19937_64 random(static_cast<uint64_t>(base.num) * 7919 + static_cast<uint64_t>(base.den));
  for (int i = 0; i < 20000; ++i) {
    // Times of every magnitude, not only small ones.
    const int64_t t = static_cast<int64_t>(random() >> (random() % 64)) * (i % 2 ? 1 : -1);
    ASSERT_EQ(scale(t), stream_to_global(t, base)) << "time " << t;
  }
  EXPECT_EQ(scale(AV_NOPTS_VALUE), AV_NOPTS_VALUE);
}

INSTANTIATE_TEST_SUITE_P(TimeBases, MicrosecondScaleTest,
                         ::testing::Values(AVRational{1, 90000}, AVRational{1, 1000}, AVRational{1, 1000000},
                                           AVRational{1, 48000}, AVRational{1, 44100}, AVRational{1001, 30000},
                                           AVRational{1, 25}, AVRational{2, 180000}, AVRational{3, 7}, AVRational{1, 1},
                                           AVRational{1, INT_MAX}, AVRational{INT_MAX, 1}, AVRational{1, 10000000},
                                           AVRational{0, 1}, AVRational{1, 0}, AVRational{-1, 25},
                                           AVRational{1, -90000}),
                         BaseName);

TEST(MicrosecondScales, FollowsAStreamWhoseTimeBaseChanges) {
  MicrosecondScales scales;
  EXPECT_EQ(scales.For(3, {1, 1000})(40), 40000);
  EXPECT_EQ(scales.For(3, {1, 90000})(90000), 1000000);
  EXPECT_EQ(scales.For(0, {0, 0})(5), AV_NOPTS_VALUE);
  EXPECT_EQ(scales.For(3, {1, 90000})(-3003), -33367);
}

}  // namespace
