// The parser's own cost per packet: every packet of a file read once through a
// bare av_read_frame loop or once through the parser, with callgrind's counting
// on only around the loop, so that the instructions it reports are the loop's.
// Run it under `valgrind --tool=callgrind --instr-atstart=no`; outside valgrind
// it only reads and counts.
//
//   bench_packet_cost FILE bare|parser
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include "Export.h"
#include "FFmpegCompat.h"
#include "Proc/DataInput.h"

namespace {

long BareLoop(const char* path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path, nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(context, nullptr);
  AVPacket* packet = av_packet_alloc();
  long packets = 0;
  CALLGRIND_START_INSTRUMENTATION;
  while (av_read_frame(context, packet) >= 0) {
    ++packets;
    av_packet_unref(packet);
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  av_packet_free(&packet);
  avformat_close_input(&context);
  return packets;
}

long ParserLoop(const char* path) {
  auto parser = Talvek::Proc::CreateParserFF(Talvek::FileDataInput::Create(path));
  long packets = 0;
  CALLGRIND_START_INSTRUMENTATION;
  // Each packet is released before the next is read, as a host that decodes as
  // it reads does.
  while (parser->ReadPacket()) ++packets;
  CALLGRIND_STOP_INSTRUMENTATION;
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc < 3 || (std::strcmp(argv[2], "bare") != 0 && std::strcmp(argv[2], "parser") != 0)) {
    std::fprintf(stderr, "usage: %s FILE bare|parser\n", argv[0]);
    return 2;
  }
  const long packets = std::strcmp(argv[2], "bare") == 0 ? BareLoop(argv[1]) : ParserLoop(argv[1]);
  std::printf("packet_cost file=%s loop=%s packets=%ld\n", argv[1], argv[2], packets);
  return packets < 0;
}
