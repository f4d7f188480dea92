/*
 * Holds the table of channel layouts to FFmpeg's own definitions. LayoutRecord::Find looks a
 * record up by layout or by channel count, and two Proc functions convert between layouts and
 * FFmpeg masks. They report trouble differently: Find throws Conf::FormatException, while the
 * conversions answer 0, CHANNEL_LAYOUT_UNKNOWN or CHANNEL_LAYOUT_UNMAPPED.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "Conf/Layouts.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "Core/Exceptions.h"
#include "FFWrapper/FFWrapper.h"

namespace {

using namespace Talvek;
using Conf::LayoutRecord;

class EveryLayoutTest : public ::testing::TestWithParam<int> {};

// Every named layout agrees with FFmpeg on its channels and converts both ways.
TEST_P(EveryLayoutTest, RecordMatchesFFmpegAndRoundTrips) {
  const auto layout = static_cast<ChannelLayout>(GetParam());
  const LayoutRecord& record = LayoutRecord::Find(layout);
  EXPECT_EQ(record.layout, layout);
  // FFmpeg refuses a mask of 0, so a record without one has to stop the test here.
  ASSERT_NE(record.ffmpegMask, 0u);
  AVChannelLayout ffmpeg{};
  ASSERT_EQ(av_channel_layout_from_mask(&ffmpeg, record.ffmpegMask), 0);
  // The mask has one bit per speaker, so FFmpeg derives the channel count from it independently of
  // the table.
  EXPECT_EQ(record.channels, ffmpeg.nb_channels);
  av_channel_layout_uninit(&ffmpeg);
  EXPECT_EQ(Proc::ChannelLayoutTalvekFromFFMPEG(record.ffmpegMask), layout);
  EXPECT_EQ(Proc::ChannelLayoutFFMPEGFromTalvek(layout), record.ffmpegMask);
}

// Range leaves out its end, hence the + 1 to include the downmix. The enumeration must stay
// gapless between the two names, and a layout added after the downmix needs a new end here and in
// the out-of-range test below.
INSTANTIATE_TEST_SUITE_P(Named, EveryLayoutTest,
                         ::testing::Range<int>(CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_STEREO_DOWNMIX + 1));

struct MaskCase {
  ChannelLayout layout;
  uint64_t mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << "layout " << c.layout; }

// A swap of two neighbours could pass the round trip above, since both may have the same channel
// count: 5.1 has six channels with side speakers and with back speakers. Comparing the masks
// themselves shows it.
class LayoutMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Neighbours that differ only in side versus back speakers, or wide versus back.
TEST_P(LayoutMaskTest, EasilyConfusedLayoutsHaveTheirOwnMasks) {
  EXPECT_EQ(LayoutRecord::Find(GetParam().layout).ffmpegMask, GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutMaskTest,
                         ::testing::Values(MaskCase{CHANNEL_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT0},
                                           MaskCase{CHANNEL_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT0_BACK},
                                           MaskCase{CHANNEL_LAYOUT_5POINT1, AV_CH_LAYOUT_5POINT1},
                                           MaskCase{CHANNEL_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_5POINT1_BACK},
                                           MaskCase{CHANNEL_LAYOUT_6POINT1, AV_CH_LAYOUT_6POINT1},
                                           MaskCase{CHANNEL_LAYOUT_6POINT1_BACK, AV_CH_LAYOUT_6POINT1_BACK},
                                           MaskCase{CHANNEL_LAYOUT_7POINT1_WIDE, AV_CH_LAYOUT_7POINT1_WIDE},
                                           MaskCase{CHANNEL_LAYOUT_7POINT1_WIDE_BACK, AV_CH_LAYOUT_7POINT1_WIDE_BACK},
                                           MaskCase{CHANNEL_LAYOUT_STEREO_DOWNMIX, AV_CH_LAYOUT_STEREO_DOWNMIX}));

TEST(LayoutsTest, UnknownLayoutHasNoChannels) {
  // Unknown is a record of its own with zeros, not an error.
  const LayoutRecord& unknown = LayoutRecord::Find(CHANNEL_LAYOUT_UNKNOWN);
  EXPECT_EQ(unknown.channels, 0);
  EXPECT_EQ(unknown.ffmpegMask, 0u);
}

TEST(LayoutsTest, UnmappedAndOutOfRangeLayoutsAreRejected) {
  for (const int value : {static_cast<int>(CHANNEL_LAYOUT_UNMAPPED), CHANNEL_LAYOUT_STEREO_DOWNMIX + 1, -1}) {
    try {
      LayoutRecord::Find(static_cast<ChannelLayout>(value));
      // ADD_FAILURE does not leave the test, so the remaining values are still tried.
      ADD_FAILURE() << value << " accepted";
    } catch (const Conf::FormatException& e) {
      EXPECT_EQ(ErrorDescription(e), "Unknown channel layout");
    }
    EXPECT_EQ(Proc::ChannelLayoutFFMPEGFromTalvek(static_cast<ChannelLayout>(value)), 0u);
  }
}

struct CountCase {
  int channels;
  ChannelLayout layout;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.channels << " channels"; }

class DefaultLayoutTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(DefaultLayoutTest, ChannelCountGivesTheUsualLayout) {
  // The int argument selects the overload that takes a channel count; a ChannelLayout would select
  // the lookup by layout.
  const LayoutRecord& record = LayoutRecord::Find(GetParam().channels);
  EXPECT_EQ(record.layout, GetParam().layout);
  EXPECT_EQ(record.channels, GetParam().channels);
}

INSTANTIATE_TEST_SUITE_P(Counts, DefaultLayoutTest,
                         ::testing::Values(CountCase{1, CHANNEL_LAYOUT_MONO}, CountCase{2, CHANNEL_LAYOUT_STEREO},
                                           CountCase{3, CHANNEL_LAYOUT_SURROUND}, CountCase{4, CHANNEL_LAYOUT_QUAD},
                                           CountCase{5, CHANNEL_LAYOUT_5POINT0}, CountCase{6, CHANNEL_LAYOUT_5POINT1},
                                           CountCase{7, CHANNEL_LAYOUT_6POINT1}, CountCase{8, CHANNEL_LAYOUT_7POINT1}));

TEST(LayoutsTest, ChannelCountsWithoutADefaultAreRejected) {
  // One below and one above the counts 1 to 8 that have a default, then two farther out.
  for (const int channels : {0, 9, -1, 64}) {
    EXPECT_THROW(LayoutRecord::Find(channels), Conf::FormatException) << channels;
  }
}

struct FromMaskCase {
  uint64_t mask;
  ChannelLayout layout;
};

void PrintTo(const FromMaskCase& c, std::ostream* os) { *os << "mask 0x" << std::hex << c.mask; }

class FromFFmpegMaskTest : public ::testing::TestWithParam<FromMaskCase> {};

TEST_P(FromFFmpegMaskTest, MapsNamedMasksOnly) {
  EXPECT_EQ(Proc::ChannelLayoutTalvekFromFFMPEG(GetParam().mask), GetParam().layout);
}

// A mask has to match as a whole: stereo plus a top centre speaker is not stereo but unmapped.
// Mask 0 is kept apart from these as unknown.
INSTANTIATE_TEST_SUITE_P(
    Masks, FromFFmpegMaskTest,
    ::testing::Values(FromMaskCase{0, CHANNEL_LAYOUT_UNKNOWN}, FromMaskCase{AV_CH_LAYOUT_STEREO, CHANNEL_LAYOUT_STEREO},
                      FromMaskCase{AV_CH_LAYOUT_5POINT1, CHANNEL_LAYOUT_5POINT1},
                      FromMaskCase{AV_CH_LAYOUT_HEXADECAGONAL, CHANNEL_LAYOUT_UNMAPPED},
                      FromMaskCase{AV_CH_LOW_FREQUENCY, CHANNEL_LAYOUT_UNMAPPED},
                      FromMaskCase{AV_CH_LAYOUT_STEREO | AV_CH_TOP_CENTER, CHANNEL_LAYOUT_UNMAPPED}));

}  // namespace
