// What the host sees of a scrambled disc: the reader's flag and the title's encryption mark.
#include <string>

#include "Conf/Format.h"
#include "DvdTestSupport.h"
#include "Export.h"
#include "Proc/DataInput.h"
#include "dvd/DVDReader.h"

using namespace dvdtest;
using namespace Talvek;

namespace {

struct MarkCase {
  const char* name;
  bool scrambled;
  const char* encryption;
};

class ScrambledMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ScrambledMark, ReaderAndTitleTellTheHost) {
  DVD_REQUIRE_DISC("dvd-three");
  ScratchDir scratch;
  // A path of this test's own: the process remembers every disc it found scrambled.
  const std::string disc = scratch.Link(GetParam().name, Disc("dvd-three"));
  ScopedEnv scrambled("VAZEZAV_TEST_DVDCSS_SCRAMBLED", GetParam().scrambled ? disc.c_str() : "");

  auto reader = Proc::CreateDVDReader(disc, nullptr, nullptr);
  EXPECT_EQ(reader->IsScrambled(), GetParam().scrambled);
  auto parser = Proc::CreateParserFF(FileDataInput::Create(reader->GetTitlePath(1)));
  EXPECT_EQ(parser->GetFormat()->Get(Conf::IFormatFile::TAG_ENCRYPTION), GetParam().encryption);
}

INSTANTIATE_TEST_SUITE_P(Discs, ScrambledMark,
                         ::testing::Values(MarkCase{"scrambled", true, "dvd_css"}, MarkCase{"clear", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
