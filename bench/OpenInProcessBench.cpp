// Opening and describing a file in one process, side by side with libavformat's
// own avformat_open_input + avformat_find_stream_info on the same file: what the
// parser's probing adds to libavformat's, without process start-up in either.
// The two alternate so that both see the same cache; the medians are printed.
//
//   bench_open_inprocess FILE [ROUNDS [plugin|libav]]
//
// With a third argument only that side runs, ROUNDS times: for callgrind
// (`valgrind --tool=callgrind bench_open_inprocess FILE 1 plugin`).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Export.h"
#include "FFmpegCompat.h"
#include "Proc/DataInput.h"

using Clock = std::chrono::steady_clock;

namespace {

double Libav(const char* path) {
  const auto start = Clock::now();
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path, nullptr, nullptr) < 0) std::exit(1);
  if (avformat_find_stream_info(context, nullptr) < 0) std::exit(1);
  avformat_close_input(&context);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Plugin(const char* path) {
  const auto start = Clock::now();
  {
    auto parser = Talvek::Proc::CreateParserFF(Talvek::FileDataInput::Create(path));
    if (!parser->GetFormat()) std::exit(1);
    for (unsigned i = 0; i < parser->GetStreamCount(); ++i)
      if (!parser->GetStreamFormat(i)) std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS [plugin|libav]]\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 50);
  if (argc > 3) {
    const bool plugin = std::strcmp(argv[3], "plugin") == 0;
    for (int i = 0; i < rounds; ++i) plugin ? Plugin(argv[1]) : Libav(argv[1]);
    return 0;
  }
  Libav(argv[1]);  // warm the cache and the libraries for both
  Plugin(argv[1]);
  std::vector<double> libav, plugin;
  for (int i = 0; i < rounds; ++i) {
    libav.push_back(Libav(argv[1]));
    plugin.push_back(Plugin(argv[1]));
  }
  const double a = Median(libav), b = Median(plugin);
  std::printf("open_inprocess file=%s rounds=%d libav=%.3fms plugin=%.3fms ratio=%.3f (target <= 1.10)\n", argv[1],
              rounds, a * 1e3, b * 1e3, b / a);
  return 0;
}
