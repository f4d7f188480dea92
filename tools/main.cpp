// vazezav-probe: loads the parser plug-in the way the host framework does and
// describes media files, or a whole DVD, with it.
#include <glog/logging.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
extern "C" {
#include <libavutil/log.h>
}
#include <nlohmann/json.hpp>

#include "AnswerStream.h"
#include "Console.h"
#include "Describe.h"
#include "DiscDescribe.h"
#include "DiscSummary.h"
#include "ErrorReport.h"
#include "HeapTuning.h"
#include "Hints.h"
#include "HtmlReport.h"
#include "InputList.h"
#include "JsonContract.h"
#include "Options.h"
#include "PluginLoader.h"
#include "Progress.h"
#include "SafeFile.h"
#include "StandardInput.h"
#include "TempCleanup.h"
#include "Version.h"
#include "remux/Remux.h"
#include "remux/RemuxAll.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kExitOk = 0;
constexpr int kExitInputFailed = 1;
// Also returned when the run cannot start: the plug-in fails to load, it has no DVD reader for a
// disc, or the preview directory cannot be made.
constexpr int kExitUsage = 2;

// jsonLines is tested first, so it wins when json is set as well.
VazezavProbe::OutputForm FormOf(const VazezavProbe::Options& options) {
  if (options.jsonLines) return VazezavProbe::OutputForm::kJsonLines;
  return options.json ? VazezavProbe::OutputForm::kJson : VazezavProbe::OutputForm::kText;
}

// One input's answer, with "input" as the user named it and a hint on a failure.
json Answer(const VazezavProbe::RecordingRegistry& registry, const VazezavProbe::Input& given,
            const VazezavProbe::DescribeOptions& describe) {
  if (given.failure) return *given.failure;
  const std::string& input = given.name;
  VazezavProbe::StandardInputFile standardInput;
  std::string path = input;
  if (given.standardInput) {
    try {
      path = standardInput.Open();
    } catch (...) {
      return {{"input", input}, {"ok", false}, {"error", VazezavProbe::DescribeCurrentException()}};
    }
  }
  json answer = VazezavProbe::DescribeInput(registry.ParserFactory(), path, describe);
  try {
    if (given.standardInput) standardInput.CheckRelayed();
  } catch (...) {
    answer = {{"input", input}, {"ok", false}, {"error", VazezavProbe::DescribeCurrentException()}};
  }
  answer["input"] = input;
  if (!answer.value("ok", false)) {
    VazezavProbe::AddHint(answer["error"], VazezavProbe::InputHint(input, path, answer["error"], registry.DVDReader()));
  }
  return answer;
}

// Empty when everything printed on stdout reached it, else why it did not (a
// full disk behind a redirection, /dev/full): answers that were lost are no success.
std::string UnwrittenOutput() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return {};
  return std::string("cannot write to standard output") + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

// Before any work, which may take long: an --html FILE that would be refused
// after it is refused at once. Empty when the page may be written.
std::string RefusedHtmlOutput(const VazezavProbe::Options& options) {
  const std::string& path = options.htmlPath;
  std::vector<std::string> inputs = options.inputs;
  // The list itself is read like an input, and a page over it would lose the names.
  if (options.filesFrom) inputs.push_back(*options.filesFrom);
  const std::string clash = options.dvdDisc ? VazezavProbe::OutputIsInTheDisc(path, *options.dvdDisc)
                                            : VazezavProbe::OutputIsAnInput(path, inputs);
  if (!clash.empty()) return clash;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return path + " is a folder";
  if (!options.force) return path + " exists; --force replaces it";
  return {};
}

bool WriteHtml(const VazezavProbe::Options& options, VazezavProbe::Console& console, const std::string& page) {
  const std::string error = VazezavProbe::PutFile(
      options.htmlPath, page, options.force ? VazezavProbe::Existing::kReplace : VazezavProbe::Existing::kKeep);
  if (error.empty()) return true;
  console.Error("vazezav-probe: --html: " + error);
  return false;
}

// Workers beside the calling thread, which works too: as many as could be
// started, so that a system out of threads still describes every input.
std::vector<std::thread> StartWorkers(size_t wanted, const std::function<void()>& work,
                                      const VazezavProbe::Options& options, VazezavProbe::Console& console) {
  std::vector<std::thread> pool;
  pool.reserve(wanted);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error& e) {
      console.Error("vazezav-probe: -j " + std::to_string(options.jobs) + ": no more threads could be started (" +
                    e.code().message() + "); describing " + std::to_string(pool.size() + 1) + " at a time");
      break;
    }
  }
  return pool;
}

// Joins the workers however the calling thread leaves its own share of the
// work: a joinable thread destroyed would end the program.
class JoinedAtEnd {
 public:
  explicit JoinedAtEnd(std::vector<std::thread>& pool) : pool_(pool) {}
  ~JoinedAtEnd() {
    for (std::thread& thread : pool_) thread.join();
  }
  JoinedAtEnd(const JoinedAtEnd&) = delete;
  JoinedAtEnd& operator=(const JoinedAtEnd&) = delete;

