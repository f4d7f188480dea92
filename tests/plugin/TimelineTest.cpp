// Program streams whose time stamps restart: one time line across the restart.
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

// Duration of a fixture as libavformat sees it on its own.
int64_t PlainDuration(const std::string& file) { return vztest::Open(Fixture(file))->GetDuration(); }

class RestartingProgramStream : public ::testing::TestWithParam<const char*> {};

TEST_P(RestartingProgramStream, DurationIsTheSumOfItsParts) {
  VZ_REQUIRE_FIXTURE(GetParam());
  const int64_t sum = PlainDuration("ps_a.vob") + PlainDuration("ps_b.vob");
  auto parser = vztest::Open(Fixture(GetParam()));
  EXPECT_NEAR(parser->GetDuration(), sum, 300000);
}

// Reads `parser` to its end and checks that its audio and video times form
// one line from 0 to its duration.
void ExpectOneTimeLine(Proc::IParser& parser) {
  // Each range starts behind the whole of the one before it, its last frame
  // included: no audio or video time runs back at the join by more than the
  // rounding of one frame (a restart would be seconds).
  constexpr int64_t kJoinSlackUs = 20000;
  std::map<int, int64_t> previous;
  int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
  std::map<int, int> backwards;
  while (auto packet = parser.ReadPacket()) {
    const MediaType type = packet->GetMediaType();
    if (type != MEDIA_TYPE_VIDEO && type != MEDIA_TYPE_AUDIO) continue;
    const int64_t t = packet->GetDTS() != AV_NOPTS_VALUE ? packet->GetDTS() : packet->GetPTS();
    if (t == AV_NOPTS_VALUE) continue;
    const int stream = packet->GetStreamIndex();
    if (type == MEDIA_TYPE_VIDEO) {
      if (first == AV_NOPTS_VALUE) first = t;
      last = t;
    }
    if (previous.count(stream) && t < previous[stream] - kJoinSlackUs) ++backwards[stream];
    previous[stream] = t;
  }
  for (const auto& [stream, count] : backwards) EXPECT_EQ(count, 0) << "stream " << stream;
  // The line starts at the first presentation time; a decoding time may precede it by a frame or two.
  EXPECT_GT(first, -100000);
  EXPECT_LT(first, 200000);
  EXPECT_NEAR(last, parser.GetDuration(), 500000);
}

TEST_P(RestartingProgramStream, TimesKeepGrowingAcrossTheRestart) {
  VZ_REQUIRE_FIXTURE(GetParam());
  ExpectOneTimeLine(*vztest::Open(Fixture(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Files, RestartingProgramStream, ::testing::Values("restart.vob", "restart.VOB"));

TEST(ProgramStreamTimeline, StreamWithoutJumpIsOneSegmentFromZero) {
  auto parser = vztest::Open(Fixture("ps_a.vob"));
  EXPECT_NEAR(parser->GetDuration(), 3000000, 200000);
  auto packet = parser->ReadPacket();
  while (packet && packet->GetPTS() == AV_NOPTS_VALUE) packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  EXPECT_LT(packet->GetPTS(), 100000) << "the first time stamp becomes 0";
}

// The same bytes under a name that is not a recorder's keep libavformat's times.
TEST(ProgramStreamTimeline, OnlyRecorderFileNamesAreScanned) {
  auto parser = vztest::Open(Fixture("plain.mpg"));
  auto packet = parser->ReadPacket();
  while (packet && packet->GetPTS() == AV_NOPTS_VALUE) packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  EXPECT_GE(packet->GetPTS(), 0);
}

class JumpThreshold : public ::testing::TestWithParam<std::pair<const char*, size_t>> {};

// 1 000 000 ticks between two time stamps is still one range; one tick more splits it.
TEST_P(JumpThreshold, SplitsOnlyAboveTheThreshold) {
  VZ_REQUIRE_FIXTURE(GetParam().first);
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(Fixture(GetParam().first)));
  EXPECT_EQ(parser->SegmentCount(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Files, JumpThreshold,
                         ::testing::Values(std::make_pair("jump_exact.vob", size_t{1}),
                                           std::make_pair("jump_over.vob", size_t{2})));

// Past 20 MB without a restart the scan samples ahead instead of reading on;
// it still sees the whole stream, though its first audio track ends after 1 s.
TEST(ProgramStreamTimeline, SamplingALongRecordingKeepsItOneRange) {
  VZ_REQUIRE_FIXTURE("long_two_audio.vob");
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(Fixture("long_two_audio.vob")));
  EXPECT_EQ(parser->SegmentCount(), 1u);
  EXPECT_NEAR(parser->GetDuration(), 42000000, 300000);
}

// Four recordings, two of them shorter than the distance between samples: each
// restart is found, each range keeps its own length, and the line runs on.
TEST(ProgramStreamTimeline, SamplingFindsEveryRestart) {
  VZ_REQUIRE_FIXTURE("long_restarts.vob");
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(Fixture("long_restarts.vob")));
  const std::vector<int64_t> seconds{22, 2, 4, 22};
  ASSERT_EQ(parser->SegmentCount(), seconds.size());
  for (size_t i = 0; i < seconds.size(); ++i) {
    const Proc::TimelineSegment& segment = parser->Segments()[i];
    EXPECT_NEAR(segment.lastTs - segment.firstTs, seconds[i] * 90000, 90000 / 2) << "range " << i;
  }
  EXPECT_NEAR(parser->GetDuration(), 50000000, 300000);
  ExpectOneTimeLine(*parser);
}

struct LandingCase {
  const char* name;
  const char* file;
  int64_t targetUs;
};

class ProgramStreamSeek : public ::testing::TestWithParam<LandingCase> {};

// A byte seek maps the time through the segment table: inside the right
// recording, in proportion within it.
TEST_P(ProgramStreamSeek, LandsNearTheTarget) {
  const LandingCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  auto parser = vztest::Open(Fixture(c.file));
  const int main = parser->GetMainStream();
  parser->Seek(static_cast<unsigned>(main), c.targetUs);
  boost::intrusive_ptr<IDataPacket> packet;
  while ((packet = parser->ReadPacket()) && (packet->GetStreamIndex() != main || packet->GetPTS() == AV_NOPTS_VALUE)) {
  }
  ASSERT_TRUE(packet);
  // Within about a group of pictures (12 frames) and the bit-rate swings of one recording.
  EXPECT_NEAR(packet->GetPTS(), c.targetUs, 700000);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramStreamSeek,
                         ::testing::Values(LandingCase{"ShortFirstAudio", "two_audio.vob", 500000},
                                           LandingCase{"ShortFirstAudioLater", "two_audio.vob", 7000000},
                                           LandingCase{"FirstRecordingOfTwoRates", "restart_rates.vob", 3000000},
                                           LandingCase{"SecondRecordingOfTwoRates", "restart_rates.vob", 7000000},
                                           LandingCase{"SecondRecordingLate", "restart_rates.vob", 9000000},
                                           LandingCase{"SecondRecording", "restart.vob", 5000000},
                                           LandingCase{"SampledRecording", "long_two_audio.vob", 30000000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
