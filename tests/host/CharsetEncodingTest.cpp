/*
 * Checks how text files are recognised as UTF-16 or UTF-8 and how UTF-16 becomes UTF-8. Most
 * inputs are byte strings written to a scratch directory, passed to the functions by path and,
 * after a conversion, read back and compared. Detection answers with an empty string when it finds
 * nothing or can't read the file, whereas conversion throws an IOException that names the file at
 * fault. Broken UTF-16 is no failure: each unpaired surrogate or leftover byte becomes one U+FFFD.
 */
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <ostream>
#include <string>

#include "Charset/CharsetEncoding.h"
#include "Core/Exceptions.h"
#include "ScratchDir.h"

namespace {

using namespace Talvek;
namespace CE = Talvek::CharsetEncoding;
using vztest::ReadFile;
using vztest::ScratchDir;

// UTF-16 of ASCII text, each character followed or preceded by a zero byte.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (const char c : ascii) {
    // The braces build a string of two characters, so the zero byte is kept; a string literal
    // would end at it.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// Byte order marks, the character U+FEFF in each byte order. They are defined above the suites
// because those use them while this file's globals are initialised in order.
const std::string kLeMark = "\xff\xfe";
const std::string kBeMark = "\xfe\xff";

struct UnicodeCase {
  const char* name;
  std::string bytes;
  std::string detected;
  const char* utf8;  // what Utf8FromUtf16 makes of it; null when the file is not UTF-16
};

const std::string kNone;

// Googletest calls this to show a parameter; without it a failure would dump the raw bytes of the
// structure.
void PrintTo(const UnicodeCase& c, std::ostream* os) { *os << c.name; }

class UnicodeFileTest : public ::testing::TestWithParam<UnicodeCase> {};

TEST_P(UnicodeFileTest, DetectsAndConverts) {
  const auto& c = GetParam();
  ScratchDir dir;
  const std::string source = dir.Write("in.txt", c.bytes);
  EXPECT_EQ(CE::CheckForUnicode(source), c.detected);
  // The remaining checks concern conversion, which is not tried on files that aren't UTF-16.
  if (!c.utf8) return;
  // Something longer than the result is there first: the target must be truncated.
  const std::string target = dir.Write("out.txt", std::string(1000, 'z'));
  CE::Utf8FromUtf16(source, target);
  EXPECT_EQ(ReadFile(target), c.utf8);
}

// Literals holding a zero byte are given an explicit length, since they would otherwise end there.
// Some expected texts are split in two because a hex escape takes all the hex digits that follow:
// "\x80cd" would be read as a single escape. U+FFFD is EF BF BD in UTF-8, so a pair in the wrong
// order yields it twice.
INSTANTIATE_TEST_SUITE_P(
    Files, UnicodeFileTest,
    ::testing::Values(
        UnicodeCase{"LittleWithMark", kLeMark + Utf16("Hi", true), CE::UTF16_LE, "Hi"},
        UnicodeCase{"BigWithMark", kBeMark + Utf16("Hi", false), CE::UTF16_BE, "Hi"},
        UnicodeCase{"LittleWithoutMark", Utf16("Hello, world", true), CE::UTF16_LE, "Hello, world"},
        UnicodeCase{"BigWithoutMark", Utf16("Hello, world", false), CE::UTF16_BE, "Hello, world"},
        // U+1F600 is D83D DE00 in UTF-16.
        UnicodeCase{"SurrogatePairLittle", kLeMark + std::string("\x3d\xd8\x00\xde", 4), CE::UTF16_LE,
                    "\xf0\x9f\x98\x80"},
        UnicodeCase{"SurrogatePairBigWithoutMark",
                    Utf16("ab", false) + std::string("\xd8\x3d\xde\x00", 4) + Utf16("cd", false), CE::UTF16_BE,
                    "ab\xf0\x9f\x98\x80"
                    "cd"},
        UnicodeCase{"NonLatinLittle", kLeMark + std::string("\x1f\x04\x40\x04", 4), CE::UTF16_LE, "\xd0\x9f\xd1\x80"},
        UnicodeCase{"LoneHighSurrogate", kLeMark + std::string("\x3d\xd8", 2) + Utf16("A", true), CE::UTF16_LE,
                    "\xef\xbf\xbd"
                    "A"},
        UnicodeCase{"LoneLowSurrogate", kBeMark + std::string("\xde\x00", 2) + Utf16("A", false), CE::UTF16_BE,
                    "\xef\xbf\xbd"
                    "A"},
        UnicodeCase{"HighSurrogateAtEnd", kLeMark + Utf16("A", true) + std::string("\x3d\xd8", 2), CE::UTF16_LE,
                    "A\xef\xbf\xbd"},
        // A high surrogate and half a unit left at the end: one replacement each.
        UnicodeCase{"HighSurrogateAndOddByteAtEnd", kLeMark + Utf16("A", true) + std::string("\x3d\xd8\x00", 3),
                    CE::UTF16_LE, "A\xef\xbf\xbd\xef\xbf\xbd"},
        UnicodeCase{"PairInTheWrongOrder", kBeMark + std::string("\xde\x00\xd8\x3d", 4) + Utf16("A", false),
                    CE::UTF16_BE,
                    "\xef\xbf\xbd\xef\xbf\xbd"
                    "A"},
        UnicodeCase{"MarkOnly", kLeMark, CE::UTF16_LE, ""},
        UnicodeCase{"Utf8Mark", "\xef\xbb\xbfHello", CE::UTF8, nullptr},
        UnicodeCase{"PlainAscii", "Hello, world", kNone, nullptr},
        UnicodeCase{"TooShortToTell", std::string("a\0", 2), kNone, nullptr},
        UnicodeCase{"Empty", "", kNone, nullptr}));

// The conversion goes piece by piece; a pair cut by a piece's end, and a text
// many pieces long, come out as one conversion of the whole would give them.
TEST(CharsetEncodingTest, LongTextConvertsAcrossPieces) {
  ScratchDir dir;
  const std::string pair("\x3d\xd8\x00\xde", 4);  // U+1F600, little-endian
  std::string utf16 = kLeMark, utf8;
  // The mark takes 2 bytes and the letters 65532, so the pair starts at byte 65534: its high
  // surrogate ends right before 65536 and its low one starts there. One letter more or less and
  // the pair would no longer be cut.
  for (size_t i = 0; i < 32766; ++i) utf16 += Utf16("a", true), utf8 += "a";
  utf16 += pair, utf8 += "\xf0\x9f\x98\x80";  // bytes 65534 to 65537: across the first piece's end
  // Another 200000 bytes, so several further pieces follow the cut one.
  for (size_t i = 0; i < 100000; ++i) utf16 += Utf16("b", true), utf8 += "b";
  utf16 += "\x3d";  // a dangling byte at the very end
  utf8 += "\xef\xbf\xbd";
  const std::string source = dir.Write("long.srt", utf16);
  const std::string target = dir / "long-utf8.srt";
  CE::Utf8FromUtf16(source, target);
  // Compared inside EXPECT_TRUE so that a failure doesn't print both long texts.
  EXPECT_TRUE(ReadFile(target) == utf8);
}

TEST(CharsetEncodingTest, MissingSourceIsAnIOErrorNamingIt) {
  ScratchDir dir;
  const std::string missing = dir / "missing.srt";
  // Detection doesn't tell an unreadable path from a file without Unicode: a missing file and a
  // directory both give an empty string.
  EXPECT_EQ(CE::CheckForUnicode(missing), "");
  EXPECT_EQ(CE::CheckForUnicode(dir.Path()), "");
  // Caught by hand rather than with EXPECT_THROW, because the entries attached to the exception
  // are examined too.
  try {
    CE::Utf8FromUtf16(missing, dir / "out.srt");
    FAIL() << "nothing thrown";
  } catch (const Core::IOException& e) {
    EXPECT_NE(ErrorDescription(e).find(missing), std::string::npos);
    const std::string* file = boost::get_error_info<TagFilename>(e);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(*file, missing);
  }
  // A source that can't be opened must not leave an empty target behind.
  EXPECT_FALSE(boost::filesystem::exists(dir / "out.srt"));
}

TEST(CharsetEncodingTest, UnwritableTargetIsAnIOErrorNamingIt) {
  ScratchDir dir;
  const std::string source = dir.Write("in.srt", kLeMark + Utf16("Hi", true));
  // The source is valid and the target's directory doesn't exist, so only the target can fail and
  // the exception must name it.
  const std::string target = dir / "no-such-dir/out.srt";
  try {
    CE::Utf8FromUtf16(source, target);
    FAIL() << "nothing thrown";
  } catch (const Core::IOException& e) {
    const std::string* file = boost::get_error_info<TagFilename>(e);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(*file, target);
  }
}

TEST(CharsetEncodingTest, DetectsUtf8TextAndNothingInNothing) {
  ScratchDir dir;
  std::string russian;
  // Repeated to give the detector plenty of non-ASCII text to judge by.
  for (int i = 0; i < 20; ++i) russian += "Съешь же ещё этих мягких французских булок, да выпей чаю.\n";
  EXPECT_EQ(CE::DetectCharsetEncoding(dir.Write("ru.srt", russian)), "UTF-8");
  EXPECT_EQ(CE::DetectCharsetEncoding(dir.Write("empty.srt", "")), "");
  EXPECT_EQ(CE::DetectCharsetEncoding(dir / "missing.srt"), "");
}

}  // namespace
