// The demultiplexer and stream reader of the host's preview chain: they hold a
// parser and hand one of its streams on, and read nothing themselves.
#include <utility>

#include "Services/PreviewServices.h"

namespace Talvek::Proc {

namespace {

// Shares ownership of the parser, so the parser lives at least as long as a demuxer that holds it.
class Demuxer final : public RefCounted<IDemuxer> {
 public:
  explicit Demuxer(boost::intrusive_ptr<IParser> parser) : parser_(std::move(parser)) {}
  boost::intrusive_ptr<IParser> GetParser() const override { return parser_; }

 private:
  boost::intrusive_ptr<IParser> parser_;
};

// Holds the demuxer, and through it the parser, so a stream stays usable after its reader is gone.
// Nothing points back from demuxer to stream, which keeps the counts free of cycles.
class Stream final : public RefCounted<IStream> {
 public:
  Stream(unsigned index, boost::intrusive_ptr<IDemuxer> demuxer) : index_(index), demuxer_(std::move(demuxer)) {}
  unsigned GetIndex() const override { return index_; }
  boost::intrusive_ptr<IDemuxer> GetDemuxer() const override { return demuxer_; }

 private:
  unsigned index_;
  boost::intrusive_ptr<IDemuxer> demuxer_;
};

class Reader final : public RefCounted<IStreamReader> {
 public:
  explicit Reader(boost::intrusive_ptr<IDemuxer> demuxer) : demuxer_(std::move(demuxer)) {}

  boost::intrusive_ptr<IStream> GetStream(unsigned index) override {
    const boost::intrusive_ptr<IParser> parser = demuxer_ ? demuxer_->GetParser() : nullptr;
    // Valid indexes end one below the count: with 3 streams, 2 passes and 3 gives null.
    if (!parser || index >= parser->GetStreamCount()) return nullptr;
    // A new object on each call, so two results for one stream differ as pointers.
    return new Stream(index, demuxer_);
  }

 private:
  boost::intrusive_ptr<IDemuxer> demuxer_;
};

}  // namespace

// A null parser is accepted here and shows up later as a null stream from GetStream.
boost::intrusive_ptr<IDemuxer> DemuxerQueue::Create(boost::intrusive_ptr<IParser> parser) {
  return new Demuxer(std::move(parser));
}

boost::intrusive_ptr<IStreamReader> StreamReader::Create(boost::intrusive_ptr<IDemuxer> demuxer) {
  return new Reader(std::move(demuxer));
}

}  // namespace Talvek::Proc
