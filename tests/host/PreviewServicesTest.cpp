// The host's preview chain over real parsers of the plug-in: stream hand-over,
// the picture a preview decodes, and its display size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "PluginParsers.h"
#include "ScratchDir.h"
#include "Services/FrameDecoder.h"
#include "Services/PreviewServices.h"

namespace {

using namespace Talvek;
using namespace Talvek::Proc;
using hosttest::Fixture;
using hosttest::OpenWithPlugin;
using vztest::ReadFile;
using vztest::ScratchDir;

// Builds the whole chain from parser to preview: queue, reader, stream, source, preview. The
// handles in between are dropped on return, and the preview holds on to the parser by itself. Null
// means that the parser has no stream of that index.
boost::intrusive_ptr<IPreviewSource> PreviewOf(const boost::intrusive_ptr<IParser>& parser, unsigned index) {
  const boost::intrusive_ptr<IStream> stream = StreamReader::Create(DemuxerQueue::Create(parser))->GetStream(index);
  if (!stream) return nullptr;
  return CreatePreviewFactory()->CreatePreviewSource(CreateSourceFactory()->CreateSource(stream), ImplNames::DEFAULT);
}

// The cast passes a null preview through, so null means that no picture was made; callers test it
// before use.
boost::intrusive_ptr<IPicture> PictureOf(const boost::intrusive_ptr<IPreviewSource>& preview) {
  return boost::dynamic_pointer_cast<IPicture>(preview->TakePreview());
}

// The picture a preview of `file`'s stream `index` takes at `position`; null when none.
boost::intrusive_ptr<IPicture> PreviewAt(const std::string& file, unsigned index, int64_t position) {
  const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(file);
  if (!parser) return nullptr;
  const boost::intrusive_ptr<IPreviewSource> preview = PreviewOf(parser, index);
  if (!preview) return nullptr;
  preview->SetPosition(position, 0);
  const bool made = preview->Process();
  const boost::intrusive_ptr<IPicture> picture = PictureOf(preview);
  // A true from Process() must come with a picture and a false with none; checking it here covers
  // the tests that go through this helper.
  EXPECT_EQ(made, picture != nullptr) << "Process() and TakePreview() disagree";
  // The parser and the preview are released on return; the picture has to stand on its own from
  // then on.
  return picture;
}

// Packs the rows without their padding: GetStride() is the distance between rows, width x 3 the
// part that holds pixels. At 320 pixels that is 960 bytes a row, whatever the stride.
std::vector<uint8_t> Pixels(const IPicture& picture) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    const uint8_t* row = picture.GetData() + static_cast<size_t>(y) * picture.GetStride();
    pixels.insert(pixels.end(), row, row + picture.GetWidth() * 3);
  }
  return pixels;
}

// Returns -1 when there is no video stream, so callers must check before they turn the result into
// an unsigned index.
int VideoIndex(const boost::intrusive_ptr<IParser>& parser) {
  for (unsigned i = 0; i < parser->GetStreamCount(); ++i) {
    if (parser->GetStreamType(i) == MEDIA_TYPE_VIDEO) return static_cast<int>(i);
  }
  return -1;
}

// --- the chain from parser to source ------------------------------------------------

TEST(PreviewChain, HandsOnTheParserAndOnlyItsStreams) {
  const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(Fixture("av.mp4"));
  ASSERT_TRUE(parser);
  const unsigned count = parser->GetStreamCount();
  ASSERT_EQ(count, 2u);
  const boost::intrusive_ptr<IDemuxer> demuxer = DemuxerQueue::Create(parser);
  EXPECT_EQ(demuxer->GetParser(), parser);
  const boost::intrusive_ptr<IStreamReader> reader = StreamReader::Create(demuxer);
  for (unsigned i = 0; i < count; ++i) {
    const boost::intrusive_ptr<IStream> stream = reader->GetStream(i);
    ASSERT_TRUE(stream) << i;
    EXPECT_EQ(stream->GetIndex(), i);
    EXPECT_EQ(stream->GetDemuxer(), demuxer);
    EXPECT_EQ(CreateSourceFactory()->CreateSource(stream)->GetStream(), stream);
  }
  // The first index past the end, the next and a distant one give null and not an exception.
  for (unsigned past : {count, count + 1, 1000u}) EXPECT_FALSE(reader->GetStream(past)) << past;
}

