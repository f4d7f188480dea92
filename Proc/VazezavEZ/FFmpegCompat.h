// The one place where the parser meets what libavformat 59 no longer offers.
//
// Older libavformat gave every AVStream its own AVCodecContext (`st->codec`),
// named the context's file `filename`, and kept packets on the stack
// (av_init_packet/av_free_packet). The parser still reports those facts to the
// host; libavformat 59 keeps them elsewhere or not at all. Below is where each
// one comes from now:
//
//  older libavformat                    what the parser does now
//  ---------------------------------    --------------------------------------
//  st->codec (the codec context)        st->codecpar (AVCodecParameters)
//  codec->pix_fmt / codec->sample_fmt   codecpar->format
//  codec->channels / channel_layout     codecpar->ch_layout (count / native mask)
//  codec->gop_size / max_b_frames       not demuxer facts: the values a fresh
//                                       libavcodec context holds (what a demuxer
//                                       left in the old per-stream context)
//  codec->flags & GLOBAL_HEADER         never set by demuxers: false
//  codec->subtitle_header               what the subtitle decoder sets up when
//                                       opened on the stream's parameters
//  ctx->filename                        ctx->url, without the "file:" that
//                                       opening a path puts in front
//  av_init_packet + av_free_packet      an owned heap packet (PacketPtr)
//  st->first_dts                        FFStream internal: measured by reading the
//                                       first packets (ReadFirstDts)
//  st->cur_dts                          FFStream internal: the parser records the
//                                       dts of the last packet it read per stream
//  st->need_parsing = AVSTREAM_PARSE_   FFStream internal: a stream the DVD parser
//    FULL on a stream added by hand     adds itself is joined by a libavcodec parser
//                                       of its own (ParserDVD::SubpictureMerger)
//  pkt->duration (a signed 32-bit int)  int64_t; some demuxers (Ogg) fill it from
//                                       an unsigned 32-bit count: PacketDuration
//  st->metadata "rotate" (degrees       the display matrix side data; the tag is
//    clockwise, "90")                   written back from it (RestoreRotateTags)
//  the "year" tag of ID3v2.3 TYER       merged into "date": a date that begins
//                                       with a year gives it (FormatDescription)
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "FFmpegDeleters.h"

namespace Talvek::Proc::Compat {

inline AVPixelFormat PixelFormat(const AVCodecParameters* c) { return static_cast<AVPixelFormat>(c->format); }
inline AVSampleFormat SampleFormat(const AVCodecParameters* c) { return static_cast<AVSampleFormat>(c->format); }
inline int Channels(const AVCodecParameters* c) { return c->ch_layout.nb_channels; }
// The 64-bit channel mask of the old API; 0 when the layout is not a native mask.
inline uint64_t ChannelMask(const AVCodecParameters* c) {
  return c->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? c->ch_layout.u.mask : 0;
}

// Encoder settings that a demuxed stream's codec context only ever held at their defaults.
int DefaultGopSize();
int DefaultMaxBFrames();
constexpr bool kDemuxerSetsGlobalHeaderFlag = false;

// The header the stream's subtitle decoder produces (ASS styles for text
// subtitles); empty when the decoder makes none or cannot be opened.
std::string SubtitleHeader(const AVCodecParameters* c);

// What a file path is opened as, so that libavformat reads it as a file
// whatever protocol its name seems to start with.
inline constexpr const char kFileProtocol[] = "file:";
inline const char* Filename(const AVFormatContext* context) {
  if (!context || !context->url) return "";
  const size_t prefix = sizeof kFileProtocol - 1;
  return std::strncmp(context->url, kFileProtocol, prefix) == 0 ? context->url + prefix : context->url;
}

// A packet's duration as the signed 32-bit value the old API held. libavformat
// 59 widened the field, but its Ogg demuxer still stores a negative duration
// (the trimmed last page of a Vorbis stream) as an unsigned 32-bit number:
// 4294967288 is -8.
inline int64_t PacketDuration(const AVPacket* packet) {
  const int64_t d = packet->duration;
  if (d <= INT32_MAX || d > int64_t{UINT32_MAX}) return d;
  return static_cast<int32_t>(static_cast<uint32_t>(d));
}

using Proc::NewPacket;
using Proc::PacketPtr;

// Reads up to `maxPackets` packets from the current position and stores in
// `firstDts[i]` the first decoding time seen for each stream i below `count`
// (AV_NOPTS_VALUE when none); reading stops once every stream that is not
// discarded has shown one (a discarded stream keeps AV_NOPTS_VALUE). `first`, when given, is a packet already read
// from the current position and counts as the first of them (it is
// unreferenced). Leaves the demuxer wherever reading stopped.
void ReadFirstDts(AVFormatContext* context, int64_t* firstDts, unsigned count, int maxPackets,
                  AVPacket* first = nullptr);

// Gives each stream whose display matrix turns its picture the "rotate" tag
// older libavformat gave it: the clockwise angle in whole degrees, 0 to 359,
// from the matrix's counterclockwise rotation. A tag the file has stays.
void RestoreRotateTags(AVFormatContext* context);

// Puts the context's chapters on the host's time line: microseconds (time base
// 1/1000000), `startUs` (the container's start) taken off, none before 0.
void ChaptersOnTimeLine(AVFormatContext* context, int64_t startUs);

}  // namespace Talvek::Proc::Compat
