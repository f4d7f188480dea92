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

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct ScaleContextFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextFree>;

struct ParametersFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersFree>;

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
