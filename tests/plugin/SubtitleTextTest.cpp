// Subtitle text files: the charset that travels with a lone subtitle stream.
#include <gtest/gtest.h>

#include "Charset/CharsetEncoding.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

// A stream that is not a subtitle yields a text no charset is called, so a wrong format shows up
// as a readable mismatch instead of a null dereference.
std::string CharsetOf(const std::string& path) {
  auto parser = vztest::Open(path);
  auto sub = boost::dynamic_pointer_cast<Conf::IFormatCodecSubtitle>(parser->GetStreamFormat(0));
  return sub ? sub->GetCharsetEncoding() : "<not a subtitle>";
}

TEST(SubtitleCharset, ParameterWinsOverDetection) {
  const std::string path =
      Fixture("sub_cp1252.srt") + Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS + "subtitle_encoding=KOI8-R";
  EXPECT_EQ(CharsetOf(path), "KOI8-R");
}

// The first check compares with the detector's own answer and so pins no particular charset; the
// second does pin one.
TEST(SubtitleCharset, DetectedWithoutParameter) {
  EXPECT_EQ(CharsetOf(Fixture("sub_cp1252.srt")), CharsetEncoding::DetectCharsetEncoding(Fixture("sub_cp1252.srt")));
  EXPECT_EQ(CharsetOf(Fixture("sub.srt")), "UTF-8");
}

TEST(SubtitleCharset, Utf16IsDetectedOnItsUtf8Copy) {
  EXPECT_EQ(CharsetOf(Fixture("sub_utf16le.srt")), "UTF-8");
}

TEST(SubtitleCharset, Utf16CopyReadsTheSameCues) {
  auto utf8 = vztest::Open(Fixture("sub.srt"));
  auto utf16 = vztest::Open(Fixture("sub_utf16le.srt"));
  for (;;) {
    auto a = utf8->ReadPacket(), b = utf16->ReadPacket();
    // Both files must end on the same packet. Once this holds, testing a alone is enough to know
    // that b can be dereferenced too.
    ASSERT_EQ(bool(a), bool(b));
    if (!a) break;
    EXPECT_EQ(a->GetPTS(), b->GetPTS());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->GetData()), a->GetSize()),
              std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()));
  }
}

}  // namespace