TEST(PreviewChain, ReleasesTheParserWithTheLastHolder) {
  boost::intrusive_ptr<IParser> parser = OpenWithPlugin(Fixture("av.mp4"));
  ASSERT_TRUE(parser);
  // The raw pointer adds no reference, so the counts below are those of the real holders; `parser`
  // keeps the object alive for the last check.
  IParser* raw = parser.get();
  boost::intrusive_ptr<IPreviewSource> preview = PreviewOf(parser, 0);
  ASSERT_TRUE(preview);
  EXPECT_GT(raw->GetRefCount(), 1);
  preview->SetPosition(0, 0);
  // Decoding comes first, so that references taken while working are part of what reset() has to
  // give back.
  EXPECT_TRUE(preview->Process());
  preview.reset();
  EXPECT_EQ(raw->GetRefCount(), 1) << "the chain kept a reference to the parser";
}

// A null stream passes through both factories: the preview exists, but reports duration 0 and
// makes no picture.
TEST(PreviewChain, ASourceWithoutAStreamHasNoPicture) {
  const boost::intrusive_ptr<IPreviewSource> preview =
      CreatePreviewFactory()->CreatePreviewSource(CreateSourceFactory()->CreateSource(nullptr), ImplNames::DEFAULT);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->QueryDuration(), 0);
  EXPECT_FALSE(preview->Process());
  EXPECT_FALSE(preview->TakePreview());
}

// --- the picture -------------------------------------------------------------------------

TEST(Preview, TakesTheFrameAtThePositionNotTheKeyFrameBeforeIt) {
  // av.mp4: 320x240 testsrc at 25 fps, 2 s, key frames at 0 s and 1 s.
  const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(Fixture("av.mp4"));
  ASSERT_TRUE(parser);
  const int video = VideoIndex(parser);
  ASSERT_GE(video, 0);
  const boost::intrusive_ptr<IPreviewSource> preview = PreviewOf(parser, static_cast<unsigned>(video));
  EXPECT_EQ(preview->QueryDuration(), parser->GetDuration());

  // Frames lie 40000 microseconds apart. 1500000 falls between frame 37 at 1480000 and frame 38 at
  // 1520000, so the later one is due. The order jumps back and forth, so earlier positions must be
  // reachable again, and 400000 has its key frame at 0, ten frames earlier.
  const struct {
    int64_t position, expected;
  } cases[] = {{1000000, 1000000}, {1500000, 1520000}, {0, 0}, {400000, 400000}};
  std::vector<std::vector<uint8_t>> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    preview->SetPosition(c.position, 0);
    ASSERT_TRUE(preview->Process());
    const boost::intrusive_ptr<IPicture> picture = PictureOf(preview);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), 320);
    EXPECT_EQ(picture->GetHeight(), 240);
    EXPECT_GE(picture->GetStride(), 320 * 3);
    // The first frame at or after the position: never one before it, at most a frame (40 ms) after.
    EXPECT_GE(picture->GetPosition(), c.expected);
    EXPECT_LT(picture->GetPosition(), c.expected + 40000);
    const std::vector<uint8_t> pixels = Pixels(*picture);
    // When the count of bytes equal to the first one reaches the full size, the picture is one
    // flat value.
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels.front()), static_cast<long>(pixels.size()))
        << "a blank picture";
    // testsrc moves from frame to frame: a picture equal to an earlier one came from the wrong place.
    for (const auto& earlier : seen) EXPECT_NE(pixels, earlier);
    seen.push_back(pixels);
    EXPECT_EQ(preview->TakePreview(), picture) << "the picture is kept until the next Process()";
  }
}

