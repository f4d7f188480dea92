// The host's picture: a packed RGB24 buffer that owns its pixels, so that it
// outlives the parser and decoder it was made from. One made from a decoded
// frame holds a reference to that frame and converts it when its pixels are
// first asked for: the conversion cost as much as describing a disc title, and
// whoever reads the pixels (the probe's preview encoder, on a worker) bears it
// instead of the reader that made the picture.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <mutex>

#include "Services/FFmpegOwners.h"
#include "Services/PreviewServices.h"

struct AVFrame;

namespace Talvek::Proc::Services {

class Picture final : public RefCounted<IPicture> {
 public:
  // Null for a size that is not positive or a buffer that cannot be had.
  static boost::intrusive_ptr<Picture> Create(int width, int height, int64_t position);
  // `frame` converted to RGB24 at `width` x `height`; null when it cannot be.
  // The pixels are null if the conversion, done on first use, fails.
  static boost::intrusive_ptr<Picture> FromFrame(const AVFrame& frame, int width, int height, int64_t position);

  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  int GetStride() const override { return stride_; }
  // Safe to call from several threads at once.
  const uint8_t* GetData() const override {
    Convert();
    return data_.get();
  }
  int64_t GetPosition() const override { return position_; }
  uint8_t* MutableData() {
    Convert();
    return data_.get();
  }

 private:
  Picture(int width, int height, int stride, int64_t position, BufferPtr data)
      : width_(width), height_(height), stride_(stride), position_(position), data_(std::move(data)) {}
  // Converts the frame held, once; afterwards only the pixels remain.
  void Convert() const;

  int width_, height_, stride_;
  int64_t position_;
  mutable std::once_flag converted_;
  mutable FramePtr frame_;  // the frame still to be converted, or null
  mutable ScaleContextPtr scale_;
  mutable BufferPtr data_;
};

}  // namespace Talvek::Proc::Services
