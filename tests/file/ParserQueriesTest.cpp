// What an opened parser answers: stream types, the main stream, sizes, its
// source, and what it leaves behind when released.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "FormatContext.h"
#include "TestSupport.h"
#include "file/ParserFF.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

// Checks what an opened parser answers about its input, from two kinds of source. Some tests open
// fixture files through vztest::Open and compare stream types, main stream, duration, size and
// source name with known values. Others build an AVFormatContext by hand and either install it in
// a ParserWithContext or pass it straight to InputSize, which reaches cases no ordinary file
// gives. The last tests point TMPDIR at a scratch directory before opening and count its entries
// while the parser lives and, for a converted input, after its release.
struct StreamTypeCase {
  const char* file;
  std::vector<MediaType> types;
  int mainStream;
};

class StreamTypes : public ::testing::TestWithParam<StreamTypeCase> {};

TEST_P(StreamTypes, ClassifiesEveryStreamAndPicksTheMain) {
  const StreamTypeCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  auto parser = vztest::Open(Fixture(c.file));
  // The loop below runs over the expected list, so a wrong count has to end the test here.
  ASSERT_EQ(parser->GetStreamCount(), c.types.size());
  for (unsigned i = 0; i < c.types.size(); ++i) EXPECT_EQ(parser->GetStreamType(i), c.types[i]) << "stream " << i;
  // The count itself is the first index out of range, 2 for av.mp4. It answers MEDIA_TYPE_OTHER,
  // the same as a data stream, so the type alone does not tell a missing stream from a data
  // stream.
  EXPECT_EQ(parser->GetStreamType(static_cast<unsigned>(c.types.size())), MEDIA_TYPE_OTHER);
  EXPECT_EQ(parser->GetMainStream(), c.mainStream);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamTypes,
    ::testing::Values(StreamTypeCase{"av.mp4", {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO}, 0},
                      StreamTypeCase{"sub.mkv", {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO, MEDIA_TYPE_SUBTITLE_TEXT}, 0},
                      StreamTypeCase{"audio_sub.mkv", {MEDIA_TYPE_AUDIO, MEDIA_TYPE_SUBTITLE_TEXT}, 0},
                      StreamTypeCase{"data.mov", {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO, MEDIA_TYPE_OTHER}, 0},
                      StreamTypeCase{"audio.m4a", {MEDIA_TYPE_AUDIO}, 0}));

TEST(StreamTypesPs, DvdBitmapSubtitleIsType3) {
  VZ_REQUIRE_FIXTURE("dvdsub.mpg");
  auto parser = vztest::Open(Fixture("dvdsub.mpg"));
  int bitmap = 0;
  // Each comparison adds 0 or 1, so the sum counts bitmap streams without assuming at which index
  // the demuxer puts the subtitle.
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i)
    bitmap += parser->GetStreamType(i) == MEDIA_TYPE_SUBTITLE_BITMAP;
  EXPECT_EQ(bitmap, 1);
}

// The one rule behind both a stream's type and its packets' type. A subtitle codec
// that declares neither text nor bitmap output (DVB teletext) counts as a bitmap,
// as its decoder draws pages by default; its packets used to come out as "other".
TEST(CodecMediaType, NamesStreamsAndPacketsAlike) {
  const struct {
    AVMediaType codecType;
    AVCodecID codec;
    MediaType expected;
  } cases[] = {{AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, MEDIA_TYPE_VIDEO},
               {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, MEDIA_TYPE_AUDIO},
               {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, MEDIA_TYPE_SUBTITLE_TEXT},
               {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, MEDIA_TYPE_SUBTITLE_BITMAP},
               {AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT, MEDIA_TYPE_SUBTITLE_BITMAP},
               {AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, MEDIA_TYPE_OTHER}};
  AVCodecParameters* codec = avcodec_parameters_alloc();
  ASSERT_NE(codec, nullptr);
  // One parameter block serves every row and only the type and the codec id are rewritten, so the
  // answer has to follow from those two fields alone.
  for (const auto& c : cases) {
    codec->codec_type = c.codecType;
    codec->codec_id = c.codec;
    EXPECT_EQ(Proc::MediaTypeOf(codec), c.expected) << avcodec_get_name(c.codec);
  }
  avcodec_parameters_free(&codec);
}

TEST(CodecMediaType, NoParametersIsOther) { EXPECT_EQ(Proc::MediaTypeOf(nullptr), MEDIA_TYPE_OTHER); }

TEST(MainStream, AudioWinsOverSubtitleWithoutVideo) {
  VZ_REQUIRE_FIXTURE("audio_sub.mkv");
  auto parser = vztest::Open(Fixture("audio_sub.mkv"));
  EXPECT_EQ(parser->GetStreamType(static_cast<unsigned>(parser->GetMainStream())), MEDIA_TYPE_AUDIO);
}

