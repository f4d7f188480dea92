// The plug-in's side of the helper boundary: a helper that is missing, silent,
// dead or lying makes the calls fail (a read fails, it does not end the title),
// is replaced by a new one for the next title, and is never left behind. Real discs, through the real helper, are read
// in the title input's and the parsers' tests.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChildProcesses.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "DvdTestSupport.h"
#include "Sanitizers.h"
#include "dvd/FormatContextInputDVD.h"
#include "dvd/HelperProcess.h"
#include "dvd/NavigationClient.h"
#include "dvd/TitlePath.h"

using namespace dvdtest;

namespace {

using vztest::ChildProcesses;

struct FaultCase {
  const char* fault;
  bool opens;  // the disc opens, and the fault shows later
};

class MisbehavingHelper : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MisbehavingHelper, MakesTheCallFailAndIsReaped) {
  const FaultCase& c = GetParam();
  ScopedEnv helper(kDvdnavHelperVariable, VAZEZAV_FAKE_HELPER_PATH);
  ScopedEnv fault("VAZEZAV_FAKE_HELPER", c.fault);
  ScopedEnv deadline(kDvdnavDeadlineVariable, "0.5");
  const std::set<pid_t> before = ChildProcesses();
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<NavigationClient> nav = NavigationClient::Open("/fake/disc", 0);
  EXPECT_EQ(c.opens, nav != nullptr) << c.fault;
  if (nav) {
    EXPECT_TRUE(nav->RestartTitle(1));
    uint8_t buffer[kDvdBlockSize];
    int got = 0;
    for (int reads = 0; reads < 100 && (got = NavigationClient::Read(nav.get(), buffer, sizeof buffer)) > 0; ++reads) {
    }
    EXPECT_EQ(AVERROR(EIO), got) << c.fault << ": reading fails, it does not end";
    EXPECT_FALSE(nav->Usable());
    EXPECT_TRUE(nav->Lost());
    EXPECT_FALSE(nav->LostReason().empty());
    EXPECT_EQ(AVERROR(EIO), NavigationClient::Read(nav.get(), buffer, sizeof buffer))
        << c.fault << ": and stays failed";
    EXPECT_EQ(-1, NavigationClient::Seek(nav.get(), 0, SEEK_SET)) << c.fault;
    // The next title gets a helper of its own (this one misbehaves the same way, later).
    EXPECT_TRUE(nav->RestartTitle(1)) << c.fault;
    EXPECT_FALSE(nav->Lost());
    nav.reset();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.fault << ": the deadline held";
  EXPECT_EQ(before, ChildProcesses()) << c.fault << ": no helper left running or unreaped";
}

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingHelper,
                         ::testing::Values(FaultCase{"silent", false}, FaultCase{"exit", false},
                                           FaultCase{"crash", false}, FaultCase{"version", false},
                                           FaultCase{"oversize", false}, FaultCase{"bad-disc", false},
                                           FaultCase{"negative-lengths", false}, FaultCase{"bad-blocks", true},
                                           FaultCase{"die-reading", true}, FaultCase{"slow-reading", true}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// A helper whose answer about the title does not hold up is lost: the question goes
// unanswered, and the title's reading fails after it. The same questions of a helper
// whose answers hold are answered.
struct LyingAnswer {
  const char* fault;
  const char* question;
  std::function<bool(NavigationClient&)> ask;
  const char* reason;
};

void PrintTo(const LyingAnswer& c, std::ostream* os) { *os << c.fault; }

class LyingHelper : public ::testing::TestWithParam<LyingAnswer> {};

TEST_P(LyingHelper, IsLostOverAnAnswerThatDoesNotHoldUp) {
  const LyingAnswer& c = GetParam();
  ScopedEnv helper(kDvdnavHelperVariable, VAZEZAV_FAKE_HELPER_PATH);
  {
    ScopedEnv fault("VAZEZAV_FAKE_HELPER", "truthful");
    std::unique_ptr<NavigationClient> nav = NavigationClient::Open("/fake/disc", 0);
    ASSERT_TRUE(nav && nav->RestartTitle(1));
    EXPECT_TRUE(c.ask(*nav)) << c.question << ", of a helper that tells the truth";
    EXPECT_FALSE(nav->Lost());
  }
  ScopedEnv fault("VAZEZAV_FAKE_HELPER", c.fault);
  std::unique_ptr<NavigationClient> nav = NavigationClient::Open("/fake/disc", 0);
  ASSERT_TRUE(nav && nav->RestartTitle(1));
  EXPECT_FALSE(c.ask(*nav)) << c.question;
  EXPECT_TRUE(nav->Lost());
  // What became of the helper may follow ("; it had ended with status 0"),
  // depending on whether it had gone by the time it was stopped.
  EXPECT_EQ(0u, nav->LostReason().rfind(c.reason, 0)) << nav->LostReason();
  uint8_t buffer[kDvdBlockSize];
  EXPECT_EQ(AVERROR(EIO), NavigationClient::Read(nav.get(), buffer, sizeof buffer));
}

INSTANTIATE_TEST_SUITE_P(Faults, LyingHelper,
                         ::testing::Values(LyingAnswer{"bad-chapters", "the chapters",
                                                       [](NavigationClient& nav) {
                                                         std::vector<int64_t> starts;
                                                         return nav.ChapterStarts(1, &starts) && starts.size() == 1;
                                                       },
                                                       "chapters that do not hold up"},
                                           LyingAnswer{"bad-palette", "the stream tables",
                                                       [](NavigationClient& nav) {
                                                         auto tables = std::make_unique<StreamTables>();
                                                         return nav.CurrentStreamTables(tables.get()) &&
                                                                tables->paletteKnown;
                                                       },
                                                       "stream tables that do not hold up"},
                                           LyingAnswer{"bad-attributes", "the title's attributes",
                                                       [](NavigationClient& nav) {
                                                         TitleAttributes attributes;
                                                         return nav.Attributes(1, &attributes) &&
                                                                attributes.audioCount == 1 &&
                                                                attributes.aspect == DvdAspect::Wide;
                                                       },
                                                       "title attributes that do not hold up"}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(HelperProcess, AMissingHelperFailsTheOpeningWithTheTitleInputsErrorAndItsCause) {
  DVD_REQUIRE_DISC("dvd-three");
  ScopedEnv helper(kDvdnavHelperVariable, "/nonexistent/vazezav-dvdnav");
  const Failure f =
      Capture([] { AVFormatContextInputDVD input(Talvek::Proc::TitlePath::Format(Disc("dvd-three"), 1)); });
  ASSERT_TRUE(f.thrown);
  EXPECT_EQ("ParserException", f.type);
  EXPECT_EQ("Can't open DVD (No such file or directory)", f.description);
  EXPECT_EQ(28, f.code);
}

// With every descriptor in use the helper's socket cannot be made: the disc is not
// at fault, and the error says what is.
TEST(HelperProcess, NoDescriptorLeftNamesTheCause) {
  VZ_SKIP_UNDER_ASAN("descriptors");
  DVD_REQUIRE_DISC("dvd-three");
  const std::string path = Talvek::Proc::TitlePath::Format(Disc("dvd-three"), 1);
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);  // the directory's own descriptor is closed again by now
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  // Fill whatever is free below the limit.
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  const Failure f = Capture([&] { AVFormatContextInputDVD input(path); });
  for (int fd : held) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_TRUE(f.thrown);
  EXPECT_EQ("Can't open DVD (Too many open files)", f.description);
  EXPECT_EQ(28, f.code);
  // And with descriptors to be had again, the disc opens.
  EXPECT_FALSE(Capture([&] { AVFormatContextInputDVD input(path); }).thrown);
}

TEST(HelperProcess, IsFoundBesideTheCodeThatStartsIt) {
  ScopedEnv helper(kDvdnavHelperVariable, nullptr);
  const std::string path = HelperProcess::ProgramPath();
  // The path is compared as unresolved text, so the "/../" must still be in it.
  EXPECT_NE(std::string::npos, path.find("/../libexec/vazezav-dvdnav")) << path;
  EXPECT_EQ(0, access(path.c_str(), X_OK)) << path;
}

// A helper killed under a reader (as a disc that crashes libdvdnav does): reading
// the title fails (not an end), seeking fails, the next title reads through a new
// helper, the process goes on and nothing is left.
TEST(HelperProcess, KilledUnderAReaderFailsTheTitleAndTheNextTitleReadsThroughANewOne) {
  DVD_REQUIRE_DISC("dvd-three");
  const std::set<pid_t> before = ChildProcesses();
  {
    AVFormatContextInputDVD input(Talvek::Proc::TitlePath::Format(Disc("dvd-three"), 3));
    AVIOContext* io = input.Context()->pb;
    uint8_t buffer[kDvdBlockSize];
    ASSERT_GT(avio_read(io, buffer, sizeof buffer), 0);
    std::set<pid_t> helpers = ChildProcesses();
    for (pid_t pid : before) helpers.erase(pid);
    ASSERT_EQ(1u, helpers.size());
    kill(*helpers.begin(), SIGKILL);
    int64_t total = 0;
    int got = 0;
    while ((got = avio_read(io, buffer, sizeof buffer)) > 0) total += got;
    EXPECT_LT(total, 10 * 1000 * 1000) << "what the helper had sent already, at most";
    EXPECT_EQ(AVERROR(EIO), got);
    EXPECT_EQ(AVERROR(EIO), io->error) << "a failed read, which libavformat tells from the end";
    EXPECT_TRUE(input.Navigation()->Lost());
    EXPECT_LT(avio_seek(io, 0, SEEK_SET), 0);
    const Failure f = Capture([&] { input.OpenTitle(2); });
    EXPECT_FALSE(f.thrown) << f.description;
    EXPECT_GT(avio_read(input.Context()->pb, buffer, sizeof buffer), 0);
    std::set<pid_t> now = ChildProcesses();
    for (pid_t pid : before) now.erase(pid);
    EXPECT_EQ(1u, now.size()) << "the lost helper reaped, its successor running";
  }
  EXPECT_EQ(before, ChildProcesses());
}

}  // namespace
