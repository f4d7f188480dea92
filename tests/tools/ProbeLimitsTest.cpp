// vazezav-probe at the system's limits: a full disk under what it writes,
// standard output that takes nothing, no thread left for its workers. Each
// fails with a message, or does the work with less, and leaves nothing behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "Sanitizers.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::FileContents;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::ProbePath;
using vztest::ScratchDir;

// --- a full disk ---------------------------------------------------------------------

// A tmpfs of a few KiB on a folder of its own. It is mounted in a mount
// namespace of this test process's own, so it goes with the process however
// the test ends, and the host never sees it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(size_t bytes) {
    static const int unshared = [] {
      if (unshare(CLONE_NEWNS) != 0) return errno;
      return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    }();
    if (unshared != 0) {
      why_ = std::string("no mount namespace of its own for this test: ") + std::strerror(unshared);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }
  const ScratchDir& Dir() const { return dir_; }

  // Takes up whatever room is left, as "filler".
  void Fill() const {
    std::ofstream out(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
  std::string why_;
};

constexpr char kNoSpace[] = "No space left on device";

TEST(ProbeFullDisk, ARemuxFailsAndLeavesNoFile) {
  const SmallFileSystem disk(128 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  // A Matroska file of about the recording's 380 KB.
  const Completed run = Probe({"--remux", disk.Dir() / "out.mkv", Fixture("restart.vob")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(kNoSpace), std::string::npos) << run.err;
  EXPECT_EQ(disk.Dir().Names(), std::set<std::string>{});
}

TEST(ProbeFullDisk, APageFailsAndLeavesNoFile) {
  const SmallFileSystem disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  disk.Fill();
  const Completed run = Probe({"--html", disk.Dir() / "page.html", Fixture("av.mp4")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("--html: cannot write " + (disk.Dir() / "page.html")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(kNoSpace), std::string::npos) << run.err;
  EXPECT_FALSE(run.out.empty()) << "the answer itself still comes";
  EXPECT_EQ(disk.Dir().Names(), std::set<std::string>{"filler"});
}

// Standard input is kept in the temporary folder: a full one fails the input, not the run.
TEST(ProbeFullDisk, StandardInputThatCannotBeKeptFailsWithTheReason) {
  const SmallFileSystem disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  VazezavTest::RunOptions piped;
  piped.input = FileContents(Fixture("restart.vob"));
  // The probe stops reading early: that must cost the feeder an EPIPE, not this process a SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const Completed run = VazezavTest::Run(
      {"sh", "-c", "TMPDIR=$1 exec \"$0\" --json - \"$2\"", ProbePath(), disk.Dir().Path(), Fixture("av.mp4")}, piped);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json answers = VazezavTest::ParseProbeOutput(run.out);
  ASSERT_EQ(answers.size(), 2u) << run.out;
  EXPECT_EQ(answers[0]["ok"], false);
  const std::string description = answers[0]["error"]["description"];
  EXPECT_NE(description.find("cannot keep standard input in " + disk.Dir().Path()), std::string::npos) << description;
  EXPECT_NE(description.find(kNoSpace), std::string::npos) << description;
  EXPECT_EQ(answers[1]["ok"], true);
  EXPECT_EQ(disk.Dir().Names(), std::set<std::string>{});
}

// Answers that never reached standard output are no success.
TEST(ProbeFullDisk, StandardOutputThatTakesNothingFailsTheRun) {
  const std::vector<std::vector<std::string>> cases = {
      {Fixture("av.mp4")},
      {"--json", Fixture("av.mp4"), Fixture("sub.mkv")},
      {"--dvd", Fixture("dvd-three")},
      {"--version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" > /dev/full", "sh", ProbePath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Completed run = VazezavTest::Run(argv);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos) << run.err;
  }
}

// --- no threads left ---------------------------------------------------------------------

// The command that runs a program under a limit of one process for its user,
// so that it can start no thread; nullopt when the limit cannot be made to
// bind here (RLIMIT_NPROC binds no root: root runs it as nobody).
std::optional<std::vector<std::string>> WithoutThreads() {
  std::vector<std::string> prefix;
  if (geteuid() == 0) prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  prefix.insert(prefix.end(), {"prlimit", "--nproc=1", "--"});
  std::vector<std::string> check = prefix;
  check.insert(check.end(), {"sh", "-c", "true & wait"});
  if (VazezavTest::Run(check).exitCode == 0) return std::nullopt;
  std::vector<std::string> works = prefix;
  works.push_back("true");
  if (VazezavTest::Run(works).exitCode != 0) return std::nullopt;
  return prefix;
}

TEST(ProbeWithoutThreads, DescribesEveryInputAsOneWorkerWould) {
  VZ_SKIP_UNDER_ASAN("threads");
  const std::optional<std::vector<std::string>> limited = WithoutThreads();
  if (!limited) GTEST_SKIP() << "no way here to run the probe unable to start threads (setpriv, prlimit)";
  const std::vector<std::string> inputs = {Fixture("av.mp4"), Fixture("sub.mkv"), Fixture("av.webm"),
                                           std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-file.mp4", Fixture("av.ts")};
  std::vector<std::string> serial = {ProbePath(), "--json", "-j", "1"};
  serial.insert(serial.end(), inputs.begin(), inputs.end());
  const Completed alone = VazezavTest::Run(serial);
  EXPECT_EQ(alone.exitCode, 1) << alone.err;

  std::vector<std::string> parallel = *limited;
  parallel.insert(parallel.end(), {ProbePath(), "--json", "-j", "4"});
  parallel.insert(parallel.end(), inputs.begin(), inputs.end());
  const Completed run = VazezavTest::Run(parallel);
  EXPECT_EQ(run.exitCode, alone.exitCode) << run.err;
  EXPECT_EQ(run.out, alone.out);
  EXPECT_NE(run.err.find("-j 4: no more threads could be started"), std::string::npos) << run.err;
}

}  // namespace
