// What vazezav-probe says about a failure: one line of its own without -v,
// the plug-in's description and code as they are, and a hint where the
// description alone would mislead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Probe;
using VazezavTest::RunOptions;
using VazezavTest::SplitLines;
using vztest::ScratchDir;

std::string Fixture(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

std::string TitlePath(const std::string& disc, int title) {
  return "dvd://" + disc + ":title=" + std::to_string(title);
}

// Each case runs twice, with --json to check the answer's fields and without it to check the one
// error line.
TEST(ProbeHints, SayWhatToDoBesideThePlugInsDescription) {
  const ScratchDir dir;
  std::ofstream(dir / "empty.mp4").close();
  std::filesystem::copy_file(Fixture("av.mp4"), dir / "a:b.mp4");
  std::filesystem::create_directories(dir / "folder");
  const struct {
    std::vector<std::string> args;  // run in the temporary folder
    std::string input;              // the failed input's name in the answer
    std::string hint;
  } cases[] = {
      {{dir / "folder"}, dir / "folder", "is a folder; for a DVD folder use --dvd"},
      {{Fixture("dvd-three")}, Fixture("dvd-three"), "is a folder; for a DVD folder use --dvd"},
      {{"empty.mp4"}, "empty.mp4", "the file is empty"},
      {{TitlePath(Fixture("dvd-three"), 9)}, TitlePath(Fixture("dvd-three"), 9), "the disc has 3 titles"},
      {{"--dvd", "empty.mp4"}, "empty.mp4", "the file is empty"},
  };
  // The bare names in the cases, such as "empty.mp4", resolve only because the probe runs in the
  // scratch folder.
  RunOptions inDir;
  inDir.workingDir = dir.Path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    // Goes in front so that --dvd and the path after it stay together.
    args.insert(args.begin(), "--json");
    const Completed run = Probe(args, inDir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json d = VazezavTest::OnlyAnswer(run.out);
    // The answer names what failed under "disc" or under "input"; "disc" is read first if it is
    // there.
    EXPECT_EQ(d.contains("disc") ? d["disc"] : d["input"], c.input);
    EXPECT_EQ(d["error"]["hint"], c.hint) << d.dump(2);
    EXPECT_EQ(d["error"]["code"], 28) << "the plug-in's code stays";

    const Completed text = Probe(c.args, inDir);
    EXPECT_EQ(text.out, "");
    const std::vector<std::string> lines = SplitLines(text.err);
    // Stops the test here, because the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u) << text.err;
    EXPECT_EQ(lines[0].rfind(c.input + ": error: ", 0), 0u) << lines[0];
    const std::string tail = "(code 28); " + c.hint;
    // Compares the end of the line. The min keeps the subtraction from wrapping: a line of 10
    // characters against a tail of 30 starts at 0 and fails the comparison, where a wrapped offset
    // would make substr throw.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tail.size())), tail) << lines[0];
  }

  // A name with a colon is a file like any other, with or without "./".
  for (const char* name : {"a:b.mp4", "./a:b.mp4"}) {
    // FFmpeg can take the text before a colon as a protocol name, so "a:b.mp4" must reach it as a
    // path.
    const Completed opened = Probe({name}, inDir);
    EXPECT_EQ(opened.exitCode, 0) << name << ": " << opened.err;
  }
}

// A /proc file says its size is 0 and has content all the same: it is no empty file.
TEST(ProbeHints, AFileOfSizeZeroThatReadsIsNotEmpty) {
  // The test proves something only if the reported size is 0, so it stops if the system says
  // otherwise.
  ASSERT_EQ(std::filesystem::file_size("/proc/version"), 0u);
  // Both ways in are tried, as a plain input and as a disc, since the empty-file hint is expected
  // on both.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "/proc/version"}, {"--json", "--dvd", "/proc/version"}}) {
    SCOPED_TRACE(args.back());
    const Completed run = Probe(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json d = VazezavTest::OnlyAnswer(run.out);
    EXPECT_EQ(d["ok"], false);
    // The file is no medium, so the probe still fails, but without a hint that would call it
    // empty.
    EXPECT_FALSE(d["error"].contains("hint")) << d.dump(2);
  }
}

TEST(ProbeHints, ATitleOutsideTheDiscNamesTheDiscsTitlesAndNoCodeIsNoCode) {
  const std::string disc = Fixture("dvd-three");
  const Completed text = Probe({"--dvd", disc, "--describe", "2,9"});
  EXPECT_EQ(text.exitCode, 1);
  // Compares the whole of standard error, so one extra log line fails the test too.
  EXPECT_EQ(text.err,
            "title 9: " + TitlePath(disc, 9) + ": error: Invalid title number (no code); the disc has 3 titles\n");
  EXPECT_EQ(text.out.find("title 9"), std::string::npos) << "a failed title is an error line\n" << text.out;
  EXPECT_NE(text.out.find("title 2: "), std::string::npos) << text.out;
}

// Without -v: nothing but the probe's own lines, whatever the plug-in and the
// libraries below it log; with -v their detail is back.
TEST(ProbeQuiet, OnlyTheProbesLinesUnlessVerbose) {
  const std::string disc = Fixture("dvd-three");
  const std::string missing = Fixture("no-such-disc");
  const struct {
    std::vector<std::string> args;
    // Lines expected on standard error without -v. The last case passes three inputs and expects
    // two lines, so one of them must add none.
    size_t errorLines;
  } cases[] = {
      {{"--dvd", missing}, 1},
      {{"--dvd", disc, "--describe", "9"}, 1},
      {{TitlePath(missing, 1), Fixture("av.mp4"), Fixture("hevc.mkv")}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Completed quiet = Probe(c.args);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(SplitLines(quiet.err).size(), c.errorLines) << quiet.err;
    // Pieces of system messages, exception reports and source file names, any of which would show
    // that lower-level detail leaked through.
    for (const char* noise : {"No such file or directory", "Throw in function", ".cpp", "TagCallStack"}) {
      EXPECT_EQ(quiet.err.find(noise), std::string::npos) << noise << " in:\n" << quiet.err;
    }
    std::vector<std::string> verbose = c.args;
    verbose.insert(verbose.begin(), {"-v", "41"});
    const Completed loud = Probe(verbose);
    EXPECT_EQ(loud.exitCode, 1);
    // Asks only for more lines than the quiet run, so the log's wording and length may change.
    EXPECT_GT(SplitLines(loud.err).size(), c.errorLines) << "-v 41 shows the plug-in's log:\n" << loud.err;
  }
}

// The leading newline ties each library to the start of a line after the first. Only libavformat
// has its major version fixed, and the dot after 59 keeps a number such as 590 from matching.
TEST(ProbeVersion, NamesTheProgramAndItsLibraries) {
  const Completed run = Probe({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("vazezav-probe ", 0), 0u) << run.out;
  for (const char* library : {"\nlibavformat 59.", "\nlibavcodec ", "\nlibavutil ", "\nlibdvdnav ", "\nlibdvdread "}) {
    EXPECT_NE(run.out.find(library), std::string::npos) << library << " not in:\n" << run.out;
  }
}

}  // namespace
