// Duration judgement and bit-rate recovery, on contexts built to show each rule.
#include <gtest/gtest.h>

#include "FFmpegCompat.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;

constexpr int64_t kDayUs = 86400000000;

struct Built {
  boost::intrusive_ptr<vztest::ParserWithContext> parser{new vztest::ParserWithContext};
  AVFormatContext* context = avformat_alloc_context();
  explicit Built(const char* demuxer = "matroska", const char* url = "x.mkv") {
    context->iformat = av_find_input_format(demuxer);
    context->url = av_strdup(url);
  }
  AVStream* Add(AVMediaType type, AVCodecID id, int64_t bitRate = 0) {
    AVStream* st = vztest::AddStream(context, type, id);
    st->codecpar->bit_rate = bitRate;
    st->time_base = AVRational{1, 1000};
    return st;
  }
  vztest::ParserWithContext& Parser(int64_t size) {
    parser->Install(context, context->nb_streams);
    parser->fakeSize = size;
    return *parser;
  }
};

TEST(ShortestStreamDuration, CountsOnlyTheBestVideoAndEveryOtherStream) {
  Built b;
  AVStream* video = b.Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  video->codecpar->width = 64, video->codecpar->height = 48;
  video->duration = 5000;
  AVStream* second = b.Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  second->duration = 1000;  // not the best video stream: ignored
  AVStream* audio = b.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  audio->duration = 4500, audio->start_time = 500;
  EXPECT_EQ(b.Parser(0).GetShortestStreamDuration(), 4000000);
}

struct DurationCase {
  const char* name;
  int64_t containerUs;
  int64_t streamMs;  // the one audio stream's duration, AV_NOPTS_VALUE for none
  int64_t expectedUs;
};

class CorrectedDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(CorrectedDuration, KeepsBelievableDurationsAndReplacesSuspectOnes) {
  Built b;
  b.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 128000)->duration = GetParam().streamMs;
  b.context->duration = GetParam().containerUs;
  auto& parser = b.Parser(0);
  parser.CorrectDuration();
  EXPECT_EQ(parser.GetDuration(), GetParam().expectedUs);
}

INSTANTIATE_TEST_SUITE_P(Rules, CorrectedDuration,
                         ::testing::Values(DurationCase{"ExactlyADayIsBelievable", kDayUs, 2000, kDayUs},
                                           DurationCase{"LongerIsReplacedByTheStream", kDayUs + 1, 2000, 2000000},
                                           DurationCase{"NegativeIsReplaced", -5, 3000, 3000000},
                                           DurationCase{"ZeroIsReplaced", 0, 1500, 1500000},
                                           DurationCase{"PlausibleIsKept", 7000000, 2000, 7000000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorrectedDuration, RecorderProgramStreamTakesTheBitRateEstimate) {
  Built b("mpeg", "/media/CLIP.VOB");
  b.Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, 3000000);
  b.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, 1000000);
  b.context->duration = 1000000;
  auto& parser = b.Parser(10000000);
  parser.CorrectDuration();
  EXPECT_EQ(parser.GetDuration(), 20000000);  // 10 MB at 4 Mbit/s
}

struct BitrateCase {
  const char* name;
  int64_t size;
  int64_t durationUs;
  int64_t knownVideoRate;  // 0: unknown
  int64_t expectedAudio, expectedVideo;
};

