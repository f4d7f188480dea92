// The host's preview source: one picture of a source's stream at a position,
// shown at its display aspect ratio.
#include <glog/logging.h>

#include <boost/exception/diagnostic_information.hpp>
#include <utility>

#include "Services/FrameDecoder.h"
#include "Services/Picture.h"
#include "Services/PreviewServices.h"

namespace Talvek::Proc {

namespace {

class PreviewSource final : public RefCounted<IPreviewSource> {
 public:
  PreviewSource(boost::intrusive_ptr<ISource> source, std::string implementation)
      : source_(std::move(source)), implementation_(std::move(implementation)) {}

  int64_t QueryDuration() override {
    const boost::intrusive_ptr<IParser> parser = Parser();
    return parser ? parser->GetDuration() : 0;
  }

  void SetPosition(int64_t position, int /*flags*/) override { position_ = position; }

  bool Process() override {
    picture_.reset();
    const boost::intrusive_ptr<IStream> stream = source_ ? source_->GetStream() : nullptr;
    const boost::intrusive_ptr<IParser> parser = Parser();
    if (!parser) return false;
    // A preview is an extra: whatever a damaged stream throws ends in "no picture",
    // never in a failed description of the title around it.
    try {
      const Services::DecodedFrame decoded = Services::DecodeFrameAt(*parser, stream->GetIndex(), position_);
      if (!decoded.frame) return false;
      const AVFrame& frame = *decoded.frame;
      picture_ = Services::Picture::FromFrame(frame, Services::DisplayWidth(frame, decoded.streamAspect), frame.height,
                                              decoded.time);
    } catch (...) {
      LOG(WARNING) << "preview of stream " << stream->GetIndex() << " at " << position_
                   << " failed: " << boost::current_exception_diagnostic_information();
      picture_.reset();
    }
    return picture_ != nullptr;
  }

  boost::intrusive_ptr<IRefCountable> TakePreview() override { return picture_; }

 private:
  boost::intrusive_ptr<IParser> Parser() const {
    const boost::intrusive_ptr<IStream> stream = source_ ? source_->GetStream() : nullptr;
    const boost::intrusive_ptr<IDemuxer> demuxer = stream ? stream->GetDemuxer() : nullptr;
    return demuxer ? demuxer->GetParser() : nullptr;
  }

  boost::intrusive_ptr<ISource> source_;
  // Recorded only: the host has one preview implementation.
  std::string implementation_;
  int64_t position_ = 0;
  boost::intrusive_ptr<IPicture> picture_;
};

class PreviewFactory final : public RefCounted<IPreviewFactory> {
 public:
  boost::intrusive_ptr<IPreviewSource> CreatePreviewSource(boost::intrusive_ptr<ISource> source,
                                                           const std::string& implementation) override {
    return new PreviewSource(std::move(source), implementation);
  }
};

}  // namespace

boost::intrusive_ptr<IPreviewFactory> CreatePreviewFactory() { return new PreviewFactory(); }

}  // namespace Talvek::Proc
