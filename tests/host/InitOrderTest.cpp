// Linked ahead of the host's constants in one executable, so this file's statics
// are initialised first, as a plug-in's would be when linked in statically.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Charset/CharsetEncoding.h"
#include "Conf/Format.h"
#include "Proc/DVDReader.h"

namespace {

using namespace Talvek;

const std::vector<const std::string*> kConstants = {
    &Conf::IFormatFile::PARSER_FFMPEG_IMPL, &Conf::IFormatFile::FORMAT_MP4,
    &Conf::IFormatFile::TAG_TITLE,          &Conf::IFormatFile::FIELD_FILE_EXTENSION,
    &Conf::IFormatCodec::TAG_MAIN_STREAM,   &Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
    &Conf::IFormatCodecVideo::TAG_FPS,      &Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING,
    &Proc::IDVDReader::DVD_PATH_PREFIX,     &CharsetEncoding::UTF16_LE,
};

// Copies taken during static initialisation, the way the plug-in builds its tables.
const std::vector<std::string> kCopiedEarly = [] {
  std::vector<std::string> copies;
  for (const auto* constant : kConstants) copies.push_back(*constant);
  return copies;
}();

TEST(InitOrderTest, ConstantsAreReadyBeforeOtherStatics) {
  ASSERT_EQ(kCopiedEarly.size(), kConstants.size());
  for (size_t i = 0; i < kConstants.size(); ++i) {
    EXPECT_FALSE(kCopiedEarly[i].empty()) << "constant " << i << " was read before it was made";
    EXPECT_EQ(kCopiedEarly[i], *kConstants[i]);
  }
}

}  // namespace
