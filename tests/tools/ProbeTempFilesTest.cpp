// An interrupted probe leaves no UTF-8 copy of a UTF-16 input behind, whether
// it is asked to stop or killed outright.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ScratchDir.h"

namespace {

namespace fs = boost::filesystem;

// A UTF-16LE subtitle whose conversion takes long enough to be interrupted:
// real cues at the start, then zeros (sparse) up to `size` bytes.
void WriteLongUtf16Text(const std::string& path, uintmax_t size) {
  std::string text;
  for (int i = 1; i <= 200; ++i)
    text += std::to_string(i) + "\r\n00:00:01,000 --> 00:00:02,000\r\nCue " + std::to_string(i) + "\r\n\r\n";
  std::ofstream out(path, std::ios::binary);
  out << "\xff\xfe";
  for (const char c : text) out.put(c).put('\0');
  out.close();
  fs::resize_file(path, size);
}

struct Interruption {
  const char* name;
  int signal;
};

class ProbeInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(ProbeInterrupted, LeavesNoTemporaryCopy) {
  const vztest::ScratchDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string input = dir / "long.srt";
  WriteLongUtf16Text(input, 60u * 1024 * 1024);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(VAZEZAV_PROBE_PATH, VAZEZAV_PROBE_PATH, input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Past loading the plug-in, into the conversion (about half a second here).
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill(pid, GetParam().signal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), GetParam().signal) << "the probe must still die of the signal it got";
  } else {
    // Finished before the signal came: nothing was interrupted, but nothing may be left either.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary copy outlived the probe";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProbeInterrupted,
                         ::testing::Values(Interruption{"Term", SIGTERM}, Interruption{"Int", SIGINT},
                                           Interruption{"Kill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
