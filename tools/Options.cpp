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

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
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
    } else if (name == "--seek") {
      options.seekSeconds = ParseSeconds(name, value());
    } else if (name == "--subtitle-charset") {
      options.subtitleCharset = value();
      if (options.subtitleCharset.empty()) throw UsageError{"--subtitle-charset needs a charset name"};
    } else if (name == "-j" || name == "--jobs") {
      options.jobs = static_cast<unsigned>(ParseInteger(name, value(), 1, 256));
    } else if (name == "--plugin") {
      options.pluginPath = value();
    } else if (name == "-v" || name == "--verbose") {
      options.verbosity = static_cast<int>(ParseInteger(name, value(), 0, 10));
    } else if (name == "--dvd") {
      noValue();
      options.dvd = true;
    } else if (name == "-h" || name == "--help") {
      noValue();
      options.help = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  if (!options.help && options.inputs.empty()) throw UsageError{"no input given"};
  return options;
}

const char* UsageText() {
  return "usage: vazezav-probe [--json] [--packets] [--seek SECONDS] [--subtitle-charset NAME]\n"
         "                     [-j N] [--plugin PATH] [-v N] INPUT...\n"
         "\n"
         "Loads the VazezavEZ parser plug-in as the host does and describes each INPUT.\n"
         "\n"
         "  --json                   one JSON object per input (an array for several inputs)\n"
         "  --packets                read every packet and count them per stream\n"
         "  --seek SECONDS           then seek the main stream and report the first time after it\n"
         "  --subtitle-charset NAME  open INPUT as PATH|params:subtitle_encoding=NAME\n"
         "  -j N                     describe N inputs at a time (output order stays the input order)\n"
         "  --plugin PATH            the plug-in to load (default: ../lib/libVazezavEZ.so beside this program)\n"
         "  -v N                     verbose logging level of the plug-in, on stderr\n"
         "  --dvd                    reserved for describing a whole disc; not available yet\n"
         "\n"
         "Exit status: 0 every input described, 1 some input failed, 2 usage error or no plug-in.\n";
}

}  // namespace VazezavProbe
