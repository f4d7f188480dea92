#include "Options.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace VazezavProbe {

namespace {

// Strict: "2x" or "" is a mistake the user wants to hear about, not a 2 or a 0.
double ParseSeconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an ERANGE left from
  // earlier would refuse a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because end then already points at the closing zero. strtod
  // also accepts "inf" and "nan", which isfinite turns away.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError{option + " wants a number of seconds, not '" + text + "'"};
  }
  return value;
}

// Both bounds are allowed values. With 1 to 256, "256" passes, while "0", "257", "4k" and ""
// throw; a number too large for long is caught by ERANGE.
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

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A stream index or an ordinal of --select-streams; empty when it is no number that fits.
std::optional<int> StreamNumber(const std::string& text) {
  if (!AllDigits(text) || text.size() > 9) return std::nullopt;  // nine digits always fit an int
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

StreamSelection ParseStreamSelection(const std::string& spelled, const std::string& text) {
  const UsageError bad{
      spelled + " wants a stream index (1), a kind v, a or s, or the N-th stream of a kind (v:0), not '" + text + "'"};
  StreamSelection selection;
  if (const std::optional<int> index = StreamNumber(text)) {
    selection.number = index;
    return selection;
  }
  if (text.empty()) throw bad;
  switch (text[0]) {
    case 'v':
      selection.kind = StreamSelection::Kind::kVideo;
      break;
    case 'a':
      selection.kind = StreamSelection::Kind::kAudio;
      break;
    case 's':
      selection.kind = StreamSelection::Kind::kSubtitle;
      break;
    default:
      throw bad;
  }
  if (text.size() == 1) return selection;
  if (text[1] != ':' || !(selection.number = StreamNumber(text.substr(2)))) throw bad;
  return selection;
}

// Seconds ("1.5") or [hh:]mm:ss[.frac], as FFmpeg reads a duration, in
// microseconds (digits past them are dropped); empty for anything else.
std::optional<int64_t> ParseTimeUs(const std::string& text) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return std::nullopt;
  std::string& last = fields.back();
  std::string fraction;
  if (const size_t dot = last.find('.'); dot != std::string::npos) {
    fraction = last.substr(dot + 1);
    last.resize(dot);
    if (!AllDigits(fraction)) return std::nullopt;
  }
  // Plain seconds and hours take any number; beside a colon, minutes and
  // seconds are one or two digits below 60, as on a clock.
  constexpr size_t kMaxDigits = 12;  // far more than a day needs, far from overflowing
  const size_t firstClockField = fields.size() == 3 ? 1 : 0;
  int64_t seconds = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (!AllDigits(field) || field.size() > kMaxDigits) return std::nullopt;
    const int64_t value = std::strtoll(field.c_str(), nullptr, 10);
    if (fields.size() > 1 && i >= firstClockField && (field.size() > 2 || value >= 60)) return std::nullopt;
    seconds = seconds * 60 + value;
  }
  fraction.resize(6, '0');
  return seconds * 1000000 + std::strtoll(fraction.c_str(), nullptr, 10);
}

// "all", or title numbers separated by commas, in the caller's order.
void ParseTitles(const std::string& text, Options& options) {
  if (text == "all") {
    options.describeAll = true;
    return;
  }
  // Each turn takes the text up to the next comma, or the rest when there is none. "1,3" gives 1
  // from position 0, then 3 from position 2. "1," leaves an empty piece after the comma and is
  // refused.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string number = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Only digits are let through, since strtol alone would also take " 3" or "+3".
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      throw UsageError{"--describe wants all or title numbers like 1,3, not '" + text + "'"};
    }
    // Numbers are added as they come, with repeats kept: "3,3" adds title 3 twice.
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
  // Opened only to learn whether iconv knows the name, and closed again at once. Failure is
  // reported as the value -1, not as null.
  const iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw UsageError{"--subtitle-charset: '" + name + "' is no charset known here (see iconv -l)"};
  }
  iconv_close(converter);
}

