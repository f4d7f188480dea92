// Subtitle text files: the charset that travels with a lone subtitle stream,
// and which inputs are UTF-16 text to be read through a UTF-8 copy.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "Charset/CharsetEncoding.h"
#include "Core/Files.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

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

TEST(SubtitleCharset, DetectedWithoutParameter) {
  EXPECT_EQ(CharsetOf(Fixture("sub_cp1252.srt")), CharsetEncoding::DetectCharsetEncoding(Fixture("sub_cp1252.srt")));
  EXPECT_EQ(CharsetOf(Fixture("sub.srt")), "UTF-8");
}

TEST(SubtitleCharset, Utf16IsDetectedOnItsUtf8Copy) { EXPECT_EQ(CharsetOf(Fixture("sub_utf16le.srt")), "UTF-8"); }

class Utf16Copy : public ::testing::TestWithParam<const char*> {};

TEST_P(Utf16Copy, ReadsTheSameCues) {
  VZ_REQUIRE_FIXTURE(GetParam());
  auto utf8 = vztest::Open(Fixture("sub.srt"));
  auto utf16 = vztest::Open(Fixture(GetParam()));
  for (;;) {
    auto a = utf8->ReadPacket(), b = utf16->ReadPacket();
    ASSERT_EQ(bool(a), bool(b));
    if (!a) break;
    EXPECT_EQ(a->GetPTS(), b->GetPTS());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->GetData()), a->GetSize()),
              std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()));
  }
}

// With a mark, and without one under a subtitle's name.
INSTANTIATE_TEST_SUITE_P(Files, Utf16Copy, ::testing::Values("sub_utf16le.srt", "sub_utf16be.srt"),
                         [](const auto& info) { return std::string(info.param).substr(4, 7); });

TEST(Utf16Input, DescribesTheUsersFileNotItsCopy) {
  const std::string path = Fixture("sub_utf16le.srt");
  auto format = vztest::Open(path)->GetFormat();
  EXPECT_EQ(format->GetFileSize(), static_cast<int64_t>(boost::filesystem::file_size(path)));
  EXPECT_EQ(format->Get(Conf::IFormatFile::TAG_CREATION_TIME), Core::GetFileCreationDateString(path));
}

struct SniffCase {
  const char* file;
  const char* container;    // what it opens as; null when it must fail
  const char* description;  // part of the failure's description
};

class Utf16Sniff : public ::testing::TestWithParam<SniffCase> {};

// Only text is converted: binary data whose zero bytes look like Latin UTF-16,
// or that merely starts with a mark, reaches libavformat as it is, and never
// whole into memory.
TEST_P(Utf16Sniff, ConvertsTextOnly) {
  const SniffCase& c = GetParam();
  VZ_REQUIRE_FIXTURE(c.file);
  const std::string path = Fixture(c.file);
  const vztest::Failure f = vztest::Capture([&] {
    auto parser = vztest::Open(path);
    EXPECT_EQ(parser->GetFormat()->GetFormatName(), c.container ? c.container : "<a failure>");
  });
  if (c.container) {
    EXPECT_FALSE(f.thrown) << f.type << ": " << f.description;
    return;
  }
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_CANT_OPEN);
  EXPECT_EQ(f.filename, path);
  EXPECT_NE(f.description.find(c.description), std::string::npos) << f.description;
}

INSTANTIATE_TEST_SUITE_P(Files, Utf16Sniff,
                         ::testing::Values(SniffCase{"quiet_s16.wav", "wav", nullptr},
                                           SniffCase{"quiet_s16be.aiff", "aiff", nullptr},
                                           SniffCase{"sub_utf16be.srt", "srt", nullptr},
                                           // A mark followed by zeros is no text: libavformat finds no format in it.
                                           SniffCase{"bom_sparse.bin", nullptr, "Invalid data"},
                                           SniffCase{"big_utf16.srt", nullptr, "64 MB"}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
