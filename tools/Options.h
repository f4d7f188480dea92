// The probe's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace VazezavProbe {

struct Options {
  bool json = false;
  bool packets = false;
  std::optional<double> seekSeconds;
  std::string subtitleCharset;
  unsigned jobs = 1;
  std::string pluginPath;  // empty: ../lib/libVazezavEZ.so beside the executable
  int verbosity = 0;
  bool dvd = false;  // reserved: whole-disc description through the DVD reader factory
  bool help = false;
  std::vector<std::string> inputs;
};

// Thrown for a command line the probe cannot run; the message says why.
struct UsageError {
  std::string message;
};

Options ParseOptions(int argc, char** argv);
const char* UsageText();

}  // namespace VazezavProbe