// What a --dvd command line may not combine, and what only it may use.
void CheckModes(const Options& options, bool previewOptions, bool fileOptions) {
  if (options.help || options.version) return;
  if (options.nullSeparated && !options.filesFrom) throw UsageError{"-0 is for --files-from"};
  if (options.followLinks && !options.recursive) throw UsageError{"--follow is for -r"};
  if ((options.selectStreams || options.readInterval) && !options.showPackets) {
    throw UsageError{"--select-streams and --read-interval need --show-packets"};
  }
  if (options.force && !options.remuxOutput && !options.remuxAllDir && options.htmlPath.empty()) {
    throw UsageError{"--force is for --remux, --remux-all and --html"};
  }
  if (options.remuxAllDir) {
    if (!options.dvdDisc) throw UsageError{"--remux-all is for --dvd DISC; a file is copied with --remux"};
    if (options.remuxOutput || previewOptions || !options.htmlPath.empty() || options.jsonLines || options.jobs != 1 ||
        options.chapters) {
      throw UsageError{"--remux-all takes only --describe, --force, --json, --quiet, --plugin and -v"};
    }
  }
  if (options.remuxOutput) {
    if (options.dvdDisc || options.Describes() || previewOptions || fileOptions || !options.htmlPath.empty() ||
        options.jsonLines || options.ListsInputs() || options.jobs != 1 || options.chapters) {
      throw UsageError{
          "--remux takes only --force, --json, --quiet, --plugin and -v; a DVD title is dvd://DISC:title=N"};
    }
    if (options.inputs.size() != 1) throw UsageError{"--remux copies one input"};
    if (options.inputs.front() == kStandardInput) throw UsageError{"--remux reads a file, not standard input"};
    return;
  }
  if (std::count(options.inputs.begin(), options.inputs.end(), kStandardInput) + (options.filesFrom == kStandardInput) >
      1) {
    throw UsageError{"standard input (-) can be read only once"};
  }
  if (options.dvdDisc) {
    if (!options.inputs.empty() || options.ListsInputs()) {
      throw UsageError{"--dvd describes one disc; drop the other inputs (and --files-from, -r)"};
    }
    if (fileOptions) {
      throw UsageError{
          "--packets, --show-packets, --select-streams, --read-interval, --seek and --subtitle-charset are for "
          "files, not --dvd"};
    }
    if (previewOptions && !options.Describes()) throw UsageError{"--preview-* options need --describe"};
    return;
  }
  if (options.Describes() || previewOptions) throw UsageError{"--describe and --preview-* need --dvd DISC"};
  if (options.chapters) throw UsageError{"--chapters lists a disc's chapters: it needs --dvd DISC"};
  if (options.inputs.empty() && !options.filesFrom) throw UsageError{"no input given"};
}

// Which part of the command line an option belongs to, for CheckModes.
enum class Use { Any, Files, Preview };

// One option of the probe: how the parser knows it, what the help says of it,
// and what it does to the options. The table below is the one place an option
// is described; KnownOptions, ParseOptions and UsageText read it.
struct KnownOption {
  const char* key;  // "name" or "name,letter", as Program_options takes it
  bool takesValue;
  Use use;
  const char* shown;  // the option as the help shows it; null for none
  const char* help;   // its help; "\n" starts a continuation line
  // Applies it; `spelled` is the option as the user wrote it, for the messages.
  void (*apply)(Options& options, const std::string& spelled, const std::string& value);
};

// START%END as ffprobe's -read_intervals takes one interval: either side may
// be empty, END may be +DURATION, and without a % the interval runs to the end.
ReadInterval ParseReadInterval(const std::string& spelled, const std::string& text) {
  const std::string form = " wants START%END, each in seconds (1.5) or [hh:]mm:ss[.frac], END also +DURATION";
  if (text.empty()) throw UsageError{spelled + form};
  if (text.find(',') != std::string::npos)
    throw UsageError{spelled + " takes one interval, not a list: '" + text + "'"};
  const size_t percent = text.find('%');
  const std::string start = text.substr(0, percent);
  std::string end = percent == std::string::npos ? "" : text.substr(percent + 1);
  // ffprobe's START+ is relative to where the reading is, which here is always the start.
  if (!start.empty() && start[0] == '+') throw UsageError{spelled + ": only END may be +DURATION, not '" + text + "'"};
  const bool relative = !end.empty() && end[0] == '+';
  if (relative) end.erase(0, 1);
  const auto time = [&](const std::string& field) {
    const std::optional<int64_t> us = ParseTimeUs(field);
    if (!us) throw UsageError{spelled + form + ", not '" + text + "'"};
    if (*us > static_cast<int64_t>(kMaxSeekSeconds) * 1000000) {
      throw UsageError{spelled + " wants times from 0 to " + std::to_string(static_cast<int>(kMaxSeekSeconds)) +
                       " s, not '" + text + "'"};
    }
    return *us;
  };
  ReadInterval interval;
  if (!start.empty()) interval.startUs = time(start);
  if (relative || !end.empty()) {
    const int64_t us = time(end);
    if (relative && !interval.startUs) {
      interval.endUs = us;
      interval.endFromFirstPacket = true;
    } else {
      interval.endUs = relative ? *interval.startUs + us : us;
    }
  }
  if (interval.startUs && interval.endUs && *interval.endUs < *interval.startUs) {
    throw UsageError{spelled + ": END is before START in '" + text + "'"};
  }
  return interval;
}

