// The files vazezav-probe writes where the user names them, the --html page and
// the --remux file, and what it never writes over: a file already there unless
// --force is given, and an input even then, however it is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "Proc/DVDReader.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using VazezavTest::Completed;
using VazezavTest::Fixture;
using vztest::ScratchDir;

namespace fs = std::filesystem;

std::string TitlePath(const std::string& disc, int title) {
  return Talvek::Proc::IDVDReader::DVD_PATH_PREFIX + disc + Talvek::Proc::IDVDReader::DVD_TITLE_PREFIX +
         std::to_string(title);
}

// The probe run in `dir` with standard input read from `input` (a file, not a pipe).
Completed ProbeIn(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {"sh", "-c",  "in=$1; shift; exec \"$@\" < \"$in\"",
                                   "sh", input, VazezavTest::ProbePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  VazezavTest::RunOptions options;
  options.workingDir = dir.Path();
  return VazezavTest::Run(argv, options);
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // run in a folder holding copies of the media (see Scene)
  std::string kept;               // the file that must keep its bytes
  int exitCode;
  std::string message;      // on stderr
  std::string stdinFrom{};  // standard input redirected from this file of the folder
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// a.mp4 and b.mp4, a.srt, a disc image and a disc folder, all copies, and a
// page.html from an earlier run.
void Scene(const ScratchDir& dir) {
  fs::copy_file(Fixture("av.mp4"), dir / "a.mp4");
  fs::copy_file(Fixture("av.mp4"), dir / "b.mp4");
  fs::copy_file(Fixture("sub.srt"), dir / "a.srt");
  fs::copy_file(Fixture("dvd-three.iso"), dir / "disc.iso");
  fs::copy(Fixture("dvd-three"), dir / "disc", fs::copy_options::recursive);
  fs::create_symlink("a.mp4", dir / "link.mp4");
  dir.Write("page.html", "an earlier page");
}

const char kIsAnInput[] = "an input is never written over, not even with --force";

const OutputCase kOutputCases[] = {
    // vazezav-probe --html *.mp4
    {"HtmlNamedAsTheFirstInput", {"--html", "a.mp4", "a.mp4", "b.mp4"}, "a.mp4", 2, kIsAnInput},
    {"HtmlOverAnInputWithForce", {"--html", "b.mp4", "--force", "a.mp4", "b.mp4"}, "b.mp4", 2, kIsAnInput},
    {"HtmlThroughALinkToAnInput", {"--html", "link.mp4", "--force", "a.mp4"}, "a.mp4", 2, kIsAnInput},
    {"HtmlOverTheInputByAnotherPath", {"--html", "./disc/../a.mp4", "--force", "a.mp4"}, "a.mp4", 2, kIsAnInput},
    {"HtmlOverTheFileOfAnInputWithParameters",
     {"--html", "a.srt", "--force", "a.srt|params:subtitle_encoding=UTF-8"},
     "a.srt",
     2,
     kIsAnInput},
    {"HtmlOverTheFileOnStandardInput", {"--html", "a.mp4", "--force", "-"}, "a.mp4", 2, kIsAnInput, "a.mp4"},
    // --html page.html --dvd disc.iso, the names swapped
    {"HtmlOverTheDiscImage", {"--html", "disc.iso", "--force", "--dvd", "disc.iso"}, "disc.iso", 2, kIsAnInput},
    {"HtmlOverAFileOfTheDiscFolder",
     {"--html", "disc/VIDEO_TS/VTS_01_1.VOB", "--force", "--dvd", "disc"},
     "disc/VIDEO_TS/VTS_01_1.VOB",
     2,
     kIsAnInput},
    {"HtmlOverTheDiscOfATitle", {"--html", "disc.iso", "--force", TitlePath("disc.iso", 1)}, "disc.iso", 2, kIsAnInput},
    {"HtmlOverAnEarlierPageWithoutForce", {"--html", "page.html", "a.mp4"}, "page.html", 2, "--force replaces it"},
    // --remux X --force X
    {"RemuxOverItsInputWithForce", {"--remux", "a.mp4", "--force", "a.mp4"}, "a.mp4", 1, kIsAnInput},
    {"RemuxThroughALinkToItsInput", {"--remux", "link.mp4", "--force", "a.mp4"}, "a.mp4", 1, kIsAnInput},
    {"RemuxOverTheDiscOfItsTitle",
     {"--remux", "disc.iso", "--force", TitlePath("disc.iso", 1)},
     "disc.iso",
     1,
     kIsAnInput},
};

class ProbeOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ProbeOutput, NeverReplacesAnInputNorWithoutForceAFile) {
  const OutputCase& c = GetParam();
  const ScratchDir dir;
  Scene(dir);
  const std::string kept = dir / c.kept;
  const std::string before = vztest::ReadFile(kept);
  const std::set<std::string> names = dir.Names();

  const Completed run = ProbeIn(dir, c.args, c.stdinFrom.empty() ? "/dev/null" : c.stdinFrom);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(vztest::ReadFile(kept), before) << c.kept << " was written over";
  EXPECT_EQ(dir.Names(), names) << "a file was left or taken away";
  EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeOutput, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(ProbeOutput, ForceReplacesAnEarlierPage) {
  const ScratchDir dir;
  const std::string page = dir.Write("page.html", "an earlier page");
  const Completed run = VazezavTest::Probe({"--html", page, "--force", Fixture("av.mp4")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(vztest::ReadFile(page).rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"page.html"});
}

// A name as long as a name may be still leaves room for the temporary one
// that is renamed to it, in characters of one byte or several.
TEST(ProbeOutput, ANameOfTheLongestLengthIsWritten) {
  const ScratchDir dir;
  const long nameMax = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  auto longName = [nameMax](const std::string& unit, const std::string& extension) {
    std::string name;
    while (name.size() + unit.size() + extension.size() <= static_cast<size_t>(nameMax)) name += unit;
    return name + extension;
  };
  const struct {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"--html", dir / longName("p", ".html"), Fixture("av.mp4")}, longName("p", ".html")},
      {{"--html", dir / longName("\u00e4", ".html"), Fixture("av.mp4")}, longName("\u00e4", ".html")},
      {{"--remux", dir / longName("r", ".mkv"), Fixture("av.mp4")}, longName("r", ".mkv")},
      {{"--remux", dir / longName("\u20ac", ".mkv"), Fixture("av.mp4")}, longName("\u20ac", ".mkv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.name.size()) + " bytes");
    const Completed run = VazezavTest::Probe(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dir.Names(), std::set<std::string>{c.name});
    fs::remove(dir / c.name);
  }
}

}  // namespace
