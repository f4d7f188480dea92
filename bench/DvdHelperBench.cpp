// What the navigation helper process costs: a title's byte stream read through
// the helper against the same layer in process, bare and under libavformat's
// program-stream demuxer (as the title parser reads it), and starting a helper.
// Rounds alternate, and the fastest of each is kept.
//
//   bench_dvd_helper DISC TITLE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "dvd/HelperProcess.h"
#include "dvd/NavigationClient.h"
#include "dvdnav/DVDContext.h"
#include "dvdnav/TitleByteStream.h"

using Clock = std::chrono::steady_clock;

namespace {

using ReadFn = int (*)(void*, uint8_t*, int);
using SeekFn = int64_t (*)(void*, int64_t, int);

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Every byte of the title, a block per read as libavformat asks for them.
int64_t ReadBytes(void* opaque, ReadFn read) {
  uint8_t block[kDvdBlockSize];
  int64_t total = 0;
  for (int got; (got = read(opaque, block, sizeof block)) > 0;) total += got;
  return total;
}

// Every packet of the title through the program-stream demuxer over a one-block buffer.
int64_t ReadPackets(void* opaque, ReadFn read, SeekFn seek) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kDvdBlockSize));
  AVIOContext* io = avio_alloc_context(buffer, kDvdBlockSize, 0, opaque, read, nullptr, seek);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  int64_t packets = 0;
  if (avformat_open_input(&format, "title", av_find_input_format("mpeg"), nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      ++packets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return packets;
}

struct Figures {
  double bytes = 1e9, packets = 1e9;
  int64_t byteCount = 0, packetCount = 0;
};

// The title read whole through one navigation layer, bare and then through the
// demuxer, each from a restart of the title.
void Measure(void* opaque, const std::function<void()>& restart, ReadFn read, SeekFn seek, Figures& f) {
  auto start = Clock::now();
  restart();
  f.byteCount = ReadBytes(opaque, read);
  f.bytes = std::min(f.bytes, Seconds(start));
  start = Clock::now();
  restart();
  f.packetCount = ReadPackets(opaque, read, seek);
  f.packets = std::min(f.packets, Seconds(start));
}

// The helper's byte stream in this process, answering libavformat as the
// plug-in's client answers it for the helper.
int ReadInProcess(void* opaque, uint8_t* buffer, int size) {
  const TitleRead got = read_title_data(static_cast<DVDContext*>(opaque), buffer, size);
  if (got.bytes > 0 || got.end == ReadEnd::More) return got.bytes;
  return got.end == ReadEnd::Stopped ? -1 : AVERROR_EOF;
}

int64_t SeekInProcess(void* opaque, int64_t offset, int whence) {
  if (whence != SEEK_SET && whence != AVSEEK_SIZE) return -1;
  const Whence asked = whence == SEEK_SET ? Whence::Set : Whence::Size;
  return seek_title_data(static_cast<DVDContext*>(opaque), offset, asked).value_or(-1);
}

void InProcess(const char* disc, int title, Figures& f) {
  std::unique_ptr<DVDContext> ctx = open_dvd_context(disc, 0);
  if (!ctx) std::exit(1);
  Measure(
      ctx.get(), [&] { restart_title(ctx.get(), title); }, ReadInProcess, SeekInProcess, f);
}

void ThroughHelper(const char* disc, int title, Figures& f) {
  std::unique_ptr<NavigationClient> nav = NavigationClient::Open(disc, 0);
  if (!nav) std::exit(1);
  Measure(
      nav.get(), [&] { nav->RestartTitle(title); }, NavigationClient::Read, NavigationClient::Seek, f);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISC TITLE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const char* disc = argv[1];
  const int title = std::atoi(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  Figures local, helper;
  double openLocal = 1e9, openHelper = 1e9, start = 1e9;
  for (int i = 0; i < rounds; ++i) {
    InProcess(disc, title, local);
    ThroughHelper(disc, title, helper);
    auto t = Clock::now();
    std::unique_ptr<DVDContext> ctx = open_dvd_context(disc, 0);
    openLocal = std::min(openLocal, Seconds(t));
    ctx.reset();
    t = Clock::now();
    std::unique_ptr<NavigationClient> nav = NavigationClient::Open(disc, 0);
    openHelper = std::min(openHelper, Seconds(t));
    nav.reset();
    t = Clock::now();
    for (int k = 0; k < 10; ++k) HelperProcess::Start();
    start = std::min(start, Seconds(t) / 10);
  }
  std::printf("dvd_helper disc=%s title=%d rounds=%d bytes=%lld packets=%lld (helper: %lld, %lld)\n", disc, title,
              rounds, static_cast<long long>(local.byteCount), static_cast<long long>(local.packetCount),
              static_cast<long long>(helper.byteCount), static_cast<long long>(helper.packetCount));
  std::printf("dvd_helper title bytes: in process=%.4fs helper=%.4fs ratio=%.3f\n", local.bytes, helper.bytes,
              helper.bytes / local.bytes);
  std::printf("dvd_helper title packets: in process=%.4fs helper=%.4fs ratio=%.3f (target <= 1.15)\n", local.packets,
              helper.packets, helper.packets / local.packets);
  std::printf("dvd_helper start and hello=%.2fms; opening the disc: in process=%.2fms helper=%.2fms\n", start * 1e3,
              openLocal * 1e3, openHelper * 1e3);
  return 0;
}
