// Runs a program to completion and keeps what it printed.
#pragma once

#include <string>
#include <vector>

namespace VazezavTest {

struct Completed {
  int exitCode = -1;    // the exit status, or 128 + signal when killed by one
  std::string out, err;
};

// argv[0] is the program (looked up in PATH when it has no slash).
Completed Run(const std::vector<std::string>& argv);

}  // namespace VazezavTest
