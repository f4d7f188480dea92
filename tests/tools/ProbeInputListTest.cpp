// Inputs the probe finds itself: names read from a list (--files-from, also
// standard input kept open by a program that feeds one name at a time) and
// files found by walking folders (-r), with the discs among them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "ProbeRun.h"
#include "ScratchDir.h"

extern char** environ;

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::SplitLines;
using vztest::ScratchDir;
namespace fs = std::filesystem;

// --- the options ---------------------------------------------------------------------

struct ListOptionCase {
  std::vector<std::string> args;
  const char* error = nullptr;  // a piece of the refusal; null: accepted
  std::optional<std::string> filesFrom = std::nullopt;
  bool nullSeparated = false, recursive = false, follow = false;
};

const ListOptionCase kListOptionCases[] = {
    {{"--files-from", "names.txt"}, nullptr, "names.txt"},
    {{"--files-from=-"}, nullptr, "-"},
    {{"--files-from", "-", "-0"}, nullptr, "-", true},
    {{"--null", "--files-from", "l"}, nullptr, "l", true},
    {{"-r", "dir"}, nullptr, std::nullopt, false, true},
    {{"--recursive", "--follow", "dir"}, nullptr, std::nullopt, false, true, true},
    {{"-r", "--files-from", "l", "-j", "4"}, nullptr, "l", false, true},
    // A value is the next word, whatever it looks like.
    {{"--files-from", "-r"}, nullptr, "-r"},
    {{"--files-from"}, "needs a value"},
    {{"--files-from="}, "needs a file name"},
    {{"--files-from", "a", "--files-from", "b"}, "can be given once"},
    {{"-0", "x.mp4"}, "-0 is for --files-from"},
    {{"--follow", "x.mp4"}, "--follow is for -r"},
    {{"-r0", "x.mp4"}, "-r takes no value"},
    {{"--recursive=yes", "x.mp4"}, "--recursive takes no value"},
    {{"--files-from", "-", "-"}, "standard input (-) can be read only once"},
    {{"--files-from", "l", "--dvd", "disc"}, "--dvd describes one disc"},
    {{"-r", "--dvd", "disc"}, "--dvd describes one disc"},
    {{"--files-from", "l", "--remux", "out.mkv", "in.mp4"}, "--remux takes only"},
    {{"-r", "--remux", "out.mkv", "in.mp4"}, "--remux takes only"},
    {{"-r"}, "no input given"},
    {{"--follow"}, "--follow is for -r"},
};

class ProbeListOptions : public testing::TestWithParam<ListOptionCase> {};

