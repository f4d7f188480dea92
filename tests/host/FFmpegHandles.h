// Owners for the FFmpeg objects the tests make.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Deleters that let std::unique_ptr free FFmpeg objects with the library's own functions; the
// packet and parameters functions take a pointer to the pointer, so each gets the address of its
// by-value parameter.
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;

struct ParametersFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersHandle = std::unique_ptr<AVCodecParameters, ParametersFree>;

struct FormatContextFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatContextHandle = std::unique_ptr<AVFormatContext, FormatContextFree>;
