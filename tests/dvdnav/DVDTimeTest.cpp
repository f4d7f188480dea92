// Playback times of the disc's tables in 90 kHz ticks.
#include <gtest/gtest.h>

#include "dvdnav/DVDTime.h"

namespace {

struct TimeCase {
  dvd_time_t time;
  int64_t ticks;
};

class DvdTimeConversion : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DvdTimeConversion, BcdTimeAndFrameRateBecomeTicks) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(c.ticks, dvd_time_to_ticks(c.time));
}

constexpr int64_t kSecond = 90000;

INSTANTIATE_TEST_SUITE_P(Times, DvdTimeConversion,
                         ::testing::Values(TimeCase{{0x00, 0x00, 0x00, 0x40}, 0},
                                           // Every field is BCD: 0x59 is 59, not 89.
                                           TimeCase{{0x01, 0x59, 0x59, 0x40}, (3600 + 59 * 60 + 59) * kSecond},
                                           TimeCase{{0x12, 0x00, 0x00, 0x40}, 12 * 3600 * kSecond},
                                           TimeCase{{0x00, 0x00, 0x10, 0x40}, 10 * kSecond},
                                           // 25 fps: frame 15 is 0.6 s; frame 24 is 0.96 s.
                                           TimeCase{{0x00, 0x00, 0x00, 0x55}, 15 * 3600},
                                           TimeCase{{0x00, 0x00, 0x01, 0x64}, kSecond + 24 * 3600},
                                           // 29.97 fps: one frame is 3003 ticks.
                                           TimeCase{{0x00, 0x00, 0x00, 0xc1}, 3003},
                                           TimeCase{{0x00, 0x00, 0x02, 0xe9}, 2 * kSecond + 29 * 3003}));

}  // namespace
