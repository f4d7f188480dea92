// The probe's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VazezavProbe {

// --select-streams, as ffprobe picks streams: one stream by its index,
// every stream of a kind, or the n-th stream of a kind.
struct StreamSelection {
  enum class Kind { kIndex, kVideo, kAudio, kSubtitle };
  Kind kind = Kind::kIndex;
  // kIndex: the stream's index. Otherwise the n-th stream of the kind, from 0
  // in index order; none: every stream of the kind.
  std::optional<int> number;
};

// --read-interval START%END, in microseconds of the parser's time line.
struct ReadInterval {
  std::optional<int64_t> startUs;  // none: from where the parser starts, without a seek
  std::optional<int64_t> endUs;    // none: to the end
  // END was +DURATION without a START: endUs is the duration, counted from the
  // time of the first packet read, which only the reading tells.
  bool endFromFirstPacket = false;
};

struct Options {
  bool Describes() const { return describeAll || !describeTitles.empty(); }

  bool json = false;
  bool jsonLines = false;  // one compact JSON object a line; wins over --json
  bool packets = false;
  std::optional<double> seekSeconds;
  // --show-packets: every packet listed, of the selected streams, within the interval.
  bool showPackets = false;
  std::optional<StreamSelection> selectStreams;
  std::optional<ReadInterval> readInterval;
  std::string subtitleCharset;
  unsigned jobs = 1;
  std::string pluginPath;  // empty: ../lib/libVazezavEZ.so beside the executable
  int verbosity = 0;
  // Whole-disc description through the plug-in's DVD reader (--dvd DISC).
  std::optional<std::string> dvdDisc;
  // Titles to describe in full, in the order given; "all" is every title of the disc.
  bool describeAll = false;
  std::vector<unsigned> describeTitles;
  bool chapters = false;   // --chapters: each title's chapters in the disc's listing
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
  // --remux-all DIR: with --dvd, every title (or those of --describe) into DIR (RemuxAll.h).
  std::optional<std::string> remuxAllDir;
  bool force = false;
  std::vector<std::string> inputs;
  // More inputs, after those of the command line: the names in this file, one
  // a line or, with nullSeparated, each ended by a NUL ("-": standard input).
  std::optional<std::string> filesFrom;
  bool nullSeparated = false;
  // Folders among the inputs are walked for the files in them; links met on
  // the way are followed only with followLinks.
  bool recursive = false;
  bool followLinks = false;

  // The inputs are more than the command line's names, and known only as they come.
  bool ListsInputs() const { return filesFrom || recursive; }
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
// A bash completion of the probe's options, from the same table as the parser.
std::string BashCompletion();

// An option as the help lists it: "-j N" and its help, "\n" starting each
// continuation line; in the help's order, for pages made from the same table.
struct HelpedOption {
  std::string shown;
  std::string help;
};
std::vector<HelpedOption> HelpedOptions();

}  // namespace VazezavProbe