 private:
  std::vector<std::thread>& pool_;
};

// The inputs of a list or a walk, known only once they were found, against
// an --html FILE: which could not be refused before the work began.
std::string HtmlOverAnInput(const VazezavProbe::Options& options, const std::vector<json>& answers) {
  if (!options.ListsInputs()) return {};
  std::vector<std::string> inputs;
  for (const json& answer : answers) inputs.push_back(answer.value("input", std::string()));
  return VazezavProbe::OutputIsAnInput(options.htmlPath, inputs);
}

// One parser per input; workers take the next input in turn, and each answer
// is printed as soon as it and every earlier one are done, so the output never
// depends on the thread count.
int ProbeFiles(const VazezavProbe::RecordingRegistry& registry, const VazezavProbe::Options& options,
               VazezavProbe::Console& console) {
  std::optional<VazezavProbe::InputList> inputs;
  try {
    inputs.emplace(options, registry.DVDReader());
  } catch (const std::exception& e) {
    console.Error(std::string("vazezav-probe: ") + e.what());
    return kExitUsage;
  }
  const std::optional<size_t> count = inputs->Count();
  // Of a list, only the end tells how many; a progress line is as welcome as for several names.
  VazezavProbe::Progress progress(console, count.value_or(0),
                                  !count || *count > 1 || options.packets || options.showPackets);
  VazezavProbe::AnswerStream stream(console, FormOf(options));
  std::mutex keptMutex;
  std::vector<json> kept;
  std::vector<std::string> thumbnails;  // the page's, by input as kept
  std::atomic<bool> allOk{true};
  auto work = [&] {
    size_t i = 0;
    VazezavProbe::Input input;
    while (inputs->Next(i, input)) {
      const std::string& name = input.name;
      VazezavProbe::DescribeOptions describe;
      describe.packets = options.packets;
      describe.seekSeconds = options.seekSeconds;
      describe.showPackets = options.showPackets;
      describe.selectStreams = options.selectStreams;
      describe.readInterval = options.readInterval;
      describe.subtitleCharset = options.subtitleCharset;
      describe.packetProgress = [&progress, &name](int percent) { progress.Percent(name, percent); };
      progress.Started(name);
      json answer = Answer(registry, input, describe);
      if (!answer.value("ok", false) || VazezavProbe::ReadingFailed(answer)) allOk = false;
      std::optional<json> forPage;
      if (!options.htmlPath.empty()) forPage = answer;
      stream.Done(i, std::move(answer));
      if (forPage) {
        // After the answer went out, which waits for no picture. Standard input
        // cannot be read a second time.
        std::string thumbnail =
            input.standardInput ? std::string() : VazezavProbe::FileThumbnail(registry.ParserFactory(), name, *forPage);
        std::lock_guard<std::mutex> lock(keptMutex);
        if (kept.size() <= i) {
          kept.resize(i + 1);
          thumbnails.resize(i + 1);
        }
        kept[i] = std::move(*forPage);
        thumbnails[i] = std::move(thumbnail);
      }
      progress.Finished();
    }
  };
  const size_t threads = std::min<size_t>(options.jobs, count.value_or(options.jobs));
  if (threads > 0) {
    std::vector<std::thread> pool = StartWorkers(threads - 1, work, options, console);
    const JoinedAtEnd joined(pool);
    work();
  }
  stream.Finish();
  if (const std::string error = inputs->ListError(); !error.empty()) {
    console.Error("vazezav-probe: " + error);
    allOk = false;
  }
  if (!options.htmlPath.empty()) {
    if (const std::string clash = HtmlOverAnInput(options, kept); !clash.empty()) {
      console.Error("vazezav-probe: --html: " + clash);
      allOk = false;
    } else if (!WriteHtml(options, console, VazezavProbe::FilesPage(kept, thumbnails))) {
      allOk = false;
    }
  }
  return allOk ? kExitOk : kExitInputFailed;
}

