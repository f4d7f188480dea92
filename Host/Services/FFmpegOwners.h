// One owner for each FFmpeg object the host services make.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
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

struct BufferFree {
  void operator()(uint8_t* b) const { av_free(b); }
};
using BufferPtr = std::unique_ptr<uint8_t, BufferFree>;

}  // namespace Talvek::Proc::Services
