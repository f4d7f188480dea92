// The host's picture: a packed RGB24 buffer that owns its pixels, so that it
// outlives the parser and decoder it was made from.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "Services/FFmpegOwners.h"
#include "Services/PreviewServices.h"

struct AVFrame;

namespace Talvek::Proc::Services {

class Picture final : public RefCounted<IPicture> {
 public:
  // Null for a size that is not positive or a buffer that cannot be had.
  static boost::intrusive_ptr<Picture> Create(int width, int height, int64_t position);
  // `frame` converted to RGB24 at `width` x `height`; null when it cannot be.
  static boost::intrusive_ptr<Picture> FromFrame(const AVFrame& frame, int width, int height, int64_t position);

  int GetWidth() const override { return width_; }
  int GetHeight() const override { return height_; }
  int GetStride() const override { return stride_; }
  const uint8_t* GetData() const override { return data_.get(); }
  int64_t GetPosition() const override { return position_; }
  uint8_t* MutableData() { return data_.get(); }

 private:
  Picture(int width, int height, int stride, int64_t position, BufferPtr data)
      : width_(width), height_(height), stride_(stride), position_(position), data_(std::move(data)) {}
  int width_, height_, stride_;
  int64_t position_;
  BufferPtr data_;
};

}  // namespace Talvek::Proc::Services