// Seconds ("90.5") or a clock time ("1:30.5", "0:01:30.5").
double SeekSeconds(const std::string& spelled, const std::string& value) {
  double seconds = 0;
  if (value.find(':') != std::string::npos) {
    const std::optional<int64_t> us = ParseTimeUs(value);
    if (!us) throw UsageError{spelled + " wants seconds or [hh:]mm:ss[.frac], not '" + value + "'"};
    seconds = static_cast<double>(*us) / 1e6;
  } else {
    seconds = ParseSeconds(spelled, value);
  }
  if (seconds < 0 || seconds > kMaxSeekSeconds) {
    throw UsageError{"--seek wants seconds from 0 to " + std::to_string(static_cast<int>(kMaxSeekSeconds))};
  }
  return seconds;
}

// In the order the help lists them.
const KnownOption kOptions[] = {
    {"json", false, Use::Any, "--json", "a JSON array of the answers (schema 1), also of one",
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {"json-lines", false, Use::Any, "--json-lines", "one JSON answer per input, each on one line",
     [](Options& o, const std::string&, const std::string&) { o.jsonLines = true; }},
    {"html", true, Use::Any, "--html FILE", "also write a self-contained HTML page of what was found",
     [](Options& o, const std::string&, const std::string& v) {
       o.htmlPath = v;
       if (o.htmlPath.empty()) throw UsageError{"--html needs a file name"};
     }},
    {"packets", false, Use::Files, "--packets", "read every packet and count them per stream",
     [](Options& o, const std::string&, const std::string&) { o.packets = true; }},
    {"seek", true, Use::Files, "--seek SECONDS",
     "then seek the main stream (0 to 86400 s, or [hh:]mm:ss[.frac]) and report\nthe first time after it",
     [](Options& o, const std::string& spelled, const std::string& v) { o.seekSeconds = SeekSeconds(spelled, v); }},
    {"show-packets", false, Use::Files, "--show-packets",
     "list each packet: stream, key frame, pts, dts, duration (us), position, size",
     [](Options& o, const std::string&, const std::string&) { o.showPackets = true; }},
    {"select-streams", true, Use::Files, "--select-streams STREAMS",
     "with --show-packets: only stream STREAMS (an index), every v, a or s stream,\n"
     "or the N-th of them (v:N, a:N, s:N)",
     [](Options& o, const std::string& spelled, const std::string& v) {
       o.selectStreams = ParseStreamSelection(spelled, v);
     }},
    {"read-interval", true, Use::Files, "--read-interval START%END",
     "with --show-packets: seek the main stream to START, stop after END; seconds\n"
     "or [hh:]mm:ss[.frac], either may be empty, END may be +DURATION",
     [](Options& o, const std::string& spelled, const std::string& v) {
       o.readInterval = ParseReadInterval(spelled, v);
     }},
    {"subtitle-charset", true, Use::Files, "--subtitle-charset NAME",
     "open INPUT as PATH|params:subtitle_encoding=NAME",
     [](Options& o, const std::string&, const std::string& v) {
       o.subtitleCharset = v;
       CheckCharset(o.subtitleCharset);
     }},
    {"jobs,j", true, Use::Any, "-j N",
     "describe N inputs at a time (output order stays the input order);\n"
     "with --dvd, describe titles with N readers of the disc at once",
     [](Options& o, const std::string& spelled, const std::string& v) {
       o.jobs = static_cast<unsigned>(ParseInteger(spelled, v, 1, 256));
     }},
    {"files-from", true, Use::Any, "--files-from FILE",
     "also describe the files named in FILE (- for standard input), one a line;\n"
     "each answer is out as soon as it is done, while more names come",
     [](Options& o, const std::string& spelled, const std::string& v) {
       if (o.filesFrom) throw UsageError{spelled + " can be given once"};
       if (v.empty()) throw UsageError{spelled + " needs a file name (- for standard input)"};
       o.filesFrom = v;
     }},
    {"null,0", false, Use::Any, "-0, --null", "with --files-from: the names end with a NUL, not a newline",
     [](Options& o, const std::string&, const std::string&) { o.nullSeparated = true; }},
    {"recursive,r", false, Use::Any, "-r, --recursive",
     "walk the folders among the inputs (by name, depth first) and describe their\n"
     "files; a disc's VIDEO_TS folder stands for its titles (dvd://DISC:title=N)",
     [](Options& o, const std::string&, const std::string&) { o.recursive = true; }},
    {"follow", false, Use::Any, "--follow", "with -r: follow symbolic links met in the folders",
     [](Options& o, const std::string&, const std::string&) { o.followLinks = true; }},
    {"plugin", true, Use::Any, "--plugin PATH",
     "the plug-in to load (default: ../lib/libVazezavEZ.so beside this program)",
     [](Options& o, const std::string&, const std::string& v) {
       o.pluginPath = v;
       if (o.pluginPath.empty()) throw UsageError{"--plugin needs the plug-in's path"};
     }},
    {"verbose,v", true, Use::Any, "-v N",
     "verbose logging level of the plug-in (up to 99), on stderr;\nalso lets the libraries' own messages through",
     [](Options& o, const std::string& spelled, const std::string& v) {
       o.verbosity = static_cast<int>(ParseInteger(spelled, v, 0, kMaxVerbosity));
     }},
    {"quiet,q", false, Use::Any, "-q, --quiet", "no progress line on the terminal",
     [](Options& o, const std::string&, const std::string&) { o.quiet = true; }},
    {"version", false, Use::Any, "--version", "the versions of this program and its libraries",
     [](Options& o, const std::string&, const std::string&) { o.version = true; }},
    {"dvd", true, Use::Any, "--dvd DISC", "describe the disc: its folder, its VIDEO_TS folder or an ISO image",
     [](Options& o, const std::string&, const std::string& v) {
       o.dvdDisc = v;
       if (o.dvdDisc->empty()) throw UsageError{"--dvd needs a disc path"};
     }},
    {"describe", true, Use::Any, "--describe all|N,M,...",
     "also describe these titles in full (the reader's order: longest first)",
     [](Options& o, const std::string&, const std::string& v) { ParseTitles(v, o); }},
    {"chapters", false, Use::Any, "--chapters", "with --dvd: each title's chapters, their starts and lengths",
     [](Options& o, const std::string&, const std::string&) { o.chapters = true; }},
    {"preview-dir", true, Use::Preview, "--preview-dir DIR",
     "write a preview of each described title there as title-N.png",
     [](Options& o, const std::string&, const std::string& v) {
       o.previewDir = v;
       if (o.previewDir.empty()) throw UsageError{"--preview-dir needs a directory"};
     }},
    {"preview-at", true, Use::Preview, "--preview-at PERCENT", "where in a title the preview is taken (default 10)",
     [](Options& o, const std::string& spelled, const std::string& v) {
       o.previewPercent = static_cast<int>(ParseInteger(spelled, v, 0, 100));
     }},
    {"preview-max", true, Use::Preview, "--preview-max SECONDS", "but never later than this",
     [](Options& o, const std::string& spelled, const std::string& v) {
       const double seconds = ParseSeconds(spelled, v);
       if (seconds < 0 || seconds > 1e9) throw UsageError{"--preview-max wants seconds from 0 on"};
       o.previewMaxSeconds = seconds;
     }},
    {"remux", true, Use::Any, "--remux OUT.mkv",
     "copy INPUT (a file, a recording or dvd://DISC:title=N) into a Matroska file",
     [](Options& o, const std::string&, const std::string& v) {
       o.remuxOutput = v;
       if (o.remuxOutput->empty() || *o.remuxOutput == "-") {
         throw UsageError{"--remux needs a file name (not standard output: the muxer goes back into the file)"};
       }
     }},
    {"remux-all", true, Use::Any, "--remux-all DIR",
     "with --dvd: copy every title (or those of --describe) into DIR as title-NN.mkv",
     [](Options& o, const std::string&, const std::string& v) {
       if (v.empty()) throw UsageError{"--remux-all needs a folder"};
       o.remuxAllDir = v;
     }},
    {"force", false, Use::Any, "--force",
     "replace the --remux, --remux-all or --html files when they exist (never an input)",
     [](Options& o, const std::string&, const std::string&) { o.force = true; }},
    {"help,h", false, Use::Any, nullptr, nullptr,
     [](Options& o, const std::string&, const std::string&) { o.help = true; }},
};

// The option `name` ("json", or "j" for a letter); null for none. No guessing:
// "--pack" is no --packets, and a typing mistake is no other command.
const KnownOption* FindByName(const std::string& name) {
  for (const KnownOption& option : kOptions) {
    const std::string key = option.key;
    const size_t comma = key.find(',');
    if (key.substr(0, comma) == name || (comma != std::string::npos && key.substr(comma + 1) == name)) return &option;
  }
  return nullptr;
}

// One option as given: which it is, as the user spelled it ("-j" or "--jobs"),
// and its value.
struct GivenOption {
  const KnownOption* option;
  std::string spelled;
  std::string value;
};

struct ParsedLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> inputs;
};

