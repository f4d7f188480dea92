// PNG files of pictures: written with libdeflate, read through libavcodec's PNG decoder.
#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Services/FFmpegOwners.h"
#include "Services/Picture.h"
#include "Services/PreviewServices.h"

namespace Talvek::Proc {

namespace {

constexpr int kPreviewCompressionLevel = 1;  // libdeflate's scale: 1 fastest .. 12 smallest

Services::CodecContextPtr OpenPngDecoder() {
  using Services::CodecContextPtr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  if (!codec) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

}  // namespace

namespace {

void PutBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A chunk: its length, its type and data, and the CRC of both.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  PutBigEndian32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

// An 8-bit RGB PNG, every row unfiltered, its data compressed by libdeflate at
// its fastest level: a preview is written once and looked at, and zlib's
// deflate took a third of describing a disc's titles with their previews.
std::string EncodePng(const IPicture& picture) {
  const int width = picture.GetWidth(), height = picture.GetHeight();
  if (width <= 0 || height <= 0 || !picture.GetData() || picture.GetStride() < width * 3) return {};
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // The filter type of each row (0, none) and its pixels.
  std::string raw((rowBytes + 1) * static_cast<size_t>(height), '\0');
  for (int y = 0; y < height; ++y)
    std::memcpy(&raw[(rowBytes + 1) * static_cast<size_t>(y) + 1],
                picture.GetData() + static_cast<ptrdiff_t>(y) * picture.GetStride(), rowBytes);

  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kPreviewCompressionLevel));
  if (!compressor) return {};
  std::string compressed(libdeflate_zlib_compress_bound(compressor.get(), raw.size()), '\0');
  const size_t size =
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), compressed.data(), compressed.size());
  if (size == 0) return {};
  compressed.resize(size);

  std::string header;
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filtering, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", compressed);
  PutChunk(png, "IEND", {});
  return png;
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
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;

  CodecContextPtr decoder = OpenPngDecoder();
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!decoder || !frame || !packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
  std::memcpy(packet->data, bytes.data(), bytes.size());

  if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return nullptr;
  int received = avcodec_receive_frame(decoder.get(), frame.get());
  if (received == AVERROR(EAGAIN) && avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    received = avcodec_receive_frame(decoder.get(), frame.get());
  }
  if (received < 0) return nullptr;

  if (frame->format != AV_PIX_FMT_RGB24) return Picture::FromFrame(*frame, frame->width, frame->height, 0);
  // Copied as it is: a picture read back must be byte for byte the one written.
  boost::intrusive_ptr<Picture> picture = Picture::Create(frame->width, frame->height, 0);
  if (!picture) return nullptr;
  av_image_copy_plane(picture->MutableData(), picture->GetStride(), frame->data[0], frame->linesize[0],
                      frame->width * 3, frame->height);
  return picture;
}

}  // namespace Talvek::Proc
