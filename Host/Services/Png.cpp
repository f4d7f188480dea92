// PNG files of pictures, through libavcodec's PNG encoder and decoder.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Services/FFmpegOwners.h"
#include "Services/Picture.h"
#include "Services/PreviewServices.h"

namespace Talvek::Proc {

namespace {

constexpr int kPreviewCompressionLevel = 1;  // zlib's scale: 1 fastest .. 9 smallest

// Gives an opened context, or null as soon as one step fails. The size serves only the encoder;
// the decoder takes it from the file, so ReadPng passes zeros.
Services::CodecContextPtr OpenPngCodec(bool encoder, int width, int height) {
  using Services::CodecContextPtr;
  const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_PNG) : avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  if (encoder) {
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = AVRational{1, 1};  // one still picture; any rate will do
    // zlib's fastest level: a preview is written once and looked at, and at the
    // default level its compression took a third of describing a title.
    context->compression_level = kPreviewCompressionLevel;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

}  // namespace

std::string EncodePng(const IPicture& picture) {
  using namespace Services;
  const int width = picture.GetWidth(), height = picture.GetHeight();
  // For a Picture, GetData() runs the postponed conversion, so a null here also covers a
  // conversion that failed. A row takes three bytes a pixel, 2160 for a width of 720; with a
  // shorter stride the copy below would read past the last row.
  if (width <= 0 || height <= 0 || !picture.GetData() || picture.GetStride() < width * 3) return {};

  CodecContextPtr encoder = OpenPngCodec(true, width, height);
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) return {};
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  // The buffer is laid out from the format and size, so they are set first. Its rows may be
  // padded, hence the copy with a stride for each side.
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  av_image_copy_plane(frame->data[0], frame->linesize[0], picture.GetData(), picture.GetStride(), width * 3, height);

  // The null frame tells the encoder that no more input comes, so it must release the picture's
  // packet now. That one packet is the whole PNG file.
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0 ||
      avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

bool WritePng(const IPicture& picture, const ioPath& path) {
  const std::string bytes = EncodePng(picture);
  // Checked before the file is opened: truncation would otherwise destroy an existing file for a
  // picture that cannot be encoded.
  if (bytes.empty()) return false;
  std::ofstream out(path.path().string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only now; the state is tested
  // afterwards for that reason.
  out.close();
  return !out.fail();
}

boost::intrusive_ptr<IPicture> ReadPng(const ioPath& path) {
  using namespace Services;
  std::ifstream in(path.path().string(), std::ios::binary);
  if (!in) return nullptr;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The packet's size is an int and its allocation adds padding, so the sum of both must fit.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;

  CodecContextPtr decoder = OpenPngCodec(false, 0, 0);
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!decoder || !frame || !packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
  std::memcpy(packet->data, bytes.data(), bytes.size());

  if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return nullptr;
  int received = avcodec_receive_frame(decoder.get(), frame.get());
  // EAGAIN means that the decoder waits for more input. The null packet ends the input and makes
  // it hand over the frame it holds.
  if (received == AVERROR(EAGAIN) && avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    received = avcodec_receive_frame(decoder.get(), frame.get());
  }
  if (received < 0) return nullptr;

  // Palette, grey or alpha pictures, for example, are converted. The Picture keeps its own
  // reference, so the local frame may go.
  if (frame->format != AV_PIX_FMT_RGB24) return Picture::FromFrame(*frame, frame->width, frame->height, 0);
  // Copied as it is: a picture read back must be byte for byte the one written.
  boost::intrusive_ptr<Picture> picture = Picture::Create(frame->width, frame->height, 0);
  if (!picture) return nullptr;
  av_image_copy_plane(picture->MutableData(), picture->GetStride(), frame->data[0], frame->linesize[0],
                      frame->width * 3, frame->height);
  return picture;
}

}  // namespace Talvek::Proc