TEST(Preview, ThePixelsOutliveTheParserAndReadAlikeFromManyThreadsAtOnce) {
  // The picture converts its frame when its pixels are first read, which may be
  // on any thread and after the parser and decoder are gone (PreviewAt releases them).
  const boost::intrusive_ptr<IPicture> reference = PreviewAt(Fixture("av.mp4"), 0, 1000000);
  ASSERT_TRUE(reference);
  const std::vector<uint8_t> expected = Pixels(*reference);
  ASSERT_EQ(expected.size(), size_t{320 * 240 * 3});
  // A second picture, made afresh: reading the reference already converted its frame, while this
  // one still has its first read ahead when the threads start.
  const boost::intrusive_ptr<IPicture> picture = PreviewAt(Fixture("av.mp4"), 0, 1000000);
  ASSERT_TRUE(picture);
  std::vector<std::vector<uint8_t>> seen(4);
  std::vector<std::thread> readers;
  // Each thread fills its own element, and `seen` is not resized, so the results need no lock.
  for (auto& pixels : seen) readers.emplace_back([&picture, &pixels] { pixels = Pixels(*picture); });
  for (auto& reader : readers) reader.join();
  for (const auto& pixels : seen) EXPECT_EQ(pixels, expected);
}

TEST(Preview, PastTheEndGivesTheLastFrame) {
  const boost::intrusive_ptr<IPicture> picture = PreviewAt(Fixture("av.mp4"), 0, 60000000);
  ASSERT_TRUE(picture);
  // Two seconds at 25 fps are 50 frames; the last, number 49 counted from 0, starts at 49 x 40000
  // = 1960000.
  EXPECT_EQ(picture->GetPosition(), 1960000);
}

TEST(Preview, ARefusedSeekStillGivesAPicture) {
  // The plug-in seeks a still picture nowhere but its start.
  const boost::intrusive_ptr<IPicture> picture = PreviewAt(Fixture("image.png"), 0, 1000000);
  ASSERT_TRUE(picture);
  EXPECT_GT(picture->GetWidth(), 0);
  EXPECT_GT(picture->GetHeight(), 0);
}

TEST(Preview, StreamsWithoutPicturesGiveNone) {
  const struct {
    const char* file;
    unsigned index;
  } cases[] = {{"audio.m4a", 0}, {"adts.aac", 0}, {"sub.srt", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(Fixture(c.file));
    ASSERT_TRUE(parser);
    const boost::intrusive_ptr<IPreviewSource> preview = PreviewOf(parser, c.index);
    ASSERT_TRUE(preview);
    preview->SetPosition(500000, 0);
    // Starts as true, so that the check for false below passes only if Process() really returned
    // it.
    bool made = true;
    EXPECT_NO_THROW(made = preview->Process());
    EXPECT_FALSE(made);
    EXPECT_FALSE(preview->TakePreview());
  }
  // An audio stream beside a video one: the stream asked for counts, not the file.
  const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(Fixture("av.mp4"));
  ASSERT_TRUE(parser);
  const int video = VideoIndex(parser);
  ASSERT_GE(video, 0);
  // With two streams, 1 - video is the other one: 0 becomes 1 and 1 becomes 0.
  const boost::intrusive_ptr<IPreviewSource> audio = PreviewOf(parser, static_cast<unsigned>(1 - video));
  audio->SetPosition(0, 0);
  EXPECT_FALSE(audio->Process());
}

// A damaged file may be refused, may have lost its video stream or may give no picture; those
// rounds end early. What is not allowed is an exception from Process() or a picture without a
// size.
TEST(Preview, DamagedCopiesNeverThrow) {
  ScratchDir scratch;
  for (const char* name : {"av.ts", "av.mp4", "ps_a.vob"}) {
    const std::string original = ReadFile(Fixture(name));
    ASSERT_FALSE(original.empty()) << name;
    std::mt19937 random(20260101);  // fixed: a failure must be reproducible
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      std::string damaged = original;
      // One hit for 300 bytes: a file of 30000 bytes gets 100. XOR with 1 to 255 alters the byte
      // at that hit, where 0 would leave it as it was. The generator runs on between rounds, so
      // the copies differ.
      for (size_t i = 0; i < damaged.size() / 300; ++i) {
        damaged[random() % damaged.size()] ^= static_cast<char>(1 + random() % 255);
      }
      const std::string path = scratch.Write(std::to_string(round) + "-" + name, damaged);
      const boost::intrusive_ptr<IParser> parser = OpenWithPlugin(path, true);
      if (!parser) continue;
      const int video = VideoIndex(parser);
      if (video < 0) continue;
      const boost::intrusive_ptr<IPreviewSource> preview = PreviewOf(parser, static_cast<unsigned>(video));
      preview->SetPosition(1000000, 0);
      bool made = false;
      EXPECT_NO_THROW(made = preview->Process());
      if (!made) continue;
      const boost::intrusive_ptr<IPicture> picture = PictureOf(preview);
      ASSERT_TRUE(picture);
      EXPECT_GT(picture->GetWidth(), 0);
      EXPECT_GT(picture->GetHeight(), 0);
    }
  }
}

