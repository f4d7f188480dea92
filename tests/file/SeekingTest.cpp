// Seeking: the argument checks and where each kind of container lands.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Capture;
using vztest::Fixture;

struct RejectCase {
  const char* name;
  const char* file;
  int stream;  // -1: the stream count
  int64_t time;
  const char* description;
};

class SeekRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(SeekRejects, WithTheRootExceptionType) {
  const RejectCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  auto parser = vztest::Open(Fixture(c.file));
  const unsigned stream = c.stream < 0 ? parser->GetStreamCount() : static_cast<unsigned>(c.stream);
  const vztest::Failure f = Capture([&] { parser->Seek(stream, c.time); });
  EXPECT_EQ(f.type, "Exception");
  EXPECT_EQ(f.description, c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SeekRejects,
    ::testing::Values(
        RejectCase{"NegativeTime", "av.mp4", 0, -1, "Seek error: invalid seek time position"},
        RejectCase{"StreamPastTheEnd", "av.mp4", -1, 0, "Seek error: invalid seek stream index"},
        RejectCase{"ImageAfterStart", "image.png", 0, 1, "Seek error: seeking over image sources is not implemented"},
        RejectCase{"TransportStreamOtherThanMain", "av.ts", 1, 0, "Seek @ mpegts: skipping seek with provided index"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(Seeking, ImageSourceSeeksToItsStart) {
  auto parser = vztest::Open(Fixture("image.png"));
  EXPECT_NO_THROW(parser->Seek(0, 0));
  EXPECT_TRUE(parser->ReadPacket());
}

boost::intrusive_ptr<IDataPacket> FirstTimedOf(Proc::IParser& parser, int stream) {
  while (boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket())
    if (packet->GetStreamIndex() == stream && packet->GetPTS() != AV_NOPTS_VALUE) return packet;
  return nullptr;
}

class TimeSeek : public ::testing::TestWithParam<const char*> {};

// A backward search lands on a key frame at or before the target.
TEST_P(TimeSeek, LandsOnAKeyFrameAtOrBeforeTheTarget) {
  auto parser = vztest::Open(Fixture(GetParam()));
  const int main = parser->GetMainStream();
  for (int64_t target : {1500000, 500000, 0}) {
    parser->Seek(static_cast<unsigned>(main), target);
    boost::intrusive_ptr<IDataPacket> packet = FirstTimedOf(*parser, main);
    ASSERT_TRUE(packet) << target;
    EXPECT_LE(packet->GetPTS(), target + 40000) << target;
    EXPECT_TRUE(packet->IsKeyFrame()) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TimeSeek, ::testing::Values("av.mp4", "av_upper.MOV", "sub.mkv", "av.webm"));

struct KeyFrameCase {
  const char* name;
  const char* file;
  int64_t targetUs;
  int packetsReadFirst;  // > 0: the seek goes forward from there
};

class KeyFrameSeek : public ::testing::TestWithParam<KeyFrameCase> {};

// Key frames come every second in these files: a seek lands on the one at or
// before the target, not at the start, and forward seeks find it too.
TEST_P(KeyFrameSeek, LandsOnTheKeyFrameBeforeTheTarget) {
  const KeyFrameCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  auto parser = vztest::Open(Fixture(c.file));
  const int main = parser->GetMainStream();
  for (int i = 0; i < c.packetsReadFirst; ++i) ASSERT_TRUE(parser->ReadPacket());
  parser->Seek(static_cast<unsigned>(main), c.targetUs);
  boost::intrusive_ptr<IDataPacket> packet = FirstTimedOf(*parser, main);
  ASSERT_TRUE(packet);
  EXPECT_LE(packet->GetPTS(), c.targetUs + 40000);
  EXPECT_GT(packet->GetPTS(), c.targetUs - 1100000);
}

INSTANTIATE_TEST_SUITE_P(Files, KeyFrameSeek,
                         ::testing::Values(KeyFrameCase{"QuickTimeStartingLate", "offset10.mp4", 3000000, 0},
                                           KeyFrameCase{"QuickTimeStartingLateHalfway", "offset10.mp4", 1500000, 0},
                                           KeyFrameCase{"ForwardInFlv", "h264.flv", 3000000, 10},
                                           KeyFrameCase{"ForwardInQuickTimeStartingLate", "offset10.mp4", 3000000, 10},
                                           KeyFrameCase{"ForwardInMp4", "short_aac.mp4", 6000000, 10},
                                           KeyFrameCase{"ForwardInMatroska", "sub.mkv", 1500000, 10},
                                           KeyFrameCase{"ForwardInWebm", "av.webm", 1500000, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AudioSeekCase {
  const char* name;
  const char* file;
  int64_t targetUs;
  int64_t toleranceUs;  // about one frame of the file's audio
};

class AudioSeek : public ::testing::TestWithParam<AudioSeekCase> {};

// Every audio frame is a key frame: a seek lands within one frame of its target,
// wherever the file's length came from.
TEST_P(AudioSeek, LandsWithinAFrameOfTheTarget) {
  const AudioSeekCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  auto parser = vztest::Open(Fixture(c.file));
  const int main = parser->GetMainStream();
  parser->Seek(static_cast<unsigned>(main), c.targetUs);
  boost::intrusive_ptr<IDataPacket> packet = FirstTimedOf(*parser, main);
  ASSERT_TRUE(packet);
  EXPECT_NEAR(packet->GetPTS(), c.targetUs, c.toleranceUs);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioSeek,
    // A constant bit rate without a frame count: the frame sizes were once sampled by
    // byte seeks that left the demuxer's index wrong, and a seek to 15 s landed at 7.5 s.
    ::testing::Values(AudioSeekCase{"Mp3WithoutFrameCountEarly", "cbr_noxing.mp3", 1000000, 30000},
                      AudioSeekCase{"Mp3WithoutFrameCountHalfway", "cbr_noxing.mp3", 15000000, 30000},
                      AudioSeekCase{"Mp3WithoutFrameCountLate", "cbr_noxing.mp3", 25000000, 30000},
                      AudioSeekCase{"VariableMp3WithoutFrameCount", "vbr_noxing.mp3", 10000000, 30000},
                      AudioSeekCase{"Mp3WithOnlyAnId3v1Tag", "id3v1_noxing.mp3", 15000000, 30000},
                      // Into the silence that ends the file: content, not padding.
                      AudioSeekCase{"WavIntoItsSilence", "silent_tail.wav", 16000000, 30000},
                      AudioSeekCase{"AiffIntoItsSilence", "silent_tail.aiff", 16000000, 30000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Seeking, ProgramStreamSeeksInProportionToBytes) {
  const std::string file = Fixture("plain.mpg");
  auto parser = vztest::Open(file);
  const int main = parser->GetMainStream();
  const int64_t size = parser->GetFileSize();
  const int64_t target = parser->GetDuration() / 2;
  parser->Seek(static_cast<unsigned>(main), target);
  boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  const int64_t expected = av_rescale(size, target, parser->GetDuration());
  EXPECT_NEAR(packet->GetPosition(), expected, 64 * 1024);
}

TEST(Seeking, TransportStreamSeeksItsMainStreamByBytes) {
  auto parser = vztest::Open(Fixture("av.ts"));
  const int main = parser->GetMainStream();
  parser->Seek(static_cast<unsigned>(main), parser->GetDuration() / 2);
  boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  EXPECT_NEAR(packet->GetPosition(), parser->GetFileSize() / 2, 64 * 1024);
}

}  // namespace
