// The factory's choice between file and DVD-title parsers, and how its errors reach the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Core/Exceptions.h"
#include "Proc/DVDReader.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Capture;
using vztest::Failure;

const char kInvalidDvdPath[] = "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'";
// A disc that does not exist: the DVD branch was taken and its title input refused the disc.
const char kNoDisc[] = "Can't open DVD";
const char kCantOpen[] = "Can't open file: file is absent or you haven't access rights (";
const char kNoFormat[] = "Can't open file: no format could read it (";

struct FactoryCase {
  const char* name;
  std::string path;
  const char* descriptionPrefix;
  int code;
};

class FactoryChoice : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryChoice, PicksTheBranchByTheMarkers) {
  const FactoryCase& c = GetParam();
  const Failure f = Capture([&] { vztest::Open(c.path); });
  ASSERT_TRUE(f.thrown);
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description.rfind(c.descriptionPrefix, 0), 0u) << f.description;
  EXPECT_EQ(f.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FactoryChoice,
    ::testing::Values(
        FactoryCase{"TitlePath", "dvd:///media/disc:title=1", kNoDisc, TRANSCODING_ERROR_CANT_OPEN},
        FactoryCase{"PrefixInTheMiddle", "/some/dir/dvd://disc:title=2", kNoDisc, TRANSCODING_ERROR_CANT_OPEN},
        FactoryCase{"TitleMarkerFirst", ":title=3 then dvd://disc", kNoDisc, TRANSCODING_ERROR_CANT_OPEN},
        FactoryCase{"PrefixWithoutTitle", "dvd:///media/disc", kInvalidDvdPath, 0},
        FactoryCase{"TitleWithoutPrefix", "/media/disc:title=1", kCantOpen, TRANSCODING_ERROR_CANT_OPEN},
        FactoryCase{"UpperCasePrefix", "DVD:///media/disc:title=1", kCantOpen, TRANSCODING_ERROR_CANT_OPEN},
        FactoryCase{"UpperCaseTitle", "dvd:///media/disc:TITLE=1", kInvalidDvdPath, 0}),
    [](const ::testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

// A data input that answers its path once and then fails the way a host input can.
class FailingInput : public RefCounted<IDataInput> {
 public:
  FailingInput(std::string path, bool withCode) : path_(std::move(path)), withCode_(withCode) {}
  ioPath GetPath() const override {
    if (calls_++ == 0) return path_;
    Core::IOException e;
    e << TagDescription("input went away");
    if (withCode_) e << TagTranscodingErrorCode(TRANSCODING_ERROR_CANT_OPEN);
    throw e;
  }

 private:
  std::string path_;
  bool withCode_;
  mutable int calls_ = 0;
};

TEST(FactoryErrors, IOExceptionWithoutCodeGetsCode27) {
  boost::intrusive_ptr<IDataInput> input(new FailingInput(vztest::Fixture("av.mp4"), false));
  const Failure f = Capture([&] { Proc::CreateParserFF(input); });
  EXPECT_EQ(f.type, "IOException");
  EXPECT_EQ(f.description, "input went away");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_IO);
}

TEST(FactoryErrors, IOExceptionKeepsItsOwnCode) {
  boost::intrusive_ptr<IDataInput> input(new FailingInput(vztest::Fixture("av.mp4"), true));
  const Failure f = Capture([&] { Proc::CreateParserFF(input); });
  EXPECT_EQ(f.type, "IOException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_CANT_OPEN);
}

TEST(FactoryErrors, MissingFileFailsWithCode28AndItsName) {
  const std::string path = vztest::Fixture("no-such-file.mp4");
  const Failure f = Capture([&] { vztest::Open(path); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_CANT_OPEN);
  EXPECT_EQ(f.filename, path);
  EXPECT_EQ(f.description.rfind(kCantOpen, 0), 0u);
  EXPECT_EQ(f.description.back(), ')');
}

struct CauseCase {
  const char* name;
  const char* file;  // made in a scratch folder with `bytes`; "" for the folder itself
  const char* bytes;
  bool locked;  // no one may read it
  const char* descriptionPrefix;
};

class OpenFailureCause : public ::testing::TestWithParam<CauseCase> {};

// Hosts tell a missing or unreadable file by its description, so only such a
// file has it; a file that opens but holds no media says that instead.
TEST_P(OpenFailureCause, TheDescriptionSaysWhyTheFileDidNotOpen) {
  const CauseCase& c = GetParam();
  if (c.locked && geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const vztest::ScratchDir dir;
  const std::string path = *c.file ? dir.Write(c.file, c.bytes) : dir.Path();
  if (c.locked) std::filesystem::permissions(path, std::filesystem::perms::none);
  const Failure f = Capture([&] { vztest::Open(path); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_CANT_OPEN);
  EXPECT_EQ(f.filename, path);
  EXPECT_EQ(f.description.rfind(c.descriptionPrefix, 0), 0u) << f.description;
  EXPECT_EQ(f.description.back(), ')') << f.description;
}

const char kNotes[] = "Just some notes, not media.\n";

INSTANTIATE_TEST_SUITE_P(Files, OpenFailureCause,
                         ::testing::Values(CauseCase{"Unreadable", "locked.mp4", kNotes, true, kCantOpen},
                                           CauseCase{"Folder", "", "", false, kCantOpen},
                                           CauseCase{"Empty", "empty.mp4", "", false, kNoFormat},
                                           CauseCase{"TextNamedAsMedia", "notes.mp4", kNotes, false, kNoFormat}),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

TEST(FactoryErrors, UnreadableTempDirIsAnIOExceptionWithCode27) {
  // A UTF-16 input needs a temporary copy; with nowhere to put it the host's IOException surfaces.
  VZ_REQUIRE_FIXTURE("sub_utf16le.srt");
  vztest::ScopedEnv tmpdir("TMPDIR", "/nonexistent-vazezav-dir");
  const Failure f = Capture([&] { vztest::Open(vztest::Fixture("sub_utf16le.srt")); });
  EXPECT_EQ(f.type, "IOException");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_IO);
}

}  // namespace
