// Playback times of the disc's tables in 90 kHz ticks.
#include <gtest/gtest.h>

#include "dvdnav/DVDTime.h"

namespace {

struct TimeCase {
  dvd_time_t time;
  int64_t ticks;
  int64_t navigationTicks;  // as libdvdnav converts it: an NTSC frame a nominal 3000 ticks
};

class DvdTimeConversion : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DvdTimeConversion, BcdTimeAndFrameRateBecomeTicks) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(c.ticks, dvd_time_to_ticks(c.time));
  EXPECT_EQ(c.navigationTicks, dvd_time_to_navigation_ticks(c.time));
}

constexpr int64_t kSecond = 90000;

INSTANTIATE_TEST_SUITE_P(
    Times, DvdTimeConversion,
    ::testing::Values(TimeCase{{0x00, 0x00, 0x00, 0x40}, 0, 0},
                      // Every field is BCD: 0x59 is 59, not 89.
                      TimeCase{
                          {0x01, 0x59, 0x59, 0x40}, (3600 + 59 * 60 + 59) * kSecond, (3600 + 59 * 60 + 59) * kSecond},
                      TimeCase{{0x12, 0x00, 0x00, 0x40}, 12 * 3600 * kSecond, 12 * 3600 * kSecond},
                      TimeCase{{0x00, 0x00, 0x10, 0x40}, 10 * kSecond, 10 * kSecond},
                      // 25 fps: frame 15 is 0.6 s; frame 24 is 0.96 s.
                      TimeCase{{0x00, 0x00, 0x00, 0x55}, 15 * 3600, 15 * 3600},
                      TimeCase{{0x00, 0x00, 0x01, 0x64}, kSecond + 24 * 3600, kSecond + 24 * 3600},
                      // NTSC counts frames at a nominal 30 a second, each of
                      // which lasts 3003 ticks: 1 h is 108,000 frames.
                      TimeCase{{0x00, 0x00, 0x00, 0xc1}, 3003, 3000},
                      TimeCase{{0x00, 0x00, 0x02, 0xe9}, (2 * 30 + 29) * 3003, 2 * kSecond + 29 * 3000},
                      TimeCase{{0x01, 0x00, 0x00, 0xc0}, 108000 * 3003, 3600 * kSecond},
                      TimeCase{{0x00, 0x29, 0x52, 0xc0}, (29 * 60 + 52) * 30 * 3003, (29 * 60 + 52) * kSecond}));

struct NavigationTicksCase {
  int64_t ticks;  // as libdvdnav converts a time
  bool ntscFrames;
  int64_t real;
};

class DvdNavigationTicks : public ::testing::TestWithParam<NavigationTicksCase> {};

// libdvdnav's own conversion counts an NTSC frame as 3000 ticks; its sums of them come
// onto the clock dvd_time_to_ticks keeps, and PAL's stay.
TEST_P(DvdNavigationTicks, NtscFramesLast3003Ticks) {
  const NavigationTicksCase& c = GetParam();
  EXPECT_EQ(c.real, dvd_navigation_ticks_to_real(c.ticks, c.ntscFrames));
}

INSTANTIATE_TEST_SUITE_P(Ticks, DvdNavigationTicks,
                         ::testing::Values(NavigationTicksCase{0, true, 0}, NavigationTicksCase{3000, true, 3003},
                                           // 1792 s nominal: 53,760 frames, 1793.792 s of them.
                                           NavigationTicksCase{1792 * kSecond, true, 53760 * 3003},
                                           NavigationTicksCase{1792 * kSecond, false, 1792 * kSecond},
                                           NavigationTicksCase{15 * 3600, false, 15 * 3600}));

}  // namespace
