// Program streams whose time stamps restart: one time line across the restart.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

// Duration of a fixture as libavformat sees it on its own.
int64_t PlainDuration(const std::string& file) { return vztest::Open(Fixture(file))->GetDuration(); }

// A recording made of two program streams joined byte for byte.
struct JoinedCase {
  const char* file;
  const char* first;
  const char* second;
};

class RestartingProgramStream : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(RestartingProgramStream, DurationIsTheSumOfItsParts) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  const int64_t sum = PlainDuration(GetParam().first) + PlainDuration(GetParam().second);
  auto parser = vztest::Open(Fixture(GetParam().file));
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
  VZ_REQUIRE_FIXTURE(GetParam().file);
  ExpectOneTimeLine(*vztest::Open(Fixture(GetParam().file)));
}

// A second into the second part is found there, not in the first part whose
// own clock once showed the same time.
TEST_P(RestartingProgramStream, SeekIntoTheSecondPartLandsThere) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  const int64_t target = PlainDuration(GetParam().first) + 1000000;
  auto parser = vztest::Open(Fixture(GetParam().file));
  const int main = parser->GetMainStream();
  parser->Seek(static_cast<unsigned>(main), target);
  boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket();
  while (packet && (packet->GetStreamIndex() != main || packet->GetPTS() == AV_NOPTS_VALUE))
    packet = parser->ReadPacket();
  ASSERT_TRUE(packet);
  EXPECT_LE(packet->GetPTS(), target);
  EXPECT_GE(packet->GetPTS(), target - 1500000);
  EXPECT_TRUE(packet->IsKeyFrame());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RestartingProgramStream,
    ::testing::Values(JoinedCase{"restart.vob", "ps_a.vob", "ps_b.vob"},
                      JoinedCase{"restart.VOB", "ps_a.vob", "ps_b.vob"},
                      // The clock falls back by 7 s, less than a forward jump must be, to where it started.
                      JoinedCase{"restart_same.vob", "ps_c.vob", "ps_c.vob"},
                      // Files joined end to end under no recorder's name: the clock's fall or
                      // leap at the join, found at opening, puts them on one time line too.
                      JoinedCase{"joined_earlier.ts", "clock100.ts", "clock0.ts"},
                      JoinedCase{"joined_equal.ts", "clock0.ts", "clock0.ts"},
                      JoinedCase{"joined_later.ts", "clock0.ts", "clock100.ts"},
                      JoinedCase{"joined.mpg", "ps_b.vob", "ps_c.vob"}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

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

// Past 20 MB the scan samples ahead; each restart must still be found, each
// range keep its own length, and the line run on.
struct RecordingsCase {
  const char* file;
  std::vector<int64_t> seconds;  // each recording's length
};

class SampledRecordings : public ::testing::TestWithParam<RecordingsCase> {};

TEST_P(SampledRecordings, EveryRestartIsFound) {
  const RecordingsCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(Fixture(c.file)));
  ASSERT_EQ(parser->SegmentCount(), c.seconds.size());
  int64_t total = 0;
  for (size_t i = 0; i < c.seconds.size(); ++i) {
    const Proc::TimelineSegment& segment = parser->Segments()[i];
    EXPECT_NEAR(segment.lastTs - segment.firstTs, c.seconds[i] * 90000, 90000 / 2) << "range " << i;
    total += c.seconds[i];
  }
  EXPECT_NEAR(parser->GetDuration(), total * 1000000, 300000);
  ExpectOneTimeLine(*parser);
}

INSTANTIATE_TEST_SUITE_P(Files, SampledRecordings,
                         ::testing::Values(
                             // Two restarts closer together than a sampling step, and two recordings
                             // whose clocks start at the same value.
                             RecordingsCase{"long_restarts.vob", {22, 2, 4, 22}},
                             // A clock that jumps 15 s forward at a low bit rate, where 10 MB hold 27 s.
                             RecordingsCase{"long_pause.vob", {50, 50}}),
                         [](const ::testing::TestParamInfo<RecordingsCase>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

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