// "--seek 2", "--seek=2", "-j 4", "-j4"; "--" ends the options, and "-" is
// standard input. An option's value is the next word, whatever it looks like,
// as getopt takes it ("--html -q" writes a page called -q). No grouped
// switches ("-qv2" is -q given a value). One pass over the words: a list of
// 40,000 names costs ten times what 4,000 do.
ParsedLine Parse(int argc, char** argv) {
  ParsedLine line;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      line.inputs.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const bool isLong = word.compare(0, 2, "--") == 0;
    const size_t equals = isLong ? word.find('=') : std::string::npos;
    const std::string name =
        isLong ? word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2) : word.substr(1, 1);
    if (isLong && name.empty()) throw UsageError{"-- takes no value"};
    const std::string spelled = isLong ? "--" + name : word.substr(0, 2);
    const KnownOption* option = FindByName(name);
    // A letter stands for its option only as a letter ("-j"), a name only as a name ("--jobs").
    if (option && isLong != (name.size() > 1)) option = nullptr;
    if (!option) throw UsageError{"unknown option " + spelled};
    GivenOption given{option, spelled, {}};
    const bool attached = isLong ? equals != std::string::npos : word.size() > 2;
    if (!option->takesValue) {
      if (attached) throw UsageError{spelled + " takes no value"};
    } else if (attached) {
      given.value = isLong ? word.substr(equals + 1) : word.substr(2);
    } else {
      if (i + 1 >= argc) throw UsageError{word + " needs a value"};
      given.value = argv[++i];
    }
    line.options.push_back(std::move(given));
  }
  return line;
}

}  // namespace