TEST_P(ProbeListOptions, ParseOrSayWhatIsWrong) {
  const ListOptionCase& c = GetParam();
  std::vector<std::string> words = {"vazezav-probe"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  try {
    const VazezavProbe::Options options = VazezavProbe::ParseOptions(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(c.error, nullptr) << "accepted, though it should say: " << c.error;
    EXPECT_EQ(options.filesFrom, c.filesFrom);
    EXPECT_EQ(options.nullSeparated, c.nullSeparated);
    EXPECT_EQ(options.recursive, c.recursive);
    EXPECT_EQ(options.followLinks, c.follow);
  } catch (const VazezavProbe::UsageError& e) {
    ASSERT_NE(c.error, nullptr) << "refused: " << e.message;
    EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeListOptions, testing::ValuesIn(kListOptionCases));

// --- what a run describes ------------------------------------------------------------

// The "input" of each JSON line, and whether it was described.
std::vector<std::pair<std::string, bool>> Described(const Completed& run) {
  std::vector<std::pair<std::string, bool>> described;
  for (const std::string& line : SplitLines(run.out)) {
    const json answers = VazezavTest::ParseProbeOutput(line, true);
    const json answer = answers.is_array() && answers.size() == 1 ? answers[0] : json();
    if (!answer.is_object()) {
      ADD_FAILURE() << "not a JSON line: " << line;
      continue;
    }
    described.emplace_back(answer.value("input", ""), answer.value("ok", false));
  }
  return described;
}

void Copy(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// A tree with media, a file that is none, a disc, links and a loop of links:
//   root/
//     B.webm
//     a/x.mp4  a/notes.txt  a/Z.mkv -> ../B.webm  a/up -> ..  a/fifo
//     disc/VIDEO_TS/...  disc/AUDIO_TS/
//     side -> a
class ProbeWalk : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    Copy(Fixture("av.webm"), root_ + "/B.webm");
    Copy(Fixture("av.mp4"), root_ + "/a/x.mp4");
    dir_.Write("root/a/notes.txt", "not media\n");
    fs::create_symlink("../B.webm", root_ + "/a/Z.mkv");
    fs::create_directory_symlink("..", root_ + "/a/up");
    ASSERT_EQ(mkfifo((root_ + "/a/fifo").c_str(), 0600), 0);
    Copy(Fixture("dvd-three"), root_ + "/disc");
    fs::create_directory_symlink("a", root_ + "/side");
  }

  ScratchDir dir_;
  std::string root_;
};

// Byte-wise by name ("B" before "a"), depth first; the disc's titles stand for
// its VIDEO_TS folder; a file that is no media fails in its place; links are
// left alone, and the FIFO is never opened.
TEST_F(ProbeWalk, DescribesFilesByNameDepthFirstAndADiscByItsTitles) {
  const std::vector<std::pair<std::string, bool>> expected = {
      {root_ + "/B.webm", true},
      {root_ + "/a/notes.txt", false},
      {root_ + "/a/x.mp4", true},
      {"dvd://" + root_ + "/disc:title=1", true},
      {"dvd://" + root_ + "/disc:title=2", true},
      {"dvd://" + root_ + "/disc:title=3", true},
  };
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const Completed run = Probe({"--json-lines", "-r", "-j", jobs, root_});
    EXPECT_EQ(run.exitCode, 1) << run.err;  // notes.txt
    EXPECT_EQ(Described(run), expected) << run.out;
  }
}

// Followed, the links are walked as folders and files of their own, and the
// loop back to the root (and the second way into a/) ends where a folder
// comes round again.
TEST_F(ProbeWalk, FollowsLinksOnlyWithFollowAndWalksEachFolderOnce) {
  const Completed run = Probe({"--json-lines", "-r", "--follow", root_});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<std::pair<std::string, bool>> expected = {
      {root_ + "/B.webm", true},
      {root_ + "/a/Z.mkv", true},
      {root_ + "/a/notes.txt", false},
      {root_ + "/a/x.mp4", true},
      {"dvd://" + root_ + "/disc:title=1", true},
      {"dvd://" + root_ + "/disc:title=2", true},
      {"dvd://" + root_ + "/disc:title=3", true},
  };
  EXPECT_EQ(Described(run), expected) << run.out;
}

// A walk that starts at the disc's VIDEO_TS folder (or at a link the user
// names) describes the titles, and the answers are those of the title paths.
TEST_F(ProbeWalk, StartsAtAVideoTsFolderOrANamedLink) {
  const Completed run = Probe({"--json-lines", "-r", root_ + "/disc/VIDEO_TS", root_ + "/side"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<std::pair<std::string, bool>> expected = {
      {"dvd://" + root_ + "/disc:title=1", true},
      {"dvd://" + root_ + "/disc:title=2", true},
      {"dvd://" + root_ + "/disc:title=3", true},
      {root_ + "/side/notes.txt", false},
      {root_ + "/side/x.mp4", true},
  };
  EXPECT_EQ(Described(run), expected) << run.out;

  const Completed title = Probe({"--json-lines", "dvd://" + root_ + "/disc:title=2"});
  const json walked = VazezavTest::ParseProbeOutput(SplitLines(run.out).at(1), true).at(0);
  const json named = VazezavTest::ParseProbeOutput(title.out, true).at(0);
  EXPECT_EQ(walked["format"], named["format"]);
  EXPECT_EQ(walked["streams"], named["streams"]);
}

// A folder the walk cannot read is a failed input in its place; the rest goes on.
TEST_F(ProbeWalk, ReportsAFolderItCannotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any folder";
  fs::permissions(root_ + "/a", fs::perms::none);
  const Completed run = Probe({"-r", root_});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(root_ + "/a: error: cannot read the folder: Permission denied"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(root_ + "/B.webm"), std::string::npos) << run.out;
}

// Without -r a folder stays an input that fails with its hint, as before.
TEST_F(ProbeWalk, AFolderWithoutRecursiveIsNoWalk) {
  const Completed run = Probe({"--json-lines", root_});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Described(run), (std::vector<std::pair<std::string, bool>>{{root_, false}}));
}

// --- lists of names ------------------------------------------------------------------

VazezavTest::RunOptions Fed(const std::string& input) {
  VazezavTest::RunOptions options;
  options.input = input;
  return options;
}

// Names as they are: spaces kept, empty lines skipped; with -0 a name may
// hold a newline. A list's names come after the command line's, and a list
// can name a folder to walk.
TEST(ProbeFilesFrom, ReadsNamesByLinesOrByNuls) {
  const ScratchDir dir;
  const std::string spaced = dir / " with space .mp4";
  const std::string newline = dir / "new\nline.mp4";
  fs::copy(Fixture("av.mp4"), spaced);
  fs::copy(Fixture("av.mp4"), newline);
  Copy(Fixture("av.webm"), dir / "sub/y.webm");

  const std::string lines = dir.Write("lines", spaced + "\n\n" + dir / "missing.mp4" + "\n" + dir / "sub");
  Completed run = Probe({"--json-lines", "-r", "--files-from", lines, Fixture("sub.mkv")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(Described(run),
            (std::vector<std::pair<std::string, bool>>{
                {Fixture("sub.mkv"), true}, {spaced, true}, {dir / "missing.mp4", false}, {dir / "sub/y.webm", true}}));

  run = Probe({"--json-lines", "-0", "--files-from", "-"}, Fed(newline + std::string(1, '\0') + spaced));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Described(run), (std::vector<std::pair<std::string, bool>>{{newline, true}, {spaced, true}}));
}

// An array for one answer, for several and for none, as for names on the
// command line, though the count is known only at the list's end.
TEST(ProbeFilesFrom, JsonIsAnArrayWhateverTheCount) {
  const std::string one = Fixture("av.mp4") + "\n";
  Completed run = Probe({"--json", "--files-from", "-"}, Fed(one));
  const json single = VazezavTest::ParseProbeOutput(run.out);
  ASSERT_TRUE(single.is_array()) << run.out;
  EXPECT_EQ(single.size(), 1u);
  run = Probe({"--json", "--files-from", "-", "-j", "2"}, Fed(one + Fixture("av.webm") + "\n" + one));
  const json array = VazezavTest::ParseProbeOutput(run.out);
  ASSERT_TRUE(array.is_array()) << run.out;
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[1]["input"], Fixture("av.webm"));
  run = Probe({"--json", "--files-from", "-"}, Fed(""));
  EXPECT_EQ(run.exitCode, 0);
  const json none = VazezavTest::ParseProbeOutput(run.out);
  EXPECT_TRUE(none.is_array() && none.empty()) << run.out;
}

TEST(ProbeFilesFrom, AListThatCannotBeReadIsAUsageError) {
  const ScratchDir dir;
  for (const std::string& list : {dir / "missing", dir.Path()}) {
    const Completed run = Probe({"--files-from", list});
    EXPECT_EQ(run.exitCode, 2) << list;
    EXPECT_NE(run.err.find("--files-from " + list), std::string::npos) << run.err;
  }
}

// --- a probe that stays open ---------------------------------------------------------

// The probe with pipes on its standard input and output, killed if the test
// leaves it running.
class Server {
 public:
  explicit Server(std::vector<std::string> args) {
    args.insert(args.begin(), VazezavTest::ProbePath());
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toProbe_ = in[1];
    fromProbe_ = out[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn");
  }
  ~Server() {
    CloseInput();
    if (fromProbe_ >= 0) close(fromProbe_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Send(const std::string& name) {
    const std::string line = name + "\n";
    ASSERT_EQ(write(toProbe_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void CloseInput() {
    if (toProbe_ >= 0) close(toProbe_);
    toProbe_ = -1;
  }

  // The next line, or none when the probe ended or said nothing for long: a
  // guard against a hang, never a measure of speed.
  std::optional<std::string> ReadLine() {
    constexpr int kGuardMilliseconds = 120000;
    for (;;) {
      if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      pollfd fd = {fromProbe_, POLLIN, 0};
      const int ready = poll(&fd, 1, kGuardMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = read(fromProbe_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // The exit status once the probe ends by itself.
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int toProbe_ = -1, fromProbe_ = -1;
  std::string pending_;
};

// A server writes one name and reads its answer before it writes the next:
// each answer must be out while standard input is still open. A bad name in
// between is one failed answer, and the end of the input ends the probe with
// the usual exit status.
TEST(ProbeStaysOpen, AnswersEachNameBeforeTheNextIsWritten) {
  const ScratchDir dir;
  const std::string text = dir.Write("notes.txt", "not media\n");
  const std::vector<std::pair<std::string, bool>> names = {{Fixture("av.mp4"), true},
                                                           {dir / "missing.mkv", false},
                                                           {text, false},
                                                           {"dvd://" + Fixture("dvd-three") + ":title=2", true},
                                                           {Fixture("av.webm"), true}};
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    Server probe({"--files-from", "-", "--json-lines", "-j", jobs});
    for (const auto& [name, ok] : names) {
      probe.Send(name);
      const std::optional<std::string> line = probe.ReadLine();
      ASSERT_TRUE(line) << "no answer for " << name << " while standard input stays open";
      const json answer = VazezavTest::ParseProbeOutput(*line, true).at(0);
      EXPECT_EQ(answer["input"], name);
      EXPECT_EQ(answer["ok"], ok) << *line;
    }
    probe.CloseInput();
    EXPECT_EQ(probe.ReadLine(), std::nullopt);
    EXPECT_EQ(probe.Wait(), 1);
  }
}

}  // namespace