TEST(MainStream, NoStreamsIsMinusOneAndDataOnlyIsZero) {
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  // A context with a stream count of 0 still has no main stream, and the answer is -1 because 0
  // would be a valid index.
  parser->Install(avformat_alloc_context(), 0);
  EXPECT_EQ(parser->GetMainStream(), -1);

  AVFormatContext* data = avformat_alloc_context();
  vztest::AddStream(data, AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
  vztest::AddStream(data, AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
  boost::intrusive_ptr<vztest::ParserWithContext> dataParser(new vztest::ParserWithContext);
  // The count passed here has to match the two streams added above. With neither video, audio nor
  // subtitles to choose from, the main stream falls back to index 0.
  dataParser->Install(data, 2);
  EXPECT_EQ(dataParser->GetMainStream(), 0);
  EXPECT_EQ(dataParser->GetStreamType(1), MEDIA_TYPE_OTHER);
}

// A parser that was never given a context must answer each of these queries without failing. Its
// stream format is a null pointer here, whereas a parser with a context answers an index past the
// end with a plain description object.
TEST(Queries, WithoutContextEverythingIsZero) {
  boost::intrusive_ptr<Proc::ParserFF> parser(new Proc::ParserFF);
  EXPECT_EQ(parser->GetDuration(), 0);
  EXPECT_EQ(parser->GetFileSize(), 0);
  EXPECT_EQ(parser->GetStreamCount(), 0u);
  EXPECT_EQ(parser->GetStreamType(0), MEDIA_TYPE_OTHER);
  EXPECT_EQ(parser->GetMainStream(), -1);
  EXPECT_FALSE(parser->GetStreamFormat(0));
}

TEST(Queries, SourceInfoKeepsTheAdditionalParameters) {
  // The suffix is part of the string handed to Open but not of the file's name on disk, so the
  // parser has to split it off to open the file and still report the whole string as its source.
  const std::string path =
      Fixture("sub.srt") + Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS + "subtitle_encoding=UTF-8";
  auto parser = vztest::Open(path);
  const Core::Property source = parser->GetSourceInfo();
  EXPECT_EQ(source.GetName(), "Source");
  EXPECT_EQ(source.GetValue(), path);
}

TEST(Queries, DurationAndSizeOfAnOrdinaryFile) {
  auto parser = vztest::Open(Fixture("av.mp4"));
  // Durations are in microseconds: 2 s, give or take 0.1 s.
  EXPECT_NEAR(parser->GetDuration(), 2000000, 100000);
  EXPECT_EQ(parser->GetFileSize(), static_cast<int64_t>(boost::filesystem::file_size(Fixture("av.mp4"))));
}

// An IO context over a memory buffer that can read but neither seek nor tell its size.
struct MemoryReader {
  std::string bytes;
  // Never passes bytes.size(), because Read advances it by at most what is left; the subtraction
  // in Read therefore cannot wrap around.
  size_t at = 0;
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryReader*>(opaque);
    const size_t n = std::min(static_cast<size_t>(size), self->bytes.size() - self->at);
    // libavformat expects AVERROR_EOF at the end of the data, not a count of 0.
    if (n == 0) return AVERROR_EOF;
    memcpy(buffer, self->bytes.data() + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }
};

TEST(InputSizeQuery, UnseekableInputReportsItsPosition) {
  MemoryReader reader;
  reader.bytes.assign(100000, 'x');
  const int bufferSize = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
  // The 0 makes the context read-only, and the two null pointers are the write and seek callbacks.
  // Without a seek callback libavformat cannot find out the size.
  AVIOContext* io = avio_alloc_context(buffer, bufferSize, 0, &reader, &MemoryReader::Read, nullptr, nullptr);
  AVFormatContext* context = avformat_alloc_context();
  context->pb = io;
  uint8_t scratch[10000];
  ASSERT_EQ(avio_read(io, scratch, sizeof scratch), static_cast<int>(sizeof scratch));
  // The reader holds 100000 bytes, but only the 10000 consumed so far are reported: the position
  // stands in for the size.
  EXPECT_EQ(InputSize(context, false), static_cast<int64_t>(sizeof scratch));
  // Freeing the format context leaves a caller's own IO context alone, so that is released
  // separately. The buffer goes first, as it is reached through io, and by io->buffer because
  // libavformat may have replaced the one allocated above.
  avformat_free_context(context);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

TEST(InputSizeQuery, ImageContainerWithoutIoUsesTheNamedFile) {
  AVFormatContext* context = avformat_alloc_context();
  // The context owns its url and frees it with av_free, so the string has to come from av_strdup.
  context->url = av_strdup(Fixture("image.png").c_str());
  EXPECT_EQ(InputSize(context, true), static_cast<int64_t>(boost::filesystem::file_size(Fixture("image.png"))));
  // The same context without the image flag does not look at the url: with no IO context the size
  // is 0.
  EXPECT_EQ(InputSize(context, false), 0);
  av_freep(&context->url);
  // A numbered pattern stands for a sequence and not for one file, so the size is 0 and not an
  // error.
  context->url = av_strdup(Fixture("frames%03d.png").c_str());
  EXPECT_EQ(InputSize(context, true), 0);
  avformat_free_context(context);
  EXPECT_EQ(InputSize(nullptr, true), 0);
}

TEST(Lifecycle, ReleasingAConvertedInputRemovesItsTemporaryCopy) {
  VZ_REQUIRE_FIXTURE("sub_utf16le.srt");
  vztest::ScratchDir tmp;
  // Has to be set before Open, which is when the converted copy is made.
  vztest::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  {
    auto parser = vztest::Open(Fixture("sub_utf16le.srt"));
    // The copy is read through its descriptor and has no name left: a killed
    // process leaves nothing behind.
    EXPECT_EQ(tmp.EntryCount(), 0u) << "the UTF-8 copy is still named";
    EXPECT_EQ(parser->GetStreamType(0), MEDIA_TYPE_SUBTITLE_TEXT);
    EXPECT_TRUE(parser->ReadPacket()) << "the copy is where the parser reads from";
  }
  EXPECT_EQ(tmp.EntryCount(), 0u);
}

TEST(Lifecycle, PlainTextInputIsOpenedInPlace) {
  vztest::ScratchDir tmp;
  vztest::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  {
    auto parser = vztest::Open(Fixture("sub.srt"));
    EXPECT_EQ(tmp.EntryCount(), 0u);
  }
}

}  // namespace
