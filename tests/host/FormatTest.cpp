/*
 * Checks the format objects that carry a container's and a codec's settings: who owns a new one,
 * and how typed setters agree with the generic property tree or the keyed fields. The setters
 * write through to that storage, so a value stored one way has to read back the other way.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "Conf/Format.h"
#include "Proc/DataInput.h"

namespace {

using namespace Talvek;
using namespace Talvek::Conf;

TEST(FormatTest, CreateHandsOverTheOnlyReference) {
  EXPECT_EQ(IFormatFile::Create()->GetRefCount(), 1);
  EXPECT_EQ(IFormatCodecVideo::Create()->GetRefCount(), 1);
  EXPECT_EQ(IFormatCodecSubtitle::Create()->GetRefCount(), 1);
  EXPECT_EQ(FileDataInput::Create("a.mkv")->GetRefCount(), 1);
  EXPECT_EQ(FileDataInput::Create("a.mkv")->GetPath().utf8string(), "a.mkv");
}

TEST(FormatTest, KindsMatchTheirTypes) {
  // Held through the base pointer, so the kind has to come from the object and not from the
  // pointer's type.
  const boost::intrusive_ptr<IFormatCodec> video = IFormatCodecVideo::Create();
  EXPECT_EQ(video->GetKind(), IFormatCodec::Kind::Video);
  EXPECT_EQ(IFormatCodecAudio::Create()->GetKind(), IFormatCodec::Kind::Audio);
  EXPECT_EQ(IFormatCodecSubtitle::Create()->GetKind(), IFormatCodec::Kind::Subtitle);
  EXPECT_EQ(IFormatCodec::Create()->GetKind(), IFormatCodec::Kind::Plain);
}

TEST(FormatTest, FrameRateTravelsInThePropertyTreeAsARatio) {
  auto video = IFormatCodecVideo::Create();
  video->SetFrameRate(25, 1);
  video->SetFrameRate(30000, 1001);
  EXPECT_EQ(video->GetFrameRateNum(), 30000u);
  EXPECT_EQ(video->GetFrameRateDen(), 1001u);
  const Core::Property tree = video->GetProperty();
  // The second rate replaces the first: one child, not two.
  EXPECT_EQ(tree.Children().size(), 1u);
  EXPECT_EQ(tree[IFormatCodecVideo::TAG_FPS].GetRatio(), boost::rational<int64_t>(30000, 1001));
}

TEST(FormatTest, MainStreamFlagIsMirroredInThePropertyTree) {
  auto audio = IFormatCodecAudio::Create();
  Core::Property tree;
  tree.SetChild("other", "kept");
  // SetProperty comes first, so that the flag has to join a tree that already holds a foreign
  // entry.
  audio->SetProperty(tree);
  audio->SetMainStream(true);
  EXPECT_TRUE(audio->GetMainStream());
  EXPECT_TRUE(audio->GetProperty()[IFormatCodec::TAG_MAIN_STREAM].GetBool());
  audio->SetMainStream(false);
  EXPECT_FALSE(audio->GetMainStream());
  const Core::Property after = audio->GetProperty();
  // Clearing the flag stores "0" and keeps the child, so the tree ends with two children: this one
  // and "other".
  EXPECT_EQ(after[IFormatCodec::TAG_MAIN_STREAM].GetValue(), "0");
  EXPECT_EQ(after["other"].GetValue(), "kept");
  EXPECT_EQ(after.Children().size(), 2u);
}

struct AspectCase {
  unsigned num, den, expectedNum, expectedDen;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.num << ":" << c.den; }

class PixelAspectTest : public ::testing::TestWithParam<AspectCase> {};

// A zero in either term makes the aspect 1:1: 12:0 and 0:11 both come out square, while 16:15 is
// kept as given.
TEST_P(PixelAspectTest, UnknownAspectIsSquare) {
  const auto& c = GetParam();
  auto video = IFormatCodecVideo::Create();
  video->InitByPixelAspect(720, 576, c.num, c.den);
  EXPECT_EQ(video->GetWidth(), 720u);
  EXPECT_EQ(video->GetHeight(), 576u);
  EXPECT_EQ(video->GetPixelAspectNum(), c.expectedNum);
  EXPECT_EQ(video->GetPixelAspectDen(), c.expectedDen);
}

INSTANTIATE_TEST_SUITE_P(Aspects, PixelAspectTest,
                         ::testing::Values(AspectCase{16, 15, 16, 15}, AspectCase{0, 0, 1, 1}, AspectCase{0, 11, 1, 1},
                                           AspectCase{12, 0, 1, 1}));

TEST(FormatTest, FileFieldsReadBackByKey) {
  auto file = IFormatFile::Create();
  file->SetFormatName("matroska,webm");
  file->SetTitle("T");
  file->SetLanguage("eng");
  EXPECT_EQ(file->GetFormatName(), "matroska,webm");
  EXPECT_EQ(file->Get(IFormatFile::TAG_TITLE), "T");
  EXPECT_EQ(file->Get(IFormatFile::FIELD_LANGUAGE), "eng");
  EXPECT_EQ(file->Get(IFormatFile::TAG_ARTIST), "");
  // An unset field reads as an empty string, and IsSet reports that it is missing.
  EXPECT_FALSE(file->IsSet(IFormatFile::TAG_ARTIST));
}

}  // namespace
