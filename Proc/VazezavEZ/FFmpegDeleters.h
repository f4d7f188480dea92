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

// FFmpeg's two shapes of free function: one that takes the pointer's address
// (and nulls it), and one that takes the pointer.
template <typename T, void (*Free)(T**)>
struct FreeByAddress {
  void operator()(T* object) const { Free(&object); }
};
template <typename T, void (*Free)(T*)>
struct FreeByValue {
  void operator()(T* object) const { Free(object); }
};

using PacketDeleter = FreeByAddress<AVPacket, av_packet_free>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
inline PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }

using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeByAddress<AVCodecContext, avcodec_free_context>>;
using ParserContextPtr = std::unique_ptr<AVCodecParserContext, FreeByValue<AVCodecParserContext, av_parser_close>>;

// A format context that was never opened as an input (avformat_open_input frees
// the one it fails on itself).
using FormatContextPtr = std::unique_ptr<AVFormatContext, FreeByValue<AVFormatContext, avformat_free_context>>;
// A format context opened by avformat_open_input.
using InputContextDeleter = FreeByAddress<AVFormatContext, avformat_close_input>;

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
