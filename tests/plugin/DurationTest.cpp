// Duration judgement and bit-rate recovery, on contexts built to show each rule.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace Talvek;

// That is 24 × 3600 × 1,000,000 µs, the longest container duration the cases below expect to be
// kept.
constexpr int64_t kDayUs = 86400000000;

// Builds a context by hand so that a rule can be tested without a media file. Add every stream
// first and call Parser() last, and only once: it hands the raw context to the parser, which frees
// it from then on, and it takes the stream count at that moment.
struct Built {
  boost::intrusive_ptr<vztest::ParserWithContext> parser{new vztest::ParserWithContext};
  AVFormatContext* context = avformat_alloc_context();
  explicit Built(const char* demuxer = "matroska", const char* url = "x.mkv") {
    context->iformat = av_find_input_format(demuxer);
    // The url must come from FFmpeg's allocator, because avformat_free_context releases it
    // together with the context.
    context->url = av_strdup(url);
  }
  AVStream* Add(AVMediaType type, AVCodecID id, int64_t bitRate = 0) {
    AVStream* st = vztest::AddStream(context, type, id);
    st->codecpar->bit_rate = bitRate;
    // Replaces the 1/90000 base set by AddStream, so durations and start times in these tests are
    // plain milliseconds.
    st->time_base = AVRational{1, 1000};
    return st;
  }
  vztest::ParserWithContext& Parser(int64_t size) {
    parser->Install(context, context->nb_streams);
    parser->fakeSize = size;
    return *parser;
  }
};

// The expected 4,000,000 µs is the audio's 4500 ms less its 500 ms start. It beats the best
// video's 5000 ms, while the second video's 1000 ms would win if it were counted.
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

// The file size is given as 0, so a replaced duration can come only from the audio stream, not
// from size and bit rate.
TEST_P(CorrectedDuration, KeepsBelievableDurationsAndReplacesSuspectOnes) {
  Built b;
  b.Add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, 128000)->duration = GetParam().streamMs;
  b.context->duration = GetParam().containerUs;
  auto& parser = b.Parser(0);
  parser.CorrectDuration();
  EXPECT_EQ(parser.GetDuration(), GetParam().expectedUs);
}

// The first two cases pin the limit to the microsecond: a full day stays, and one more gives way
// to the stream's 2000 ms, or 2,000,000 µs. The last case shows that a believable 7 s is kept even
// though the stream says 2 s.
INSTANTIATE_TEST_SUITE_P(Rules, CorrectedDuration,
                         ::testing::Values(DurationCase{"ExactlyADayIsBelievable", kDayUs, 2000, kDayUs},
                                           DurationCase{"LongerIsReplacedByTheStream", kDayUs + 1, 2000, 2000000},
                                           DurationCase{"NegativeIsReplaced", -5, 3000, 3000000},
                                           DurationCase{"ZeroIsReplaced", 0, 1500, 1500000},
                                           DurationCase{"PlausibleIsKept", 7000000, 2000, 7000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The container's 1 s lies within the range the rules above would keep, so this passes only if the
// estimate takes precedence for such a file: 80,000,000 bits over 3,000,000 + 1,000,000 bit/s
// gives 20 s.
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

// The data stream has no known rate either, yet must stay at 0: it neither receives a share nor
// reduces the others'.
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

// The total is size × 8 / duration. In the first case that is 8,000,000 bit/s: audio takes 256,000
// and video the remaining 7,744,000. In the second it is only 80,000, less than the audio figure,
// so each gets half. In the third the known 6,000,000 is taken off and audio gets all of the
// remaining 2,000,000, with no cap at 256,000. Without a duration there is no total, and fixed
// defaults apply.
INSTANTIATE_TEST_SUITE_P(
    Files, RecoveredBitrates,
    ::testing::Values(BitrateCase{"AudioFirstThenVideo", 10000000, 10000000, 0, 256000, 7744000},
                      BitrateCase{"SmallShareSplitsEvenly", 100000, 10000000, 0, 40000, 40000},
                      BitrateCase{"KnownRateIsSubtracted", 10000000, 10000000, 6000000, 2000000, 6000000},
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

// Only a positive length is required, since a single frame has no following time stamp to measure
// against.
TEST(ScannedDuration, OneFrameGifLastsOneFrame) {
  VZ_REQUIRE_FIXTURE("gif1.gif");
  auto parser = vztest::Open(vztest::Fixture("gif1.gif"));
  EXPECT_GT(parser->GetDuration(), 0);
}

}  // namespace
