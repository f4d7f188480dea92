/*
 * Holds pictures of three bytes a pixel, either allocated zeroed at once or scaled from a decoded
 * frame later. FromFrame keeps only the frame and a prepared scaler; Convert uses both up on its
 * first run and stores the pixels.
 */
#include "Services/Picture.h"

#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libavutil/pixfmt.h>
}

namespace Talvek::Proc::Services {

namespace {
// Aligned rows let libswscale write them with its vector code and without
// warning about misaligned output.
constexpr int kRowAlignment = 64;
}  // namespace

boost::intrusive_ptr<Picture> Picture::Create(int width, int height, int64_t position) {
  // The width limit keeps width * 3 plus the alignment padding within int; 100 pixels take 300
  // bytes, padded to a stride of 320.
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 3 - kRowAlignment) return nullptr;
  const int stride = FFALIGN(width * 3, kRowAlignment);
  if (height > std::numeric_limits<int>::max() / stride) return nullptr;
  BufferPtr data(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(stride) * static_cast<size_t>(height))));
  if (!data) return nullptr;
  return boost::intrusive_ptr<Picture>(new Picture(width, height, stride, position, std::move(data)));
}

boost::intrusive_ptr<Picture> Picture::FromFrame(const AVFrame& frame, int width, int height, int64_t position) {
  if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return nullptr;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 3 - kRowAlignment) return nullptr;
  const int stride = FFALIGN(width * 3, kRowAlignment);
  if (height > std::numeric_limits<int>::max() / stride) return nullptr;
  ScaleContextPtr scale(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                       height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  // For a reference-counted frame the clone shares the pixel buffers, so the caller may release
  // its own frame before Convert runs.
  FramePtr source(av_frame_clone(&frame));
  if (!scale || !source) return nullptr;
  boost::intrusive_ptr<Picture> picture(new Picture(width, height, stride, position, nullptr));
  picture->frame_ = std::move(source);
  picture->scale_ = std::move(scale);
  return picture;
}

void Picture::Convert() const {
  // Concurrent callers wait for the one conversion. A failed one also returns normally, so it
  // counts as done and data_ stays unset.
  std::call_once(converted_, [this] {
    if (!frame_) return;
    // Moved into locals so that frame and scaler are freed on every way out.
    const FramePtr frame = std::move(frame_);
    const ScaleContextPtr scale = std::move(scale_);
    BufferPtr data(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(stride_) * static_cast<size_t>(height_))));
    if (!data) return;
    uint8_t* planes[4] = {data.get(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride_, 0, 0, 0};
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != height_) return;
    data_ = std::move(data);
  });
}

}  // namespace Talvek::Proc::Services
