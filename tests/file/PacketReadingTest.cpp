// Packets as the host receives them: types, times on one time line, the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

struct StreamSummary {
  int count = 0;
  int64_t firstPts = AV_NOPTS_VALUE;
  int64_t lastPts = AV_NOPTS_VALUE;
  MediaType type = MEDIA_TYPE_OTHER;
};

std::map<int, StreamSummary> ReadAll(Proc::IParser& parser) {
  std::map<int, StreamSummary> streams;
  while (boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket()) {
    StreamSummary& s = streams[packet->GetStreamIndex()];
    ++s.count;
    s.type = packet->GetMediaType();
    if (packet->GetPTS() != AV_NOPTS_VALUE) {
      if (s.firstPts == AV_NOPTS_VALUE) s.firstPts = packet->GetPTS();
      s.lastPts = packet->GetPTS();
    }
  }
  return streams;
}

TEST(PacketReading, EndOfInputStaysTheEnd) {
  auto parser = vztest::Open(Fixture("audio.m4a"));
  ReadAll(*parser);
  EXPECT_FALSE(parser->ReadPacket());
  EXPECT_FALSE(parser->ReadPacket());
}

TEST(PacketReading, PacketsCarryTheirMediaType) {
  auto parser = vztest::Open(Fixture("sub.mkv"));
  const auto streams = ReadAll(*parser);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams.at(0).type, MEDIA_TYPE_VIDEO);
  EXPECT_EQ(streams.at(1).type, MEDIA_TYPE_AUDIO);
  EXPECT_EQ(streams.at(2).type, MEDIA_TYPE_SUBTITLE_TEXT);
}

TEST(PacketReading, DvdSubtitlePacketsAreBitmaps) {
  VZ_REQUIRE_FIXTURE("dvdsub.mpg");
  auto parser = vztest::Open(Fixture("dvdsub.mpg"));
  int bitmaps = 0;
  while (auto packet = parser->ReadPacket()) bitmaps += packet->GetMediaType() == MEDIA_TYPE_SUBTITLE_BITMAP;
  EXPECT_GT(bitmaps, 0);
}

class ShiftedStart : public ::testing::TestWithParam<const char*> {};

