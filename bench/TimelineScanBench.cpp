// How much of a long program stream the time-line scan reads, against its size.
//
//   bench_timeline_scan FILE.vob
#include <chrono>
#include <cstdio>
#include <vector>

#include "Proc/DataInput.h"
#include "file/ParserFF.h"

namespace {

class MeasuredParser : public Talvek::Proc::ParserFF {
 public:
  // Runs the scan once more on the opened file and reports the bytes it read.
  void Measure() {
    AVIOContext* io = Context()->pb;
    const int64_t before = io->bytes_read;
    const auto start = std::chrono::steady_clock::now();
    ScanTimeline();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    static const std::vector<Talvek::Proc::TimelineSegment> kNone;
    const std::vector<Talvek::Proc::TimelineSegment>& segments = timeline ? timeline->Segments() : kNone;
    const int64_t read = io->bytes_read - before;
    const int64_t size = GetFileSize();
    std::printf("timeline_scan size=%lld read=%lld fraction=%.4f segments=%zu duration_us=%lld time=%.3fs\n",
                static_cast<long long>(size), static_cast<long long>(read), size ? double(read) / size : 0.0,
                segments.size(), static_cast<long long>(GetDuration()), seconds);
    // A long recording's table is hundreds of lines: its ends are enough to see it is right.
    const size_t shown = segments.size() <= 8 ? segments.size() : 3;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (i == shown && i < segments.size() - 3) {
        std::printf("  ... %zu more\n", segments.size() - shown - 3);
        i = segments.size() - 3;
      }
      const Talvek::Proc::TimelineSegment& segment = segments[i];
      std::printf("  segment bytes %lld-%lld ticks %lld-%lld offset %lld\n", static_cast<long long>(segment.startPos),
                  static_cast<long long>(segment.endPos), static_cast<long long>(segment.firstTs),
                  static_cast<long long>(segment.lastTs), static_cast<long long>(segment.offset));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.vob\n", argv[0]);
    return 2;
  }
  boost::intrusive_ptr<MeasuredParser> parser(new MeasuredParser);
  parser->Open(Talvek::FileDataInput::Create(argv[1]));
  parser->Measure();
  return 0;
}
