// One owner for each FFmpeg object the host side makes (services, the probe, their tests).
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace Talvek::Proc::Services {

// The deleter that hands the pointer's address to `Free`, FFmpeg's usual shape
// of free function (it nulls the pointer).
template <typename T, void (*Free)(T**)>
struct FreeWith {
  void operator()(T* object) const { Free(&object); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeWith<AVCodecContext, avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, FreeWith<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeWith<AVPacket, av_packet_free>>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, FreeWith<AVCodecParameters, avcodec_parameters_free>>;

struct ScaleContextFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextFree>;

// A format context that is not an opened input (a muxer's, or one never opened).
struct FormatContextFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

// A custom IO context with its buffer, which libavformat may have replaced: the
// buffer freed is the one it holds now.
struct IOContextFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextFree>;

struct BufferFree {
  void operator()(uint8_t* b) const { av_free(b); }
};
using BufferPtr = std::unique_ptr<uint8_t, BufferFree>;

}  // namespace Talvek::Proc::Services
