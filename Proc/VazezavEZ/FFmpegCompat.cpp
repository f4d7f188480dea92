/*
 * Derives stream facts that libavformat no longer hands over directly, either from a libavcodec
 * context made for the moment or from the format context itself. The codec defaults and the
 * subtitle header only read and return values. The other routines change what they are given:
 * measuring decoding times consumes packets, while the rotation and chapter steps rewrite the
 * context in place.
 */
#include "FFmpegCompat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/display.h>
}

namespace Talvek::Proc::Compat {
namespace {

// The initial 12 and 0 remain in force only when no context can be allocated.
struct Defaults {
  int gopSize = 12;
  int maxBFrames = 0;
  Defaults() {
    CodecContextPtr c(avcodec_alloc_context3(nullptr));
    if (c) {
      gopSize = c->gop_size;
      maxBFrames = c->max_b_frames;
    }
  }
};

// Built on the first call and kept, so later calls allocate nothing.
const Defaults& CodecDefaults() {
  static const Defaults defaults;
  return defaults;
}

}  // namespace

int DefaultGopSize() { return CodecDefaults().gopSize; }
int DefaultMaxBFrames() { return CodecDefaults().maxBFrames; }

std::string SubtitleHeader(const AVCodecParameters* c) {
  if (!c) return {};
  const AVCodec* decoder = avcodec_find_decoder(c->codec_id);
  if (!decoder) return {};
  // This context is freed on every return, so the header has to leave as a copied string.
  CodecContextPtr context(avcodec_alloc_context3(decoder));
  if (!context || avcodec_parameters_to_context(context.get(), c) < 0) return {};
  if (avcodec_open2(context.get(), decoder, nullptr) < 0) return {};
  if (!context->subtitle_header || context->subtitle_header_size <= 0) return {};
  const char* header = reinterpret_cast<const char*>(context->subtitle_header);
  // The size only says whether there is a header; the text ends at its first zero byte.
  return std::string(header, strnlen(header, static_cast<size_t>(context->subtitle_header_size)));
}

void ReadFirstDts(AVFormatContext* context, int64_t* firstDts, unsigned count, int maxPackets, AVPacket* first) {
  std::fill(firstDts, firstDts + count, AV_NOPTS_VALUE);
  PacketPtr packet = NewPacket();
  if (!packet) return;
  // Clamped only after the fill, so the caller's entries beyond the existing streams are set too.
  count = std::min(count, context->nb_streams);
  unsigned missing = 0;
  for (unsigned i = 0; i < count; ++i)
    if (context->streams[i]->discard < AVDISCARD_ALL) ++missing;
  // Every packet read uses up one of maxPackets, even one without a decoding time or of an ignored
  // stream.
  for (int i = 0; i < maxPackets && missing > 0; ++i) {
    if (i == 0 && first) {
      av_packet_move_ref(packet.get(), first);
    } else if (av_read_frame(context, packet.get()) < 0) {
      break;
    }
    const int index = packet->stream_index;
    if (index >= 0 && static_cast<unsigned>(index) < count && packet->dts != AV_NOPTS_VALUE &&
        firstDts[index] == AV_NOPTS_VALUE && context->streams[index]->discard < AVDISCARD_ALL) {
      firstDts[index] = packet->dts;
      --missing;
    }
    av_packet_unref(packet.get());
  }
}

void RestoreRotateTags(AVFormatContext* context) {
  for (unsigned i = 0; context && i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    if (av_dict_get(st->metadata, "rotate", nullptr, 0)) continue;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) continue;
    const double counterclockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterclockwise)) continue;
    // A matrix turned 90 degrees counterclockwise gives -90, which the next line makes 270.
    long clockwise = std::lround(-counterclockwise) % 360;
    if (clockwise < 0) clockwise += 360;
    av_dict_set(&st->metadata, "rotate", std::to_string(clockwise).c_str(), 0);
  }
}

// Must run once per context, since a second run would take startUs off again.
void ChaptersOnTimeLine(AVFormatContext* context, int64_t startUs) {
  constexpr AVRational kMicroseconds{1, 1000000};
  for (unsigned i = 0; context && i < context->nb_chapters; ++i) {
    AVChapter* chapter = context->chapters[i];
    if (!chapter || chapter->time_base.num <= 0 || chapter->time_base.den <= 0) continue;
    auto onLine = [&](int64_t t) {
      // An unset time stays unset; the arithmetic below would turn it into a real-looking one.
      if (t == AV_NOPTS_VALUE) return t;
      // With time base 1/1000, time 5000 and startUs 1400000 this gives 5000000 - 1400000 =
      // 3600000.
      return std::max<int64_t>(av_rescale_q(t, chapter->time_base, kMicroseconds) - startUs, 0);
    };
    chapter->start = onLine(chapter->start);
    chapter->end = onLine(chapter->end);
    // Replaced last, because onLine reads the old time base for both start and end.
    chapter->time_base = kMicroseconds;
  }
}

}  // namespace Talvek::Proc::Compat
