/*
 * Pins down the lookup helpers around libavcodec and libavformat names: codec id to name, the list
 * of container names, the test for still-image containers and the default video bitrate. Codec
 * names are handed out by reference, so a caller may keep the address; the first two tests hold
 * the lookup to one unchanging string per codec, also under concurrent calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Conf/Formats.h"

namespace {

using namespace Talvek::Conf;

TEST(FormatsTest, CodecNamesComeFromLibavcodecAndStayPut) {
  const std::string& h264 = CodecIDToTextID(AV_CODEC_ID_H264);
  EXPECT_EQ(h264, "h264");
  EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_AAC), "aac");
  EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_SUBRIP), "subrip");
  EXPECT_EQ(CodecIDToTextID(AV_CODEC_ID_NONE), "none");
  // Inside the enumeration's range, between the subtitle ids and the first unknown one.
  EXPECT_EQ(CodecIDToTextID(static_cast<AVCodecID>(AV_CODEC_ID_FIRST_UNKNOWN - 1)), "none");
  EXPECT_EQ(&CodecIDToTextID(AV_CODEC_ID_HEVC), &CodecIDToTextID(AV_CODEC_ID_HEVC));
  // The first reference is checked again after lookups of other codecs, which must not have moved
  // the string.
  EXPECT_EQ(&CodecIDToTextID(AV_CODEC_ID_H264), &h264);
}

TEST(FormatsTest, CodecNamesAreSafeToReadFromManyThreads) {
  // Sized before the threads start and not resized after, so each thread can write its own slot
  // without a lock.
  std::vector<const std::string*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i) seen[t] = &CodecIDToTextID(AV_CODEC_ID_VP9);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* name : seen) {
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, seen.front());
    EXPECT_EQ(*name, "vp9");
  }
}

TEST(FormatsTest, FormatListHoldsTheRegisteredContainersOnce) {
  auto formats = GetFormatList();
  for (const char* name : {"mp4", "mov", "matroska", "webm", "mpegts", "mxf", "mpeg1video"}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), name), formats.end()) << name;
  }
  // Sorting brings equal names side by side, where adjacent_find can see them.
  std::sort(formats.begin(), formats.end());
  EXPECT_EQ(std::adjacent_find(formats.begin(), formats.end()), formats.end());
}

struct ImageCase {
  const char* name;
  bool image;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ImageContainerTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageContainerTest, TellsStillImageDemuxers) {
  EXPECT_EQ(IsImageContainer(GetParam().name), GetParam().image) << GetParam().name;
}

// What counts is the exact names image2 and image2pipe or the ending _pipe, so png_pipe matches
// while pipe, image2x and png_pipe2 do not.
INSTANTIATE_TEST_SUITE_P(Names, ImageContainerTest,
                         ::testing::Values(ImageCase{"image2", true}, ImageCase{"image2pipe", true},
                                           ImageCase{"jpeg_pipe", true}, ImageCase{"png_pipe", true},
                                           ImageCase{"_pipe", true}, ImageCase{"mov,mp4,m4a,3gp,3g2,mj2", false},
                                           ImageCase{"matroska,webm", false}, ImageCase{"pipe", false},
                                           ImageCase{"image", false}, ImageCase{"image2x", false},
                                           ImageCase{"png_pipe2", false}, ImageCase{"", false}));

struct BitrateCase {
  const char* codec;
  int64_t width, height;
  double fps;
  int quality;
  int64_t expected;
};

void PrintTo(const BitrateCase& c, std::ostream* os) {
  *os << c.codec << " " << c.width << "x" << c.height << " at " << c.fps << " quality " << c.quality;
}

class DefaultBitrateTest : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(DefaultBitrateTest, FollowsPixelRate) {
  const auto& c = GetParam();
  EXPECT_EQ(GetDefaultVideoBitrate(c.codec, c.width, c.height, c.fps, c.quality), c.expected);
}

// 1920 x 1080 x 25 is 51840000 pixels a second; a tenth of that gives 5184000, and mpeg2video gets
// twice as much. Quality 0, 50 and 100 scale by 0.5, 1 and 1.5, and -1 acts like 50. A frame rate
// of 0 counts as 25 for vp9: 1280 x 720 x 25 / 10 is 2304000. Results below 100000 are raised to
// it, as with 160 x 120 x 10 / 10 = 19200.
INSTANTIATE_TEST_SUITE_P(Streams, DefaultBitrateTest,
                         ::testing::Values(BitrateCase{"h264", 1920, 1080, 25.0, -1, 5184000},
                                           BitrateCase{"hevc", 1920, 1080, 25.0, -1, 5184000},
                                           BitrateCase{"mpeg2video", 1920, 1080, 25.0, -1, 10368000},
                                           BitrateCase{"h264", 1920, 1080, 25.0, 50, 5184000},
                                           BitrateCase{"h264", 1920, 1080, 25.0, 100, 7776000},
                                           BitrateCase{"h264", 1920, 1080, 25.0, 0, 2592000},
                                           BitrateCase{"h264", 160, 120, 10.0, -1, 100000},
                                           BitrateCase{"mpeg4", 0, 0, 0.0, -1, 100000},
                                           BitrateCase{"vp9", 1280, 720, 0.0, -1, 2304000}));

}  // namespace
