// Seeking: the argument checks and where each kind of container lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <vector>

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

// The main stream's key frame times, read from a parser of its own.
std::vector<int64_t> KeyFrameTimes(const std::string& file, int main) {
  auto parser = vztest::Open(file);
  std::vector<int64_t> keys;
  while (boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket())
    if (packet->GetStreamIndex() == main && packet->IsKeyFrame() && packet->GetPTS() != AV_NOPTS_VALUE)
      keys.push_back(packet->GetPTS());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Where a seek to `target` belongs: the last key frame at or before it when one is
// no more than 1.5 s before it, else the first one after it, else the last one.
int64_t ExpectedLanding(const std::vector<int64_t>& keys, int64_t target) {
  constexpr int64_t kNearUs = 1500000;
  const auto after = std::upper_bound(keys.begin(), keys.end(), target);
  if (after != keys.begin() && *std::prev(after) >= target - kNearUs) return *std::prev(after);
  if (after != keys.end()) return *after;
  return keys.empty() ? AV_NOPTS_VALUE : keys.back();
}

class EveryContainerSeek : public ::testing::TestWithParam<const char*> {};

// On every container, indexed or not, read by bytes or by the demuxer's own
// seek: the main stream's first packet after a seek is the key frame that
// belongs to the target, backwards from the end as forwards from the start.
TEST_P(EveryContainerSeek, LandsOnTheKeyFrameAtOrShortlyBeforeTheTarget) {
  VZ_REQUIRE_FIXTURE(GetParam());
  const std::string file = Fixture(GetParam());
  auto parser = vztest::Open(file);
  const int main = parser->GetMainStream();
  ASSERT_GE(main, 0);
  const std::vector<int64_t> keys = KeyFrameTimes(file, main);
  ASSERT_FALSE(keys.empty());
  const int64_t duration = parser->GetDuration();
  for (int64_t target : {int64_t{500000}, int64_t{1000000}, int64_t{1500000}, duration * 7 / 10, duration - 100000,
                         int64_t{0}, duration + 5000000}) {
    if (target < 0) continue;
    parser->Seek(static_cast<unsigned>(main), target);
    boost::intrusive_ptr<IDataPacket> first;
    while (boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket())
      if (packet->GetStreamIndex() == main) {
        first = packet;
        break;
      }
    ASSERT_TRUE(first) << "target " << target;
    EXPECT_TRUE(first->IsKeyFrame()) << "target " << target << " landed at " << first->GetPTS();
    if (target == 0) {
      EXPECT_EQ(keys.front(), first->GetPTS()) << "the start";
      continue;
    }
    EXPECT_EQ(ExpectedLanding(keys, target), first->GetPTS()) << "target " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EveryContainerSeek,
                         ::testing::Values("av.ts", "broadcast.ts", "hdv.m2t", "offset10.ts", "two_programs.ts",
                                           "dvd_target.vob", "ps_c.vob", "plain.mpg", "restart.vob", "dvdsub.mpg",
                                           "av.flv", "h264.flv", "av.avi", "scan_q.wmv", "asf_late.wmv", "av.mp4",
                                           "sub.mkv", "av.webm", "offset10.mp4", "short_aac.mp4", "fps50.mkv",
                                           "av_upper.MOV", "longgop.ts", "longgop.mp4"));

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
                      AudioSeekCase{"AiffIntoItsSilence", "silent_tail.aiff", 16000000, 30000},
                      AudioSeekCase{"CafIntoItsSilence", "silent_tail.caf", 16000000, 30000},
                      AudioSeekCase{"Wave64IntoItsSilence", "silent_tail.w64", 16000000, 30000},
                      AudioSeekCase{"Rf64FarIntoItsSilence", "rf64_5g.wav", 26000000000, 30000}),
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