// Options take effect in the order given, so a later --seek wins and every
// --describe adds its titles.
Options ParseOptions(int argc, char** argv) {
  Options options;
  bool previewOptions = false, fileOptions = false;
  ParsedLine line = Parse(argc, argv);
  for (const GivenOption& given : line.options) {
    given.option->apply(options, given.spelled, given.value);
    fileOptions = fileOptions || given.option->use == Use::Files;
    previewOptions = previewOptions || given.option->use == Use::Preview;
  }
  options.inputs = std::move(line.inputs);
  CheckModes(options, previewOptions, fileOptions);
  return options;
}

namespace {

// The help's table of options: each in a column of its own, its help beside
// it, or below it for an option too wide for the column.
std::string OptionLines() {
  constexpr size_t kHelpColumn = 25;
  std::string lines;
  for (const KnownOption& option : kOptions) {
    if (!option.shown) continue;
    std::string line = std::string("  ") + option.shown;
    if (line.size() > kHelpColumn) {
      line += "\n" + std::string(kHelpColumn + 2, ' ');
    } else {
      line.resize(kHelpColumn + 2, ' ');
    }
    for (const char* help = option.help; *help; ++help) {
      line += *help;
      if (*help == '\n') line += std::string(kHelpColumn + 2, ' ');
    }
    lines += line + "\n";
  }
  return lines;
}

}  // namespace