class RecoveredBitrates : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(RecoveredBitrates, ShareWhatTheFileSizeLeaves) {
  const BitrateCase& c = GetParam();
  Built b;
  AVStream* audio = b.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  AVStream* video = b.Add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, c.knownVideoRate);
  AVStream* data = b.Add(AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA);
  b.context->duration = c.durationUs;
  b.Parser(c.size).RecoverBitrates();
  EXPECT_EQ(audio->codecpar->bit_rate, c.expectedAudio);
  EXPECT_EQ(video->codecpar->bit_rate, c.expectedVideo);
  EXPECT_EQ(data->codecpar->bit_rate, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RecoveredBitrates,
                         ::testing::Values(BitrateCase{"AudioFirstThenVideo", 10000000, 10000000, 0, 256000, 7744000},
                                           BitrateCase{"SmallShareSplitsEvenly", 100000, 10000000, 0, 40000, 40000},
                                           BitrateCase{"KnownRateIsSubtracted", 10000000, 10000000, 6000000, 2000000,
                                                       6000000},
                                           BitrateCase{"UnknownDurationUsesDefaults", 10000000, 0, 0, 256000, 4000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files whose container duration is never trusted end up with what the scan measures.
class ScannedDuration : public ::testing::TestWithParam<const char*> {};

TEST_P(ScannedDuration, MeasuresFromThePackets) {
  VZ_REQUIRE_FIXTURE(GetParam());
  auto parser = vztest::Open(vztest::Fixture(GetParam()));
  EXPECT_NEAR(parser->GetDuration(), 2000000, 150000);
}

INSTANTIATE_TEST_SUITE_P(Files, ScannedDuration, ::testing::Values("adts.aac", "mp3.wav"));

// What a user of each file expects to see as its length.
struct FileDurationCase {
  const char* name;
  const char* file;
  int64_t expectedUs;
  int64_t toleranceUs;
};

class FileDuration : public ::testing::TestWithParam<FileDurationCase> {};

TEST_P(FileDuration, IsTheLengthOfTheMainContent) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  auto parser = vztest::Open(vztest::Fixture(GetParam().file));
  EXPECT_NEAR(parser->GetDuration(), GetParam().expectedUs, GetParam().toleranceUs);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileDuration,
    ::testing::Values(FileDurationCase{"ShortAudioBesideLongVideo", "short_aac.mp4", 10000000, 100000},
                      FileDurationCase{"QuickTimeStartingAt10s", "offset10.mp4", 4000000, 100000},
                      FileDurationCase{"MatroskaStartingAt10s", "offset10.mkv", 2000000, 100000},
                      FileDurationCase{"ProgramStreamWhoseFirstAudioEndsEarly", "two_audio.vob", 10000000, 200000},
                      FileDurationCase{"LongProgramStreamWhoseFirstAudioEndsEarly", "long_two_audio.vob", 42000000,
                                       300000},
                      FileDurationCase{"VobPaddedWithZeros", "padded.vob", 3900000, 200000},
                      FileDurationCase{"ProgramStreamPaddedWithZeros", "padded.mpg", 3900000, 200000},
                      FileDurationCase{"PcmUnderASecond", "short.wav", 500000, 20000},
                      // Digital silence is zeros: the header's data size says they are content.
                      FileDurationCase{"WavEndingInSilence", "silent_tail.wav", 20000000, 20000},
                      FileDurationCase{"AiffEndingInSilence", "silent_tail.aiff", 20000000, 20000},
                      FileDurationCase{"CafEndingInSilence", "silent_tail.caf", 20000000, 20000},
                      FileDurationCase{"Wave64EndingInSilence", "silent_tail.w64", 20000000, 20000},
                      // 5 GB of 48 kHz stereo 16-bit sample data, most of it silence.
                      FileDurationCase{"Rf64OfFiveGigabytes", "rf64_5g.wav", 26041666667, 20000},
                      // No time stamps at all: the frames' durations add up.
                      FileDurationCase{"RawH264", "raw.h264", 2000000, 100000},
                      FileDurationCase{"RawMpeg2VideoWithDecodingTimesOnly", "raw.m2v", 3000000, 100000},
                      FileDurationCase{"VariableBitRateMp3WithoutFrameCount", "vbr_noxing.mp3", 20000000, 200000}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero padding costs no reading and counts for no bit rate.
TEST(ZeroPadding, IsNeitherReadNorCounted) {
  for (const char* file : {"padded.mpg", "padded.vob"}) {
    VZ_REQUIRE_FIXTURE(file);
    boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
    parser->Open(FileDataInput::Create(vztest::Fixture(file)));
    AVIOContext* io = parser->core.Context()->pb;
    EXPECT_LT(io->bytes_read, 16 * 1024 * 1024) << file;
    EXPECT_GE(parser->GetFileSize(), int64_t{1} << 30) << file;  // the size stays the file's
    for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
      if (parser->GetStreamType(i) == MEDIA_TYPE_VIDEO) {
        EXPECT_LT(parser->GetStreamFormat(i)->GetBitrate(), 2000000) << file;
      }
    }
    // Reading to the end stops where the content does.
    int packets = 0;
    while (parser->ReadPacket()) ++packets;
    EXPECT_GT(packets, 100) << file;
    EXPECT_LT(io->bytes_read, 64 * 1024 * 1024) << file;
  }
}

// An unfinished download: an ISO file followed by zeros, whose demuxer skips
// them as one box while reading the header. Every stream is known as in the
// file without the zeros, its picture size and pixel format included.
TEST(ZeroPadding, IsoFilesKeepEveryStreamTheyHave) {
  const std::pair<const char*, const char*> cases[] = {
      {"padded.mp4", "av.mp4"}, {"padded_faststart.mp4", "faststart.mp4"}, {"padded.mov", "data.mov"}};
  for (const auto& [padded, source] : cases) {
    VZ_REQUIRE_FIXTURE(padded);
    VZ_REQUIRE_FIXTURE(source);
    boost::intrusive_ptr<vztest::ParserWithContext> expected(new vztest::ParserWithContext);
    boost::intrusive_ptr<vztest::ParserWithContext> actual(new vztest::ParserWithContext);
    expected->Open(FileDataInput::Create(vztest::Fixture(source)));
    actual->Open(FileDataInput::Create(vztest::Fixture(padded)));
    ASSERT_EQ(actual->GetStreamCount(), expected->GetStreamCount()) << padded;
    EXPECT_EQ(actual->GetMainStream(), expected->GetMainStream()) << padded;
    EXPECT_NEAR(actual->GetDuration(), expected->GetDuration(), 100000) << padded;
    for (unsigned i = 0; i < actual->GetStreamCount(); ++i) {
      const AVCodecParameters* want = expected->core.Context()->streams[i]->codecpar;
      const AVCodecParameters* got = actual->core.Context()->streams[i]->codecpar;
      EXPECT_EQ(actual->GetStreamType(i), expected->GetStreamType(i)) << padded << " stream " << i;
      EXPECT_EQ(got->codec_id, want->codec_id) << padded << " stream " << i;
      EXPECT_EQ(got->width, want->width) << padded << " stream " << i;
      EXPECT_EQ(got->height, want->height) << padded << " stream " << i;
      EXPECT_EQ(got->format, want->format) << padded << " stream " << i;
    }
  }
}

// A file of nothing but zeros is no media, and demuxers must not hunt through
// all of it for a frame: it fails as a file without a duration, having read
// little of it.
TEST(ZeroPadding, AFileOfZerosFailsWithoutReadingIt) {
  VZ_REQUIRE_FIXTURE("zeros.mp3");
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  const vztest::Failure f = vztest::Capture([&] { parser->Open(FileDataInput::Create(vztest::Fixture("zeros.mp3"))); });
  EXPECT_TRUE(f.thrown);
  EXPECT_EQ(f.type, "ParserException");
  if (AVFormatContext* context = parser->core.Context()) {
    ASSERT_TRUE(context->pb);
    EXPECT_LT(context->pb->bytes_read, 16 * 1024 * 1024);
  }
}

// With nothing left to read, the scan finds no time stamp; a short file keeps
// its container's length instead of losing it.
TEST(ScannedDuration, FindingNothingKeepsTheContainersLength) {
  VZ_REQUIRE_FIXTURE("short.wav");
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Open(FileDataInput::Create(vztest::Fixture("short.wav")));
  while (parser->ReadPacket()) {
  }
  parser->core.Context()->duration = 480000;
  parser->CorrectDuration();
  EXPECT_EQ(parser->GetDuration(), 480000);
}

struct PacketDurationCase {
  int64_t stored;
  int64_t meant;
};

// libavformat 59's Ogg demuxer stores a negative duration as an unsigned 32-bit number.
TEST(PacketDuration, ReadsUnsigned32BitValuesAsTheSignedOnesTheyAre) {
  for (const PacketDurationCase& c : {PacketDurationCase{4294967288, -8}, PacketDurationCase{4294967295, -1},
                                      PacketDurationCase{1024, 1024}, PacketDurationCase{2147483647, 2147483647},
                                      PacketDurationCase{-5, -5}, PacketDurationCase{4294967296, 4294967296}}) {
    Proc::Compat::PacketPtr packet = Proc::Compat::NewPacket();
    packet->duration = c.stored;
    EXPECT_EQ(Proc::Compat::PacketDuration(packet.get()), c.meant) << c.stored;
  }
}

TEST(ScannedDuration, OneFrameGifLastsOneFrame) {
  VZ_REQUIRE_FIXTURE("gif1.gif");
  auto parser = vztest::Open(vztest::Fixture("gif1.gif"));
  EXPECT_GT(parser->GetDuration(), 0);
}

}  // namespace
