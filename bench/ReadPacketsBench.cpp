// Reading every packet of a file through the parser, side by side with a bare
// av_read_frame loop over the same file, alternating so both see the same cache.
//
//   bench_read_packets FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Export.h"
#include "FFmpegCompat.h"
#include "Proc/DataInput.h"

using Clock = std::chrono::steady_clock;

namespace {

double BareLoop(const char* path, long& packets) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path, nullptr, nullptr) < 0) std::exit(1);
  avformat_find_stream_info(context, nullptr);
  AVPacket* packet = av_packet_alloc();
  const auto start = Clock::now();
  packets = 0;
  while (av_read_frame(context, packet) >= 0) {
    ++packets;
    av_packet_unref(packet);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  av_packet_free(&packet);
  avformat_close_input(&context);
  return seconds;
}

double ParserLoop(const char* path, long& packets) {
  auto parser = Talvek::Proc::CreateParserFF(Talvek::FileDataInput::Create(path));
  const auto start = Clock::now();
  packets = 0;
  while (parser->ReadPacket()) ++packets;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // The fastest of several rounds: the least disturbed by the rest of the machine.
  double bare = 1e9, parser = 1e9;
  long bareCount = 0, parserCount = 0;
  for (int i = 0; i < rounds; ++i) {
    bare = std::min(bare, BareLoop(argv[1], bareCount));
    parser = std::min(parser, ParserLoop(argv[1], parserCount));
  }
  std::printf("read_packets file=%s rounds=%d packets bare=%ld parser=%ld\n", argv[1], rounds, bareCount, parserCount);
  std::printf("read_packets best of %d: bare=%.4fs parser=%.4fs ratio=%.3f (target <= 1.10)\n", rounds, bare, parser,
              parser / bare);
  return 0;
}
