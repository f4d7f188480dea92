// The duration scan of ASF files reads the last part of the file when every
// stream shows there, and the whole file when one ended before it: either way
// its answer is the one reading every packet from the first gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "TestSupport.h"

namespace {

using namespace Talvek;

struct ContextClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using ContextPtr = std::unique_ptr<AVFormatContext, ContextClose>;

ContextPtr OpenContext(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  ContextPtr owned(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  return owned;
}

// The scan's rule applied to every packet of the file, read from the first: each
// stream ends where its last timed packet ends; the answer is the shortest of
// the best video stream and every other stream, but never less than the main
// content (the best video stream, or without video the longest audio stream),
// in microseconds.
int64_t DurationFromEveryPacket(const std::string& path) {
  ContextPtr context = OpenContext(path);
  if (!context) return -1;
  std::map<int, int64_t> ends;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context.get(), packet) >= 0) {
    if (packet->pts != AV_NOPTS_VALUE) ends[packet->stream_index] = packet->pts + packet->duration;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  const int best = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int64_t shortest = INT64_MAX, main = 0;
  for (const auto& [index, end] : ends) {
    const AVStream* st = context->streams[index];
    if (best >= 0 && index != best && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) continue;
    const int64_t length = end - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    const int64_t us = av_rescale_q(length, st->time_base, AVRational{1, 1000000});
    if (us > 0) shortest = std::min(shortest, us);
    if (index == best || (best < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) main = std::max(main, us);
  }
  return shortest == INT64_MAX ? main : std::max(shortest, main);
}

struct ScanCase {
  const char* file;
  bool tailSuffices;  // every stream has packets in the last megabyte
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.file; }

class AsfDurationScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AsfDurationScan, AnswersAsReadingEveryPacket) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  const std::string path = vztest::Fixture(GetParam().file);
  const int64_t expected = DurationFromEveryPacket(path);
  ASSERT_GT(expected, 0);
  EXPECT_EQ(vztest::Open(path)->GetDuration(), expected);
}

TEST_P(AsfDurationScan, ReadsTheTailWhenItShowsEveryStream) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  const std::string path = vztest::Fixture(GetParam().file);
  ContextPtr opened = OpenContext(path);
  ASSERT_TRUE(opened);
  AVFormatContext* context = opened.release();
  boost::intrusive_ptr<vztest::ParserWithContext> parser(new vztest::ParserWithContext);
  parser->Install(context, context->nb_streams, "asf");
  const int64_t size = avio_size(context->pb);
  const int64_t before = context->pb->bytes_read;
  const int64_t duration = parser->ScanDuration();
  const int64_t read = context->pb->bytes_read - before;

  avio_closep(&context->pb);  // the installed context is freed without its input
  EXPECT_EQ(duration, DurationFromEveryPacket(path));
  if (GetParam().tailSuffices)
    EXPECT_LT(read, size * 6 / 10) << "the scan read " << read << " of " << size << " bytes";
  else
    EXPECT_GT(read, size * 6 / 10) << "a stream ended early, yet the scan read only " << read << " of " << size;
}

INSTANTIATE_TEST_SUITE_P(Files, AsfDurationScan,
                         ::testing::Values(ScanCase{"scan_q.wmv", true}, ScanCase{"scan_short.wmv", false}));

}  // namespace
