// Runs a program and keeps what it printed: to completion, or step by step.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace VazezavTest {

struct Completed {
  int exitCode = -1;  // the exit status, or 128 + signal when killed by one
  std::string out, err;
};

struct RunOptions {
  std::string workingDir;            // empty: the test's own
  std::optional<std::string> input;  // fed to stdin through a pipe; none: /dev/null
  bool stderrTerminal = false;       // stderr on a pseudo-terminal instead of a pipe
};

// argv[0] is the program (looked up in PATH when it has no slash).
Completed Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program that runs while the test reads its stdout a line at a time.
class Running {
 public:
  explicit Running(const std::vector<std::string>& argv);
  ~Running();  // kills the program if it still runs
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The next line of stdout without its newline; nullopt at its end, or when
  // none came within the guard time (a hang; never a measure of speed).
  std::optional<std::string> ReadLine();
  bool Exited();  // without waiting
  // Reads the rest of stdout and stderr and waits for the exit.
  Completed Finish();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace VazezavTest
