#include "Conf/Format.h"

namespace Talvek::Conf {

// The constructors are private so that descriptions only ever live on the heap
// under a reference count; intrusive_ptr's constructor takes the first reference.
boost::intrusive_ptr<IFormatFile> IFormatFile::Create() { return boost::intrusive_ptr<IFormatFile>(new IFormatFile()); }

std::string IFormatFile::Get(const std::string& key) const {
  const auto found = fields_.find(key);
  return found != fields_.end() ? found->second : std::string();
}

boost::intrusive_ptr<IFormatCodec> IFormatCodec::Create() {
  return boost::intrusive_ptr<IFormatCodec>(new IFormatCodec());
}

void IFormatCodec::SetMainStream(bool v) {
  mainStream_ = v;
  property_.SetChild(TAG_MAIN_STREAM, v ? "1" : "0");
}

boost::intrusive_ptr<IFormatCodecVideo> IFormatCodecVideo::Create() {
  return boost::intrusive_ptr<IFormatCodecVideo>(new IFormatCodecVideo());
}

void IFormatCodecVideo::SetFrameRate(unsigned num, unsigned den) {
  fpsNum_ = num;
  fpsDen_ = den;
  property_.SetChild(TAG_FPS, std::to_string(num) + "/" + std::to_string(den));
}

void IFormatCodecVideo::InitByPixelAspect(unsigned width, unsigned height, unsigned aspectNum, unsigned aspectDen) {
  width_ = width;
  height_ = height;
  // An unknown aspect means square pixels, never a ratio with a zero in it.
  const bool known = aspectNum != 0 && aspectDen != 0;
  aspectNum_ = known ? aspectNum : 1;
  aspectDen_ = known ? aspectDen : 1;
}

boost::intrusive_ptr<IFormatCodecAudio> IFormatCodecAudio::Create() {
  return boost::intrusive_ptr<IFormatCodecAudio>(new IFormatCodecAudio());
}

boost::intrusive_ptr<IFormatCodecSubtitle> IFormatCodecSubtitle::Create() {
  return boost::intrusive_ptr<IFormatCodecSubtitle>(new IFormatCodecSubtitle());
}

}  // namespace Talvek::Conf