const char* UsageText() {
  static const std::string text =
      std::string(
          "usage: vazezav-probe [--json|--json-lines] [--html FILE [--force]] [--packets] [--seek SECONDS]\n"
          "                     [--show-packets [--select-streams STREAMS] [--read-interval START%END]]\n"
          "                     [--subtitle-charset NAME] [-j N] [--plugin PATH] [-v N] [-q]\n"
          "                     [--files-from FILE [-0]] [-r [--follow]] INPUT...\n"
          "       vazezav-probe [--json|--json-lines] [--html FILE [--force]] --dvd DISC [--describe all|N,M,...]\n"
          "                     [--preview-dir DIR] [--preview-at PERCENT] [--preview-max SECONDS]\n"
          "                     [-j N] [--plugin PATH] [-v N] [-q]\n"
          "       vazezav-probe [--json] --remux OUT.mkv [--force] [--plugin PATH] [-v N] [-q] INPUT\n"
          "       vazezav-probe [--json] --dvd DISC --remux-all DIR [--describe N,M,...] [--force] [--plugin PATH]\n"
          "                     [-v N] [-q]\n"
          "       vazezav-probe --version\n"
          "\n"
          "Loads the VazezavEZ parser plug-in as the host does and describes each INPUT\n"
          "(- for standard input), or with --dvd a whole disc through the plug-in's DVD reader.\n"
          "Each answer is printed as soon as it and every earlier one are done.\n"
          "\n") +
      OptionLines() +
      "\n"
      "Exit status: 0 every input (or the disc and every described title) described, 1 some failed,\n"
      "2 usage error, no plug-in, or an --html FILE refused (it exists, or it is an input).\n"
      "With --remux: 0 the file was written, 1 it was not; with --remux-all: 0 every title was written.\n";
  return text.c_str();
}

namespace {

// What the word after an option is, by the name its help gives the value.
std::string ValueCompletion(const std::string& value) {
  if (value == "FILE" || value == "PATH" || value == "DISC" || value == "OUT.mkv") return "compgen -f -- \"$cur\"";
  if (value == "DIR") return "compgen -d -- \"$cur\"";
  if (value.rfind("all|", 0) == 0) return "compgen -W all -- \"$cur\"";
  if (value == "STREAMS") return "compgen -W 'v a s v:0 a:0 s:0' -- \"$cur\"";
  return "";  // a number or a time: nothing to offer
}

}  // namespace

std::string BashCompletion() {
  std::string words;
  std::string valueCases;
  for (const KnownOption& option : kOptions) {
    const std::string key = option.key;
    const size_t comma = key.find(',');
    std::string spellings = "--" + key.substr(0, comma);
    if (comma != std::string::npos) spellings += "|-" + key.substr(comma + 1);
    words += (words.empty() ? "" : " ") + spellings;
    if (!option.takesValue) continue;
    const std::string shown = option.shown ? option.shown : "";
    const size_t space = shown.rfind(' ');
    const std::string value = space == std::string::npos ? "" : shown.substr(space + 1);
    const std::string completion = ValueCompletion(value);
    valueCases += "    " + spellings + ")\n";
    if (!completion.empty()) valueCases += "      COMPREPLY=($(" + completion + "))\n";
    valueCases += "      return ;;\n";
  }
  for (char& c : words) {
    if (c == '|') c = ' ';
  }
  return "# bash completion of vazezav-probe, made from its table of options.\n"
         "_vazezav_probe() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  COMPREPLY=()\n"
         "  case $prev in\n" +
         valueCases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         words +
         "' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -F _vazezav_probe vazezav-probe\n";
}

std::vector<HelpedOption> HelpedOptions() {
  std::vector<HelpedOption> helped;
  for (const KnownOption& option : kOptions) {
    if (option.shown) helped.push_back({option.shown, option.help});
  }
  return helped;
}

}  // namespace VazezavProbe
