// One owner type for every FFmpeg object the plug-in makes itself.
//
// Each deleter is the one call that frees its object; a unique_ptr with it is
// the object's only owner, so no error path frees anything by hand.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace Talvek::Proc {

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
inline PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }

struct CodecContextDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct ParserContextDeleter {
  void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
using ParserContextPtr = std::unique_ptr<AVCodecParserContext, ParserContextDeleter>;

// A format context that was never opened as an input (or was handed back by a
// failed avformat_open_input, which frees it itself).
struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// A format context opened by avformat_open_input.
struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// A custom IO context together with its read buffer, which libavformat may have
// replaced by one of its own: the buffer freed is the one it holds now.
struct IOContextDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;

struct BufferDeleter {
  void operator()(uint8_t* buffer) const { av_free(buffer); }
};
using BufferPtr = std::unique_ptr<uint8_t, BufferDeleter>;

}  // namespace Talvek::Proc
