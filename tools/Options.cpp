#include "Options.h"

#include <iconv.h>

#include <algorithm>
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

// The charset is handed on inside the input path, whose parameters are
// "&"-separated after a "|" marker: either character would smuggle in other
// parameters. A name iconv does not know would only fail later, less clearly.
void CheckCharset(const std::string& name) {
  if (name.empty()) throw UsageError{"--subtitle-charset needs a charset name"};
  if (name.find_first_of("&|") != std::string::npos) {
    throw UsageError{"--subtitle-charset wants a charset name, not '" + name + "'"};
  }
  const iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw UsageError{"--subtitle-charset: '" + name + "' is no charset known here (see iconv -l)"};
  }
  iconv_close(converter);
}

// What a --dvd command line may not combine, and what only it may use.
void CheckModes(const Options& options, bool previewOptions, bool fileOptions) {
  if (options.help || options.version) return;
  if (options.force && !options.remuxOutput) throw UsageError{"--force is for --remux"};
  if (options.remuxOutput) {
    if (options.dvdDisc || options.Describes() || previewOptions || fileOptions || !options.htmlPath.empty() ||
        options.jsonLines) {
      throw UsageError{
          "--remux takes only --force, --json, --quiet, --plugin and -v; a DVD title is dvd://DISC:title=N"};
    }
    if (options.inputs.size() != 1) throw UsageError{"--remux copies one input"};
    if (options.inputs.front() == kStandardInput) throw UsageError{"--remux reads a file, not standard input"};
    return;
  }
  if (std::count(options.inputs.begin(), options.inputs.end(), kStandardInput) > 1) {
    throw UsageError{"standard input (-) can be read only once"};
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
    } else if (name == "--json-lines") {
      noValue();
      options.jsonLines = true;
    } else if (name == "--packets") {
      noValue();
      options.packets = true;
      fileOptions = true;
    } else if (name == "--seek") {
      const double seconds = ParseSeconds(name, value());
      if (seconds < 0 || seconds > kMaxSeekSeconds) {
        throw UsageError{"--seek wants seconds from 0 to " + std::to_string(static_cast<int>(kMaxSeekSeconds))};
      }
      options.seekSeconds = seconds;
      fileOptions = true;
    } else if (name == "--subtitle-charset") {
      options.subtitleCharset = value();
      CheckCharset(options.subtitleCharset);
      fileOptions = true;
    } else if (name == "-j" || name == "--jobs") {
      options.jobs = static_cast<unsigned>(ParseInteger(name, value(), 1, 256));
      fileOptions = true;
    } else if (name == "--plugin") {
      options.pluginPath = value();
      if (options.pluginPath.empty()) throw UsageError{"--plugin needs the plug-in's path"};
    } else if (name == "-v" || name == "--verbose") {
      options.verbosity = static_cast<int>(ParseInteger(name, value(), 0, kMaxVerbosity));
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
    } else if (name == "--html") {
      options.htmlPath = value();
      if (options.htmlPath.empty()) throw UsageError{"--html needs a file name"};
    } else if (name == "-q" || name == "--quiet") {
      noValue();
      options.quiet = true;
    } else if (name == "--remux") {
      options.remuxOutput = value();
      if (options.remuxOutput->empty() || *options.remuxOutput == "-") {
        throw UsageError{"--remux needs a file name (not standard output: the muxer goes back into the file)"};
      }
    } else if (name == "--force") {
      noValue();
      options.force = true;
    } else if (name == "-h" || name == "--help") {
      noValue();
      options.help = true;
    } else if (name == "--version") {
      noValue();
      options.version = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  CheckModes(options, previewOptions, fileOptions);
  return options;
}

const char* UsageText() {
  return "usage: vazezav-probe [--json|--json-lines] [--html FILE] [--packets] [--seek SECONDS]\n"
         "                     [--subtitle-charset NAME] [-j N] [--plugin PATH] [-v N] [-q] INPUT...\n"
         "       vazezav-probe [--json|--json-lines] [--html FILE] --dvd DISC [--describe all|N,M,...]\n"
         "                     [--preview-dir DIR] [--preview-at PERCENT] [--preview-max SECONDS]\n"
         "                     [--plugin PATH] [-v N] [-q]\n"
         "       vazezav-probe [--json] --remux OUT.mkv [--force] [--plugin PATH] [-v N] [-q] INPUT\n"
         "       vazezav-probe --version\n"
         "\n"
         "Loads the VazezavEZ parser plug-in as the host does and describes each INPUT\n"
         "(- for standard input), or with --dvd a whole disc through the plug-in's DVD reader.\n"
         "Each answer is printed as soon as it and every earlier one are done.\n"
         "\n"
         "  --json                   one JSON object per input (an array for several inputs)\n"
         "  --json-lines             one JSON object per input, each on one line\n"
         "  --html FILE              also write a self-contained HTML page of what was found\n"
         "  --packets                read every packet and count them per stream\n"
         "  --seek SECONDS           then seek the main stream (0 to 86400 s) and report the first time after it\n"
         "  --subtitle-charset NAME  open INPUT as PATH|params:subtitle_encoding=NAME\n"
         "  -j N                     describe N inputs at a time (output order stays the input order)\n"
         "  --plugin PATH            the plug-in to load (default: ../lib/libVazezavEZ.so beside this program)\n"
         "  -v N                     verbose logging level of the plug-in (up to 99), on stderr;\n"
         "                           also lets the libraries' own messages through\n"
         "  -q, --quiet              no progress line on the terminal\n"
         "  --version                the versions of this program and its libraries\n"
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