TEST_P(ShiftedStart, TimeLineStartsAtZero) {
  VZ_REQUIRE_FIXTURE(GetParam());
  auto parser = vztest::Open(Fixture(GetParam()));
  const auto streams = ReadAll(*parser);
  for (const auto& [index, s] : streams) {
    EXPECT_GE(s.firstPts, 0) << "stream " << index;
    EXPECT_LT(s.firstPts, 100000) << "stream " << index;
    EXPECT_LT(s.lastPts, 2200000) << "stream " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShiftedStart, ::testing::Values("offset10.mkv", "offset10.ts"));

// How many packets ffprobe reads from the start of `file`; -1 when it cannot run.
int FfprobePacketCount(const std::string& file) {
  const std::string command =
      "ffprobe -v error -show_entries packet=stream_index -of compact '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) count += std::strncmp(line, "packet|", 7) == 0;
  return pclose(pipe) == 0 ? count : -1;
}

class EveryPacket : public ::testing::TestWithParam<const char*> {};

// Opening reads ahead and goes back; whatever lies before the main stream's
// start (Opus and AAC priming with negative times, a first MP3 frame) is still
// handed out, exactly once.
TEST_P(EveryPacket, IsHandedOutOnceAsFfprobeReadsThem) {
  VZ_REQUIRE_FIXTURE(GetParam());
  const std::string file = Fixture(GetParam());
  const int expected = FfprobePacketCount(file);
  if (expected < 0) GTEST_SKIP() << "ffprobe did not run";
  auto parser = vztest::Open(file);
  int count = 0;
  while (parser->ReadPacket()) ++count;
  // One packet too few is a lost start; too many, a start handed out again.
  EXPECT_EQ(count, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, EveryPacket,
                         ::testing::Values("av.webm", "av.mp4", "audio.m4a", "av.flv", "sub.mkv", "av.ts", "av.avi",
                                           "adts.aac", "mp3.wav", "tags.opus", "tags.ogg", "cover.mp3", "restart.vob",
                                           "offset10.mp4", "short_aac.mp4", "h264.flv", "timecode10.mov", "cover.m4a",
                                           "dvd_target.vob", "hdv.m2t", "broadcast.ts", "ps_b.vob", "dvdsub.mpg"));

struct FirstOfStream {
  int64_t pos = -1;
  int size = 0;
  bool key = false;
};

// The first packet of each stream as ffprobe reads `file` from its start; empty when it cannot run.
std::map<int, FirstOfStream> FfprobeFirstPackets(const std::string& file) {
  const std::string command =
      "ffprobe -v error -show_entries packet=stream_index,pos,size,flags -of csv=p=0 '" + file + "' 2>/dev/null";
  std::map<int, FirstOfStream> first;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return first;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    int stream = -1, size = 0;
    long long pos = -1;
    char flags[16] = {};
    // stream_index,size,pos,flags: ffprobe prints the entries in its own order.
    if (std::sscanf(line, "%d,%d,%lld,%15[^,\n]", &stream, &size, &pos, flags) != 4) continue;
    if (!first.count(stream)) first[stream] = {pos, size, flags[0] == 'K'};
  }
  if (pclose(pipe) != 0) first.clear();
  return first;
}

class FirstPackets : public ::testing::TestWithParam<const char*> {};

// A program or transport stream hands out a small audio packet before the large
// video packet that started earlier is complete: going back to the audio
// packet's byte after opening would cut the first picture (no time, no key flag).
TEST_P(FirstPackets, AreWholeAsTheContainerHoldsThem) {
  VZ_REQUIRE_FIXTURE(GetParam());
  const std::string file = Fixture(GetParam());
  const std::map<int, FirstOfStream> expected = FfprobeFirstPackets(file);
  if (expected.empty()) GTEST_SKIP() << "ffprobe did not run";
  auto parser = vztest::Open(file);
  std::map<int, FirstOfStream> got;
  std::map<int, bool> timed;
  while (boost::intrusive_ptr<IDataPacket> packet = parser->ReadPacket()) {
    if (got.count(packet->GetStreamIndex())) continue;
    got[packet->GetStreamIndex()] = {packet->GetPosition(), packet->GetSize(), packet->IsKeyFrame()};
    timed[packet->GetStreamIndex()] = packet->GetPTS() != AV_NOPTS_VALUE;
    if (got.size() == expected.size()) break;
  }
  for (const auto& [stream, first] : expected) {
    ASSERT_TRUE(got.count(stream)) << "stream " << stream;
    EXPECT_EQ(first.pos, got[stream].pos) << "stream " << stream;
    EXPECT_EQ(first.size, got[stream].size) << "stream " << stream;
    EXPECT_EQ(first.key, got[stream].key) << "stream " << stream;
    EXPECT_TRUE(timed[stream]) << "stream " << stream;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FirstPackets,
                         ::testing::Values("dvd_target.vob", "hdv.m2t", "broadcast.ts", "ps_b.vob", "dvdsub.mpg",
                                           "av.ts", "offset10.ts", "two_programs.ts", "av.mp4", "av.webm", "cover.m4a",
                                           "short_aac.mp4", "av.flv"));

// Opens through the parser's own Open, so the test can then hide streams from it.
TEST(PacketReading, StreamsUnknownToTheParserAreDropped) {
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(Fixture("av.mp4")));
  parser->core.streamCount = 1;  // as if stream 1 had appeared after probing
  parser->Seek(0, 0);
  const auto streams = ReadAll(*parser);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams.begin()->first, 0);
  EXPECT_EQ(streams.begin()->second.count, 50);
}

// The first presentation time libavformat reads of `stream` in `file`, in its time base.
int64_t FirstDemuxedPts(const std::string& file, int stream, AVRational* timeBase) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return AV_NOPTS_VALUE;
  int64_t pts = AV_NOPTS_VALUE;
  AVPacket* packet = av_packet_alloc();
  while (pts == AV_NOPTS_VALUE && av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == stream) pts = packet->pts;
    av_packet_unref(packet);
  }
  *timeBase = context->streams[stream]->time_base;
  av_packet_free(&packet);
  avformat_close_input(&context);
  return pts;
}

// asf_late.wmv's header tells no duration, so libavformat leaves the start of its
// third stream unknown: neither probing nor the first thousand packets reach it.
// Opening places that stream at the ASF preroll of 8000 ticks (ms), so its packets
// come 8 s before their demuxed times; the streams that showed keep theirs.
TEST(PacketReading, AsfStreamUnseenWhileProbingStartsAtThePreroll) {
  VZ_REQUIRE_FIXTURE("asf_late.wmv");
  const std::string file = Fixture("asf_late.wmv");
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(file));
  const AVFormatContext* context = parser->core.Context();
  ASSERT_EQ(context->nb_streams, 3u);
  EXPECT_EQ(context->streams[2]->start_time, 8000);
  EXPECT_NE(context->streams[1]->start_time, 8000);

  AVRational lateBase, earlyBase;
  const int64_t late = FirstDemuxedPts(file, 2, &lateBase);
  const int64_t early = FirstDemuxedPts(file, 1, &earlyBase);
  ASSERT_NE(late, AV_NOPTS_VALUE);
  ASSERT_NE(early, AV_NOPTS_VALUE);
  const auto streams = ReadAll(*parser);
  EXPECT_EQ(streams.at(2).firstPts, av_rescale_q(late - 8000, lateBase, AV_TIME_BASE_Q));
  EXPECT_EQ(streams.at(1).firstPts, av_rescale_q(early, earlyBase, AV_TIME_BASE_Q));
}

}  // namespace