int ProbeDisc(const VazezavProbe::RecordingRegistry& registry, const VazezavProbe::Options& options,
              VazezavProbe::Console& console) {
  if (!registry.DVDReader()) {
    console.Error("vazezav-probe: the plug-in registered no DVD reader");
    return kExitUsage;
  }
  if (!options.previewDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.previewDir, error);
    if (error) {
      console.Error("vazezav-probe: cannot make --preview-dir " + options.previewDir + ": " + error.message());
      return kExitUsage;
    }
  }
  VazezavProbe::DiscOptions disc;
  disc.describeAll = options.describeAll;
  disc.chapters = options.chapters;
  disc.titles = options.describeTitles;
  disc.previewDir = options.previewDir;
  disc.previewPercent = options.previewPercent;
  disc.previewMaxSeconds = options.previewMaxSeconds;
  disc.readers = options.jobs;
  disc.onTitle = [&console](size_t done, size_t asked) {
    if (done < asked) {
      console.Progress("vazezav-probe: describing titles, " + VazezavProbe::StepText(done, asked));
    } else {
      console.Progress("");
    }
  };
  std::map<int, std::string> previews;
  if (!options.htmlPath.empty()) {
    disc.onPreview = [&previews](int title, const std::string& png) { previews[title] = png; };
  }
  const json result = VazezavProbe::DescribeDisc(registry.DVDReader(), *options.dvdDisc, disc);
  bool ok = VazezavProbe::DiscSucceeded(result);

  switch (FormOf(options)) {
    case VazezavProbe::OutputForm::kText:
      console.Out(VazezavProbe::DiscSummary(result));
      for (const std::string& line : VazezavProbe::DiscErrorLines(result)) console.Error(line);
      break;
    case VazezavProbe::OutputForm::kJson:
    case VazezavProbe::OutputForm::kJsonLines:
      console.Out(VazezavProbe::OnlyAnswerText(VazezavProbe::AnswerKind::kDisc, result,
                                               FormOf(options) == VazezavProbe::OutputForm::kJsonLines));
      break;
  }
  if (!options.htmlPath.empty() && !WriteHtml(options, console, VazezavProbe::DiscPage(result, previews))) {
    ok = false;
  }
  return ok ? kExitOk : kExitInputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as a host takes it: the plug-in repairs a legacy tag in
  // Windows-1252 bytes only where the locale's characters hold it (a UTF-8
  // locale does, "C" does not). Numbers and messages stay the C library's own:
  // "--seek 1.5" and libavutil's option values are read with a decimal point
  // whatever the user's, and the answers (strerror's texts in the plug-in's
  // descriptions among them) read the same for every user and every script.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_MESSAGES, "C");

  VazezavProbe::Options options;
  try {
    options = VazezavProbe::ParseOptions(argc, argv);
  } catch (const VazezavProbe::UsageError& e) {
    // One line of what is wrong, and where the rest is: the whole help would
    // bury the one line that matters.
    std::cerr << "vazezav-probe: " << e.message << "\n"
              << "Try 'vazezav-probe --help' for the options.\n";
    return kExitUsage;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? VazezavProbe::UsageText() : VazezavProbe::VersionText());
    const std::string unwritten = UnwrittenOutput();
    if (unwritten.empty()) return kExitOk;
    std::cerr << "vazezav-probe: " << unwritten << "\n";
    return kExitInputFailed;
  }

  // Before any thread: it may point descriptor 2 elsewhere.
  VazezavProbe::Console console(options.verbosity > 0, !options.quiet);

  VazezavProbe::RemoveTempFilesOnSignal();
  VazezavProbe::KeepFreedMemoryBetweenInputs();
  FLAGS_logtostderr = true;
  FLAGS_v = options.verbosity;
  // Without -v a failed input is one line of the probe's own: the plug-in's
  // error log (the exception's whole diagnostic, call stack and source paths
  // included) is detail for those who ask.
  if (options.verbosity == 0) FLAGS_minloglevel = google::GLOG_FATAL;
  google::InitGoogleLogging(argv[0]);
  // libavformat's warnings about the files themselves are noise unless the user asked for detail.
  av_log_set_level(options.verbosity > 0 ? AV_LOG_INFO : AV_LOG_ERROR);
  VazezavProbe::RouteLibavutilLog();

  if (!options.htmlPath.empty()) {
    const std::string refused = RefusedHtmlOutput(options);
    if (!refused.empty()) {
      console.Error("vazezav-probe: --html: " + refused);
      return kExitUsage;
    }
  }

  VazezavProbe::RecordingRegistry registry;
  try {
    const std::string plugin = options.pluginPath.empty() ? VazezavProbe::DefaultPluginPath() : options.pluginPath;
    VazezavProbe::LoadPlugin(plugin, registry);
  } catch (const VazezavProbe::PluginError& e) {
    console.Error(std::string("vazezav-probe: ") + e.what());
    return kExitUsage;
  }

  int status = kExitOk;
  if (options.remuxAllDir) {
    status = VazezavProbe::RunRemuxAll(
        registry.DVDReader(), registry.ParserFactory(),
        {*options.dvdDisc, *options.remuxAllDir, options.describeTitles, options.force, options.json}, console);
  } else if (options.dvdDisc) {
    status = ProbeDisc(registry, options, console);
  } else if (options.remuxOutput) {
    status = VazezavProbe::RunRemux(
        registry.ParserFactory(), {options.inputs.front(), *options.remuxOutput, options.force, options.json}, console);
  } else {
    status = ProbeFiles(registry, options, console);
  }
  const std::string unwritten = UnwrittenOutput();
  if (unwritten.empty()) return status;
  console.Error("vazezav-probe: " + unwritten);
  return status == kExitOk ? kExitInputFailed : status;
}
