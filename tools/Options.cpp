#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace VazezavProbe {

namespace {

// Strict: "2x" or "" is a mistake the user wants to hear about, not a 2 or a 0.
double ParseSeconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError{option + " wants a number of seconds, not '" + text + "'"};
  }
  return value;
}

long ParseInteger(const std::string& option, const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max) {
    throw UsageError{option + " wants an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + text + "'"};
  }
  return value;
}

// "all", or title numbers separated by commas, in the caller's order.
void ParseTitles(const std::string& text, Options& options) {
  if (text == "all") {
    options.describeAll = true;
    return;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string number = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      throw UsageError{"--describe wants all or title numbers like 1,3, not '" + text + "'"};
    }
    options.describeTitles.push_back(static_cast<unsigned>(ParseInteger("--describe", number, 1, 99999)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// What a --dvd command line may not combine, and what only it may use.
void CheckModes(const Options& options, bool previewOptions, bool fileOptions) {
  if (options.help) return;
  if (options.force && !options.remuxOutput) throw UsageError{"--force is for --remux"};
  if (options.remuxOutput) {
    if (options.dvdDisc || options.Describes() || previewOptions || fileOptions) {
      throw UsageError{"--remux takes only --force, --json, --plugin and -v; a DVD title is dvd://DISC:title=N"};
    }
    if (options.inputs.size() != 1) throw UsageError{"--remux copies one input"};
    return;
  }
  if (options.dvdDisc) {
    if (!options.inputs.empty()) throw UsageError{"--dvd describes one disc; drop the other inputs"};
    if (fileOptions) throw UsageError{"--packets, --seek, --subtitle-charset and -j are for files, not --dvd"};
    if (previewOptions && !options.Describes()) throw UsageError{"--preview-* options need --describe"};
    return;
  }
  if (options.Describes() || previewOptions) throw UsageError{"--describe and --preview-* need --dvd DISC"};
  if (options.inputs.empty()) throw UsageError{"no input given"};
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  bool previewOptions = false, fileOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    // Both "--seek 2" and "--seek=2".
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw UsageError{name + " needs a value"};
      return argv[++i];
    };
    auto noValue = [&]() {
      if (inlineValue) throw UsageError{name + " takes no value"};
    };

    if (name == "--") {
      noValue();
      optionsEnded = true;
    } else if (name == "--json") {
      noValue();
      options.json = true;
    } else if (name == "--packets") {
      noValue();
      options.packets = true;
      fileOptions = true;
    } else if (name == "--seek") {
      options.seekSeconds = ParseSeconds(name, value());
      fileOptions = true;
    } else if (name == "--subtitle-charset") {
      options.subtitleCharset = value();
      if (options.subtitleCharset.empty()) throw UsageError{"--subtitle-charset needs a charset name"};
      fileOptions = true;
    } else if (name == "-j" || name == "--jobs") {
      options.jobs = static_cast<unsigned>(ParseInteger(name, value(), 1, 256));
      fileOptions = true;
    } else if (name == "--plugin") {
      options.pluginPath = value();
    } else if (name == "-v" || name == "--verbose") {
      options.verbosity = static_cast<int>(ParseInteger(name, value(), 0, 10));
    } else if (name == "--dvd") {
      options.dvdDisc = value();
      if (options.dvdDisc->empty()) throw UsageError{"--dvd needs a disc path"};
    } else if (name == "--describe") {
      ParseTitles(value(), options);
    } else if (name == "--preview-dir") {
      options.previewDir = value();
      if (options.previewDir.empty()) throw UsageError{"--preview-dir needs a directory"};
      previewOptions = true;
    } else if (name == "--preview-at") {
      options.previewPercent = static_cast<int>(ParseInteger(name, value(), 0, 100));
      previewOptions = true;
    } else if (name == "--preview-max") {
      const double seconds = ParseSeconds(name, value());
      if (seconds < 0 || seconds > 1e9) throw UsageError{"--preview-max wants seconds from 0 on"};
      options.previewMaxSeconds = seconds;
      previewOptions = true;
    } else if (name == "--remux") {
      options.remuxOutput = value();
      if (options.remuxOutput->empty() || *options.remuxOutput == "-") throw UsageError{"--remux needs a file name (not standard output: the muxer goes back into the file)"};
    } else if (name == "--force") {
      noValue();
      options.force = true;
    } else if (name == "-h" || name == "--help") {
      noValue();
      options.help = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  CheckModes(options, previewOptions, fileOptions);
  return options;
}

const char* UsageText() {
  return "usage: vazezav-probe [--json] [--packets] [--seek SECONDS] [--subtitle-charset NAME]\n"
         "                     [-j N] [--plugin PATH] [-v N] INPUT...\n"
         "       vazezav-probe [--json] --dvd DISC [--describe all|N,M,...] [--preview-dir DIR]\n"
         "                     [--preview-at PERCENT] [--preview-max SECONDS] [--plugin PATH] [-v N]\n"
         "       vazezav-probe [--json] --remux OUT.mkv [--force] [--plugin PATH] [-v N] INPUT\n"
         "\n"
         "Loads the VazezavEZ parser plug-in as the host does and describes each INPUT,\n"
         "or with --dvd a whole disc through the plug-in's DVD reader.\n"
         "\n"
         "  --json                   one JSON object per input (an array for several inputs)\n"
         "  --packets                read every packet and count them per stream\n"
         "  --seek SECONDS           then seek the main stream and report the first time after it\n"
         "  --subtitle-charset NAME  open INPUT as PATH|params:subtitle_encoding=NAME\n"
         "  -j N                     describe N inputs at a time (output order stays the input order)\n"
         "  --plugin PATH            the plug-in to load (default: ../lib/libVazezavEZ.so beside this program)\n"
         "  -v N                     verbose logging level of the plug-in, on stderr\n"
         "  --dvd DISC               describe the disc: its folder, its VIDEO_TS folder or an ISO image\n"
         "  --describe all|N,M,...   also describe these titles in full (the reader's order: longest first)\n"
         "  --preview-dir DIR        write a preview of each described title there as title-N.png\n"
         "  --preview-at PERCENT     where in a title the preview is taken (default 10)\n"
         "  --preview-max SECONDS    but never later than this\n"
         "  --remux OUT.mkv          copy INPUT (a file, a recording or dvd://DISC:title=N) into a Matroska file\n"
         "  --force                  with --remux: replace OUT.mkv when it exists\n"
         "\n"
         "Exit status: 0 every input (or the disc and every described title) described, 1 some failed,\n"
         "2 usage error or no plug-in. With --remux: 0 the file was written, 1 it was not.\n";
}

}  // namespace VazezavProbe
