/*
 * Translates FFmpeg's data into the host's terms: stream times into microseconds, sample formats
 * and channel masks into host enums, and codec, bit rate and aspect fields into plain values. The
 * helpers work on their arguments alone, except that the codec name lookup keeps a cache for each
 * thread. Input that cannot be used mostly gives a neutral result, such as an unset time, a zero
 * rate or a 1/1 aspect, so callers check values and not exceptions.
 */
#include "FFWrapper/FFWrapper.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <unordered_map>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace Talvek {

AVPacket* CopyPacket(const AVPacket* packet) { return packet ? av_packet_clone(packet) : nullptr; }

int av_read_frame_fixed(AVFormatContext* context, AVPacket* packet) { return av_read_frame(context, packet); }

int64_t stream_to_global(int64_t time, AVRational timeBase) {
  // A stream without a usable time base has no times to convert; av_rescale_q
  // would divide by zero or flip signs.
  if (time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  // For example, 180000 ticks of 1/90000 s become 2000000 microseconds.
  return av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
}

std::string GetErrorDescriptionFFMPEG(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, av_strerror returns a negative value but still writes a generic
  // text, so the fallback serves only when the buffer stayed empty.
  if (av_strerror(error, text, sizeof text) < 0 && text[0] == '\0') {
    return "Unknown FFmpeg error " + std::to_string(error);
  }
  return text;
}

bool IsTextSubtitle(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

std::string GetCodecName(const AVCodecParameters* codec) {
  if (!codec) return avcodec_get_name(AV_CODEC_ID_NONE);
  // avcodec_find_decoder walks every codec libavcodec has, for each stream
  // described; its answer for an id never changes, so each thread keeps it.
  thread_local std::unordered_map<int, const AVCodec*> decoders;
  auto known = decoders.find(codec->codec_id);
  // A null answer is stored too, so an id without a decoder is also searched for only once per
  // thread.
  if (known == decoders.end()) known = decoders.emplace(codec->codec_id, avcodec_find_decoder(codec->codec_id)).first;
  const AVCodec* decoder = known->second;
  if (decoder && decoder->long_name) return decoder->long_name;
  return avcodec_get_name(codec->codec_id);
}

int GetAudioBitrate(const AVCodecParameters* codec) {
  if (!codec) return 0;
  // A declared rate wins over a computed one; it is clamped because the field is 64 bits wide and
  // the result is an int.
  if (codec->bit_rate > 0) return static_cast<int>(std::min<int64_t>(codec->bit_rate, INT_MAX));
  // Only codecs with a fixed sample size (PCM and kin) have a rate to work out.
  const int bits = av_get_bits_per_sample(codec->codec_id);
  if (bits <= 0 || codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return 0;
  // Widening the first factor makes the whole product 64-bit: 16 bits at 48000 Hz in 2 channels
  // give 1536000.
  const int64_t rate = static_cast<int64_t>(bits) * codec->sample_rate * codec->ch_layout.nb_channels;
  return static_cast<int>(std::min<int64_t>(rate, INT_MAX));
}

void GetStreamAspect(const AVStream* stream, int64_t& num, int64_t& den) {
  const auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
  AVRational aspect{1, 1};
  // The ratio on the stream takes precedence over the one in its codec parameters. FFmpeg's unset
  // value 0/1 fails the test and falls through to the next source.
  if (stream && valid(stream->sample_aspect_ratio)) {
    aspect = stream->sample_aspect_ratio;
  } else if (stream && stream->codecpar && valid(stream->codecpar->sample_aspect_ratio)) {
    aspect = stream->codecpar->sample_aspect_ratio;
  }
  num = aspect.num;
  den = aspect.den;
}

void PutMetadata(AVDictionary** dictionary, const char* key, const char* value) {
  // With flags 0 an existing entry for the key is replaced, and the dictionary keeps its own
  // copies of both strings.
  av_dict_set(dictionary, key, value, 0);
}

const char* stristr(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (*needle == '\0') return haystack;
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  const size_t length = std::strlen(needle);
  for (const char* start = haystack; *start; ++start) {
    size_t i = 0;
    while (i < length && start[i] && lower(start[i]) == lower(needle[i])) ++i;
    if (i == length) return start;
    if (!start[i]) break;  // the rest of the haystack is shorter than the needle
  }
  return nullptr;
}

char* stristr(char* haystack, const char* needle) {
  return const_cast<char*>(stristr(static_cast<const char*>(haystack), needle));
}

namespace Proc {

SampleFormats SampleFormatTalvekFromFFMPEG(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
      return SAMPLE_FORMAT_U8;
    case AV_SAMPLE_FMT_S16:
      return SAMPLE_FORMAT_S16;
    case AV_SAMPLE_FMT_S32:
      return SAMPLE_FORMAT_S32;
    case AV_SAMPLE_FMT_FLT:
      return SAMPLE_FORMAT_FLT;
    case AV_SAMPLE_FMT_DBL:
      return SAMPLE_FORMAT_DBL;
    case AV_SAMPLE_FMT_U8P:
      return SAMPLE_FORMAT_U8P;
    case AV_SAMPLE_FMT_S16P:
      return SAMPLE_FORMAT_S16P;
    case AV_SAMPLE_FMT_S32P:
      return SAMPLE_FORMAT_S32P;
    case AV_SAMPLE_FMT_FLTP:
      return SAMPLE_FORMAT_FLTP;
    case AV_SAMPLE_FMT_DBLP:
      return SAMPLE_FORMAT_DBLP;
    case AV_SAMPLE_FMT_S64:
      return SAMPLE_FORMAT_S64;
    case AV_SAMPLE_FMT_S64P:
      return SAMPLE_FORMAT_S64P;
    default:
      return SAMPLE_FORMAT_NONE;
  }
}

ChannelLayout ChannelLayoutTalvekFromFFMPEG(uint64_t mask) {
  if (mask == 0) return CHANNEL_LAYOUT_UNKNOWN;
  // The scan needs the enum values from mono to stereo downmix to be consecutive; the first layout
  // whose mask is equal wins.
  for (int value = CHANNEL_LAYOUT_MONO; value <= CHANNEL_LAYOUT_STEREO_DOWNMIX; ++value) {
    const auto layout = static_cast<ChannelLayout>(value);
    if (Conf::LayoutRecord::Find(layout).ffmpegMask == mask) return layout;
  }
  return CHANNEL_LAYOUT_UNMAPPED;
}

uint64_t ChannelLayoutFFMPEGFromTalvek(ChannelLayout layout) {
  // Checked before the lookup, so a value outside the range yields 0 without reaching the table.
  if (layout < CHANNEL_LAYOUT_UNKNOWN || layout > CHANNEL_LAYOUT_STEREO_DOWNMIX) return 0;
  return Conf::LayoutRecord::Find(layout).ffmpegMask;
}

}  // namespace Proc

}  // namespace Talvek
