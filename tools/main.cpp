// vazezav-probe: loads the parser plug-in the way the host framework does and
// describes media files, or a whole DVD, with it.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include <glog/logging.h>
extern "C" {
#include <libavutil/log.h>
}
#include <nlohmann/json.hpp>

#include "Describe.h"
#include "DiscDescribe.h"
#include "DiscSummary.h"
#include "HumanOutput.h"
#include "Options.h"
#include "PluginLoader.h"
#include "Remux.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInputFailed = 1;
constexpr int kExitUsage = 2;

// One parser per input; workers take the next input in turn, and results land
// in their input's slot so the output never depends on the thread count.
std::vector<nlohmann::ordered_json> DescribeAll(Talvek::Proc::ParserFactory factory, const VazezavProbe::Options& options) {
  const VazezavProbe::DescribeOptions describe{options.packets, options.seekSeconds, options.subtitleCharset};
  std::vector<nlohmann::ordered_json> results(options.inputs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < results.size(); i = next++) {
      results[i] = VazezavProbe::DescribeInput(factory, options.inputs[i], describe);
    }
  };
  const size_t threads = std::min<size_t>(options.jobs, results.size());
  if (threads <= 1) {
    work();
    return results;
  }
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  return results;
}

void Print(const nlohmann::ordered_json& out) {
  // Tags from files are not always UTF-8; a replacement character beats no output at all.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

int ProbeDisc(const VazezavProbe::RecordingRegistry& registry, const VazezavProbe::Options& options) {
  if (!registry.DVDReader()) {
    std::cerr << "vazezav-probe: the plug-in registered no DVD reader\n";
    return kExitUsage;
  }
  if (!options.previewDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.previewDir, error);
    if (error) {
      std::cerr << "vazezav-probe: cannot make --preview-dir " << options.previewDir << ": " << error.message() << "\n";
      return kExitUsage;
    }
  }
  const VazezavProbe::DiscOptions disc{options.describeAll, options.describeTitles, options.previewDir,
                                       options.previewPercent, options.previewMaxSeconds};
  const nlohmann::ordered_json result = VazezavProbe::DescribeDisc(registry.DVDReader(), *options.dvdDisc, disc);
  if (options.json) {
    Print(result);
  } else {
    std::cout << VazezavProbe::DiscSummary(result);
  }
  std::cout.flush();
  return VazezavProbe::DiscSucceeded(result) ? kExitOk : kExitInputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  VazezavProbe::Options options;
  try {
    options = VazezavProbe::ParseOptions(argc, argv);
  } catch (const VazezavProbe::UsageError& e) {
    std::cerr << "vazezav-probe: " << e.message << "\n" << VazezavProbe::UsageText();
    return kExitUsage;
  }
  if (options.help) {
    std::cout << VazezavProbe::UsageText();
    return kExitOk;
  }

  FLAGS_logtostderr = true;
  FLAGS_v = options.verbosity;
  google::InitGoogleLogging(argv[0]);
  // libavformat's warnings about the files themselves are noise unless the user asked for detail.
  av_log_set_level(options.verbosity > 0 ? AV_LOG_INFO : AV_LOG_ERROR);

  VazezavProbe::RecordingRegistry registry;
  try {
    const std::string plugin = options.pluginPath.empty() ? VazezavProbe::DefaultPluginPath() : options.pluginPath;
    VazezavProbe::LoadPlugin(plugin, registry);
  } catch (const VazezavProbe::PluginError& e) {
    std::cerr << "vazezav-probe: " << e.what() << "\n";
    return kExitUsage;
  }

  if (options.dvdDisc) return ProbeDisc(registry, options);
  if (options.remuxOutput) {
    return VazezavProbe::RunRemux(registry.ParserFactory(),
                                  {options.inputs.front(), *options.remuxOutput, options.force, options.json});
  }

  const std::vector<nlohmann::ordered_json> results = DescribeAll(registry.ParserFactory(), options);

  bool allOk = true;
  for (const auto& result : results) allOk = allOk && result.value("ok", false);

  if (options.json) {
    Print(results.size() == 1 ? results.front() : nlohmann::ordered_json(results));
  } else {
    for (size_t i = 0; i < results.size(); ++i) {
      if (i > 0) std::cout << "\n";
      std::cout << VazezavProbe::HumanSummary(results[i]);
    }
  }
  std::cout.flush();
  return allOk ? kExitOk : kExitInputFailed;
}