// --- display size ----------------------------------------------------------------------

TEST(PreviewDisplaySize, NonSquarePixelsAreShownAtTheDisplayWidth) {
  ScratchDir scratch;
  // The height stays and the width is scaled by the pixel aspect: 352 x 16 / 11 = 512 and 720 x 8
  // / 9 = 640.
  const struct {
    const char* size;
    const char* aspect;
    int width, height;
  } cases[] = {
      {"352x288", "16/11", 512, 288},
      {"720x576", "16/15", 768, 576},
      {"720x576", "64/45", 1024, 576},
      {"720x480", "8/9", 640, 480},
  };
  for (const auto& c : cases) {
    // Two cases share the size 720x576, so the case's index is part of the name to keep the clips
    // apart.
    const std::string clip = scratch / (std::string(c.size) + "-" + std::to_string(&c - cases) + ".mp4");
    SCOPED_TRACE(clip + " sar " + c.aspect);
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=size=") +
                                c.size + ":rate=25:duration=1 -vf setsar=" + c.aspect + " -c:v mpeg4 '" + clip + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const boost::intrusive_ptr<IPicture> picture = PreviewAt(clip, 0, 500000);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), c.width);
    EXPECT_EQ(picture->GetHeight(), c.height);
  }
}

// The width is multiplied by the first usable aspect: the frame's, then the stream's, then 1:1. A
// zero or negative term and a value as large as 1000:1 count as unusable. The result is made even:
// 321 becomes 322, and 100 x 10 / 3 = 333.3 becomes 334.
TEST(PreviewDisplaySize, FrameAspectFirstThenTheStreamsThenSquare) {
  const struct {
    int width;
    AVRational frame, stream;
    int expected;
  } cases[] = {
      {352, {16, 11}, {0, 1}, 512},   {720, {0, 1}, {64, 45}, 1024},  // the frame carries none: the stream's
      {720, {16, 15}, {64, 45}, 768},                                 // the frame's own wins
      {720, {0, 0}, {0, 0}, 720},                                     // none anywhere: square
      {720, {-4, 3}, {0, 1}, 720},                                    // nonsense is no aspect
      {720, {1000, 1}, {0, 1}, 720},                                  // nor is a damaged one
      {321, {1, 1}, {0, 1}, 322},                                     // rounded to even
      {100, {10, 3}, {0, 1}, 334},    {1, {1, 1}, {0, 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.frame.num) + "/" + std::to_string(c.frame.den));
    // Zeroed, with just the width and the aspect filled in; the expected widths follow from these
    // and the stream's aspect.
    AVFrame frame{};
    frame.width = c.width;
    frame.sample_aspect_ratio = c.frame;
    EXPECT_EQ(Services::DisplayWidth(frame, c.stream), c.expected);
  }
}

}  // namespace
