/*
 * Encodes one RGB picture with libavcodec. The rows are copied into a frame the encoder can read,
 * one frame goes in, and the one packet taken out is the result. Each step that fails returns an
 * empty string, and the owners release what was allocated by then.
 */
#include "PngBytes.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Services/FFmpegOwners.h"

namespace VazezavProbe {

std::string EncodePng(const Talvek::Proc::IPicture& picture) {
  using namespace Talvek::Proc::Services;
  const int width = picture.GetWidth(), height = picture.GetHeight();
  // Packed RGB takes three bytes a pixel: 720 pixels need a stride of at least 2160. A negative
  // stride is turned away too.
  if (width <= 0 || height <= 0 || !picture.GetData() || picture.GetStride() < width * 3) return {};

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return {};
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) return {};
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_RGB24;
  encoder->time_base = AVRational{1, 1};  // one still picture; any rate will do
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};

  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  // The two strides may differ because of padding, so the copy goes row by row.
  av_image_copy_plane(frame->data[0], frame->linesize[0], picture.GetData(), picture.GetStride(), width * 3, height);
  // The null frame marks the end of input, so the encoder holds nothing back.
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0 ||
      avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

}  // namespace VazezavProbe
