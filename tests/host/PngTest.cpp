// PNG files of host pictures: what is written reads back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginParsers.h"
#include "ScratchDir.h"
#include "Services/Picture.h"
#include "Services/PreviewServices.h"

namespace {

using namespace Talvek::Proc;
using vztest::ReadFile;
using vztest::ScratchDir;

// Copies width x 3 bytes from each row, leaving out whatever the stride adds behind them, so
// pictures with different strides can be compared. The cast to size_t comes before the
// multiplication to keep the offset from overflowing int.
std::vector<uint8_t> Pixels(const IPicture& picture) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    const uint8_t* row = picture.GetData() + static_cast<size_t>(y) * picture.GetStride();
    pixels.insert(pixels.end(), row, row + picture.GetWidth() * 3);
  }
  return pixels;
}

// A picture whose every byte depends on its place, so that a swapped channel,
// a shifted row or a lost column all show.
boost::intrusive_ptr<IPicture> Pattern(int width, int height) {
  boost::intrusive_ptr<Services::Picture> picture = Services::Picture::Create(width, height, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture->MutableData() + static_cast<size_t>(y) * picture->GetStride();
    // The cast keeps the low eight bits: x = 40, y = 1 gives 280 + 13 + 40 = 333, stored as 77.
    // The x * y term makes the step along a row differ from row to row.
    for (int x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13 + x * y);
  }
  return picture;
}

boost::intrusive_ptr<IPicture> DecodedPreview() {
  const boost::intrusive_ptr<IParser> parser = hosttest::OpenWithPlugin(hosttest::Fixture("av.mp4"));
  if (!parser) return nullptr;
  const auto stream = StreamReader::Create(DemuxerQueue::Create(parser))->GetStream(0);
  const auto preview =
      CreatePreviewFactory()->CreatePreviewSource(CreateSourceFactory()->CreateSource(stream), ImplNames::DEFAULT);
  // One second in, as positions count microseconds; the position has to be set before Process(),
  // and the picture is taken after it.
  preview->SetPosition(1000000, 0);
  if (!preview->Process()) return nullptr;
  return boost::dynamic_pointer_cast<IPicture>(preview->TakePreview());
}

TEST(Png, WrittenPicturesReadBackWithTheirSizeAndBytes) {
  ScratchDir scratch;
  // 37 pixels make 111 bytes a row, so a mistake about row padding shows in the odd size.
  const struct {
    const char* name;
    boost::intrusive_ptr<IPicture> picture;
  } cases[] = {
      {"decoded preview", DecodedPreview()},
      {"odd size", Pattern(37, 11)},
      {"one pixel", Pattern(1, 1)},
      {"wide", Pattern(1024, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // DecodedPreview() gives null when the file or the frame cannot be had, so this comes before
    // the picture is used.
    ASSERT_TRUE(c.picture);
    const std::string path = scratch / (std::string(c.name) + ".png");
    ASSERT_TRUE(WritePng(*c.picture, path));
    EXPECT_EQ(ReadFile(path).substr(0, 8), "\x89PNG\r\n\x1a\n");
    const boost::intrusive_ptr<IPicture> back = ReadPng(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetWidth(), c.picture->GetWidth());
    EXPECT_EQ(back->GetHeight(), c.picture->GetHeight());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both byte arrays.
    EXPECT_TRUE(Pixels(*back) == Pixels(*c.picture)) << "pixels changed on the way";
  }
}

TEST(Png, ReadingConvertsOtherPixelFormatsToRgb) {
  ScratchDir scratch;
  // Grey, grey with alpha and transparent PNGs made by ffmpeg: none decodes to RGB24 itself.
  const struct {
    const char* format;
    int width, height;
  } cases[] = {{"gray", 40, 30}, {"rgba", 17, 9}, {"ya8", 8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string path = scratch / (std::string(c.format) + ".png");
    // The source is white in RGB before the conversion, which leaves the alpha channels opaque.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i color=c=white:size=" + std::to_string(c.width) + "x" +
        std::to_string(c.height) + ",format=rgb24 -frames:v 1 -pix_fmt " + c.format + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const boost::intrusive_ptr<IPicture> picture = ReadPng(path);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), c.width);
    EXPECT_EQ(picture->GetHeight(), c.height);
    const std::vector<uint8_t> pixels = Pixels(*picture);
    // The expected length is taken from the picture itself, so this line tests colour alone; the
    // size is covered by the two checks before it.
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 255)) << "white must stay white";
  }
}

TEST(Png, FailuresAreAnswersNotExceptions) {
  ScratchDir scratch;
  const boost::intrusive_ptr<IPicture> picture = Pattern(4, 4);
  EXPECT_FALSE(WritePng(*picture, scratch / "no-such-dir/p.png"));

  const struct {
    const char* name;
    std::string bytes;
  } unreadable[] = {{"empty.png", ""}, {"text.png", "not a picture at all"}, {"cut.png", "\x89PNG\r\n\x1a\n\0\0"}};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    // A null picture is the answer to an empty file, to plain text and to a file that breaks off
    // after the signature.
    EXPECT_FALSE(ReadPng(scratch.Write(c.name, c.bytes)));
  }
  EXPECT_FALSE(ReadPng(scratch / "missing.png"));
}

}  // namespace
