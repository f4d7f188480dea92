/*
 * Checks the helpers between FFmpeg and the host: text search, time and sample format conversion,
 * packet copies, audio bit rate, pixel aspect, codec and error names, and metadata. Most are
 * tables of inputs and results run through parameterised tests, and the FFmpeg objects they need
 * are held by owning pointers that free them when the test ends. Many rows sit on limits, such as
 * null text, invalid time bases, negative ratios and bit rates too large for an int.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "FFWrapper/FFWrapper.h"
#include "Services/FFmpegOwners.h"

namespace {

using namespace Talvek;

struct SearchCase {
  const char* haystack;
  const char* needle;
  int offset;  // -1: not found
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  // Some cases hold null, from which a std::string must not be built, so null is printed as a
  // word.
  const auto quoted = [](const char* s) { return s ? '"' + std::string(s) + '"' : std::string("null"); };
  *os << quoted(c.needle) << " in " << quoted(c.haystack);
}

class StristrTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(StristrTest, FindsIgnoringAsciiCase) {
  const auto& c = GetParam();
  const char* found = stristr(c.haystack, c.needle);
  if (c.offset < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    // The result must point into the haystack itself, so its distance from the start is the
    // offset.
    EXPECT_EQ(found - c.haystack, c.offset);
  }
}

// "AAB" in "aaab" needs a proper restart: at 0 two letters match and the third doesn't, and the
// match begins at 1, inside the part already compared. An empty needle is found at 0 even in empty
// text; null on either side finds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, StristrTest,
                         ::testing::Values(SearchCase{"Hello World", "world", 6}, SearchCase{"Hello World", "HELLO", 0},
                                           SearchCase{"aaab", "AAB", 1}, SearchCase{"abc", "", 0},
                                           SearchCase{"", "", 0}, SearchCase{"abc", "abcd", -1},
                                           SearchCase{"ab", "b", 1}, SearchCase{"abc", "x", -1},
                                           SearchCase{"", "a", -1}, SearchCase{nullptr, "a", -1},
                                           SearchCase{"abc", nullptr, -1}, SearchCase{"Codec: H264", "h264", 7}));

TEST(FFWrapperTest, StristrOnWritableTextPointsIntoIt) {
  // An array and not a pointer to a literal, because the test writes through the result. Given
  // writable text, stristr returns a writable pointer.
  char text[] = "Title: Intro";
  char* found = stristr(text, "INTRO");
  ASSERT_EQ(found, text + 7);
  *found = 'X';
  EXPECT_STREQ(text, "Title: Xntro");
}

struct TimeCase {
  int64_t time;
  AVRational timeBase;
  int64_t micros;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.time << " at " << c.timeBase.num << "/" << c.timeBase.den;
}

class StreamToGlobalTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(StreamToGlobalTest, ConvertsToMicroseconds) {
  const auto& c = GetParam();
  EXPECT_EQ(stream_to_global(c.time, c.timeBase), c.micros);
}

// Results are rounded to the nearest microsecond: 1001/30000 s is 33366.67, hence 33367, and
// -3003/90000 s gives -33367. An unset time stays unset, and a time base with a zero or negative
// term gives AV_NOPTS_VALUE instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Times, StreamToGlobalTest,
                         ::testing::Values(TimeCase{AV_NOPTS_VALUE, {1, 90000}, AV_NOPTS_VALUE},
                                           TimeCase{90000, {1, 90000}, 1000000}, TimeCase{-3003, {1, 90000}, -33367},
                                           TimeCase{1001, {1, 30000}, 33367}, TimeCase{40, {1, 1000}, 40000},
                                           TimeCase{0, {1, 48000}, 0}, TimeCase{5, {0, 1}, AV_NOPTS_VALUE},
                                           TimeCase{5, {1, 0}, AV_NOPTS_VALUE}, TimeCase{5, {-1, 25}, AV_NOPTS_VALUE}));

TEST(FFWrapperTest, CopyPacketSharesTheBufferAndOutlivesTheSource) {
  Proc::Services::PacketPtr source(av_packet_alloc());
  ASSERT_EQ(av_new_packet(source.get(), 64), 0);
  std::memset(source->data, 0xAB, 64);
  source->pts = 1234;
  source->stream_index = 2;
  Proc::Services::PacketPtr copy(CopyPacket(source.get()));
  ASSERT_TRUE(copy);
  // The same address: the copy takes a reference to the buffer and duplicates no data.
  EXPECT_EQ(copy->data, source->data);
  EXPECT_EQ(copy->pts, 1234);
  EXPECT_EQ(copy->stream_index, 2);
  // With the source gone the copy holds the only reference, and the last byte must still be
  // readable.
  source.reset();
  ASSERT_NE(copy->buf, nullptr);
  EXPECT_EQ(av_buffer_get_ref_count(copy->buf), 1);
  EXPECT_EQ(copy->data[63], 0xAB);
  EXPECT_EQ(CopyPacket(nullptr), nullptr);
}

struct AudioCase {
  const char* name;
  AVCodecID codec;
  int64_t bitRate;
  int sampleRate, channels;
  int expected;
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AudioBitrateTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioBitrateTest, UsesTheStreamRateOrWorksOutPcm) {
  const auto& c = GetParam();
  Proc::Services::ParametersPtr par(avcodec_parameters_alloc());
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = c.codec;
  par->bit_rate = c.bitRate;
  par->sample_rate = c.sampleRate;
  av_channel_layout_default(&par->ch_layout, c.channels);
  EXPECT_EQ(GetAudioBitrate(par.get()), c.expected);
}

// A given rate wins. PCM without one is worked out as rate x bits x channels: 48000 x 16 x 2 =
// 1536000 and 96000 x 24 x 6 = 13824000. 768000 x 64 x 64 = 3145728000 doesn't fit an int and is
// held at INT_MAX, as is a given rate of 2^40. Compressed audio without a rate gives 0.
INSTANTIATE_TEST_SUITE_P(Streams, AudioBitrateTest,
                         ::testing::Values(AudioCase{"Given", AV_CODEC_ID_AAC, 128000, 48000, 2, 128000},
                                           AudioCase{"Huge", AV_CODEC_ID_FLAC, 1LL << 40, 48000, 2, INT_MAX},
                                           AudioCase{"CompressedWithout", AV_CODEC_ID_AAC, 0, 48000, 2, 0},
                                           AudioCase{"Pcm16Stereo", AV_CODEC_ID_PCM_S16LE, 0, 48000, 2, 1536000},
                                           AudioCase{"Pcm24Surround", AV_CODEC_ID_PCM_S24BE, 0, 96000, 6, 13824000},
                                           AudioCase{"PcmOverflow", AV_CODEC_ID_PCM_F64LE, 0, 768000, 64, INT_MAX}));

struct AspectCase {
  AVRational stream, codec;
  int64_t num, den;
};

void PrintTo(const AspectCase& c, std::ostream* os) {
  *os << "stream " << c.stream.num << ":" << c.stream.den << " codec " << c.codec.num << ":" << c.codec.den;
}

class StreamAspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(StreamAspectTest, PrefersTheStreamThenTheCodec) {
  const auto& c = GetParam();
  Proc::Services::FormatContextPtr context(avformat_alloc_context());
  // The context owns the stream and frees it, so the stream must not be used after the context is
  // gone.
  AVStream* stream = avformat_new_stream(context.get(), nullptr);
  ASSERT_NE(stream, nullptr);
  stream->sample_aspect_ratio = c.stream;
  stream->codecpar->sample_aspect_ratio = c.codec;
  // Preset to a value no case expects, so outputs left unwritten are noticed.
  int64_t num = -1, den = -1;
  GetStreamAspect(stream, num, den);
  EXPECT_EQ(num, c.num);
  EXPECT_EQ(den, c.den);
}

// A ratio counts only if both terms are positive. 0:1 and 1:0 on the stream pass the choice to the
// codec, and if that is no good either the result is square, 1:1. In the last row each ratio has
// one negative term, so both are refused.
INSTANTIATE_TEST_SUITE_P(Ratios, StreamAspectTest,
                         ::testing::Values(AspectCase{{16, 11}, {4, 3}, 16, 11}, AspectCase{{0, 1}, {4, 3}, 4, 3},
                                           AspectCase{{1, 0}, {12, 11}, 12, 11}, AspectCase{{0, 1}, {0, 1}, 1, 1},
                                           AspectCase{{-4, 3}, {4, -3}, 1, 1}));

TEST(FFWrapperTest, SubtitleKindAndCodecNames) {
  EXPECT_TRUE(IsTextSubtitle(AV_CODEC_ID_SUBRIP));
  EXPECT_TRUE(IsTextSubtitle(AV_CODEC_ID_ASS));
  EXPECT_FALSE(IsTextSubtitle(AV_CODEC_ID_DVD_SUBTITLE));
  EXPECT_FALSE(IsTextSubtitle(AV_CODEC_ID_NONE));

  Proc::Services::ParametersPtr par(avcodec_parameters_alloc());
  par->codec_id = AV_CODEC_ID_H264;
  // Searched for and not compared whole, since the name may hold more than the short form.
  EXPECT_NE(GetCodecName(par.get()).find("H.264"), std::string::npos) << GetCodecName(par.get());
  EXPECT_FALSE(GetErrorDescriptionFFMPEG(AVERROR_EOF).empty());
  EXPECT_NE(GetErrorDescriptionFFMPEG(AVERROR_EOF), GetErrorDescriptionFFMPEG(AVERROR(EINVAL)));
}

TEST(FFWrapperTest, PutMetadataReplacesAValue) {
  // Starts as null: the first PutMetadata creates the dictionary, which is why its address is
  // passed.
  AVDictionary* dictionary = nullptr;
  PutMetadata(&dictionary, "title", "one");
  PutMetadata(&dictionary, "title", "two");
  const AVDictionaryEntry* entry = av_dict_get(dictionary, "title", nullptr, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->value, "two");
  // A count of 1 shows that the second value replaced the first and wasn't added beside it under
  // the same key.
  EXPECT_EQ(av_dict_count(dictionary), 1);
  av_dict_free(&dictionary);
}

struct SampleCase {
  AVSampleFormat ffmpeg;
  SampleFormats host;
};

void PrintTo(const SampleCase& c, std::ostream* os) {
  // FFmpeg has no name for AV_SAMPLE_FMT_NONE or for a value past the last format and returns
  // null, which must not be streamed.
  const char* name = av_get_sample_fmt_name(c.ffmpeg);
  *os << (name ? name : "none");
}

class SampleFormatTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleFormatTest, MapsEachFormat) {
  EXPECT_EQ(Proc::SampleFormatTalvekFromFFMPEG(GetParam().ffmpeg), GetParam().host);
}

// AV_SAMPLE_FMT_NB is the number of formats and so lies just past the last real one. It stands for
// a value the mapping doesn't know, which must give SAMPLE_FORMAT_NONE. Packed and planar forms
// map separately: U8 and U8P are different host formats.
INSTANTIATE_TEST_SUITE_P(Formats, SampleFormatTest,
                         ::testing::Values(SampleCase{AV_SAMPLE_FMT_U8, SAMPLE_FORMAT_U8},
                                           SampleCase{AV_SAMPLE_FMT_S16, SAMPLE_FORMAT_S16},
                                           SampleCase{AV_SAMPLE_FMT_FLT, SAMPLE_FORMAT_FLT},
                                           SampleCase{AV_SAMPLE_FMT_U8P, SAMPLE_FORMAT_U8P},
                                           SampleCase{AV_SAMPLE_FMT_FLTP, SAMPLE_FORMAT_FLTP},
                                           SampleCase{AV_SAMPLE_FMT_DBLP, SAMPLE_FORMAT_DBLP},
                                           SampleCase{AV_SAMPLE_FMT_S64, SAMPLE_FORMAT_S64},
                                           SampleCase{AV_SAMPLE_FMT_S64P, SAMPLE_FORMAT_S64P},
                                           SampleCase{AV_SAMPLE_FMT_NONE, SAMPLE_FORMAT_NONE},
                                           SampleCase{AV_SAMPLE_FMT_NB, SAMPLE_FORMAT_NONE}));

}  // namespace
