#include <utility>

#include "Services/PreviewServices.h"

namespace Talvek::Proc {

namespace {

class Source final : public RefCounted<ISource> {
 public:
  explicit Source(boost::intrusive_ptr<IStream> stream) : stream_(std::move(stream)) {}
  boost::intrusive_ptr<IStream> GetStream() const override { return stream_; }

 private:
  boost::intrusive_ptr<IStream> stream_;
};

class SourceFactory final : public RefCounted<ISourceFactory> {
 public:
  // A missing stream still makes a source: the preview made from it then
  // reports that it has no picture instead of the caller having to check.
  boost::intrusive_ptr<ISource> CreateSource(boost::intrusive_ptr<IStream> stream) override {
    return new Source(std::move(stream));
  }
};

}  // namespace

boost::intrusive_ptr<ISourceFactory> CreateSourceFactory() { return new SourceFactory(); }

}  // namespace Talvek::Proc
