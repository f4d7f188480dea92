// The probe's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace VazezavProbe {

struct Options {
  bool Describes() const { return describeAll || !describeTitles.empty(); }

  bool json = false;
  bool jsonLines = false;  // one compact JSON object a line; wins over --json
  bool packets = false;
  std::optional<double> seekSeconds;
  std::string subtitleCharset;
  unsigned jobs = 1;
  std::string pluginPath;  // empty: ../lib/libVazezavEZ.so beside the executable
  int verbosity = 0;
  // Whole-disc description through the plug-in's DVD reader (--dvd DISC).
  std::optional<std::string> dvdDisc;
  // Titles to describe in full, in the order given; "all" is every title of the disc.
  bool describeAll = false;
  std::vector<unsigned> describeTitles;
  std::string previewDir;  // empty: no preview files
  int previewPercent = 10;
  std::optional<double> previewMaxSeconds;
  std::string htmlPath;  // empty: no HTML page
  bool quiet = false;    // no progress line
  bool help = false;
  bool version = false;
  // --remux OUT: copy the one input into a Matroska file (Remux.h). --force
  // replaces the --remux or --html file when it exists, never an input.
  std::optional<std::string> remuxOutput;
  bool force = false;
  std::vector<std::string> inputs;
};

// Thrown for a command line the probe cannot run; the message says why.
struct UsageError {
  std::string message;
};

// The name that stands for standard input.
inline constexpr const char* kStandardInput = "-";

// The highest verbosity the plug-in logs at is 41; glog takes any level, so do we.
inline constexpr int kMaxVerbosity = 99;
// Seek targets beyond a day are no believable place in any medium.
inline constexpr double kMaxSeekSeconds = 86400;

Options ParseOptions(int argc, char** argv);
const char* UsageText();

}  // namespace VazezavProbe
