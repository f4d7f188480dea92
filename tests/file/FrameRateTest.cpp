// Frame rates as the host sees them after the measurement while opening.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace Talvek;

struct RateCase {
  const char* file;
  unsigned num;
  unsigned den;
};

class MeasuredFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(MeasuredFrameRate, DescribesTheRateFramesReallyArriveAt) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  auto parser = vztest::Open(vztest::Fixture(GetParam().file));
  auto video = boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(parser->GetStreamFormat(parser->GetMainStream()));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetFrameRateNum(), GetParam().num);
  EXPECT_EQ(video->GetFrameRateDen(), GetParam().den);
}

INSTANTIATE_TEST_SUITE_P(Files, MeasuredFrameRate,
                         ::testing::Values(RateCase{"fps50.mkv", 25, 1},  // tagged twice as fast
                                           RateCase{"av.mp4", 25, 1}, RateCase{"anim.gif", 10, 1},
                                           // Above 120 where the packets come that fast.
                                           RateCase{"fps240.mov", 240, 1}, RateCase{"fps144.mkv", 144, 1}));

}  // namespace
