// Host services a DVD reader uses to make a preview picture of a title:
//
//   parser -> DemuxerQueue -> StreamReader -> stream -> source -> preview source -> picture
//
// The demultiplexer and the stream reader hand one stream of a parser on; the
// source factory turns that stream into a source, and the preview factory makes
// a preview source that seeks the stream, decodes one picture there with
// libavcodec, and hands it out scaled to its display aspect ratio.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/RefCount.h"
#include "Core/ioPath.h"
#include "Proc/Parser.h"

namespace Talvek::Proc {

namespace ImplNames {
extern const std::string DEFAULT;  // the host's default implementation of a service
}

class IDemuxer : public virtual IRefCountable {
 public:
  virtual boost::intrusive_ptr<IParser> GetParser() const = 0;
};

class DemuxerQueue {
 public:
  static boost::intrusive_ptr<IDemuxer> Create(boost::intrusive_ptr<IParser> parser);
};

// One stream of a demultiplexer.
class IStream : public virtual IRefCountable {
 public:
  virtual unsigned GetIndex() const = 0;
  virtual boost::intrusive_ptr<IDemuxer> GetDemuxer() const = 0;
};

class IStreamReader : public virtual IRefCountable {
 public:
  // Null for an index the parser does not have.
  virtual boost::intrusive_ptr<IStream> GetStream(unsigned index) = 0;
};

class StreamReader {
 public:
  static boost::intrusive_ptr<IStreamReader> Create(boost::intrusive_ptr<IDemuxer> demuxer);
};

class ISource : public virtual IRefCountable {
 public:
  virtual boost::intrusive_ptr<IStream> GetStream() const = 0;
};

class ISourceFactory : public virtual IRefCountable {
 public:
  virtual boost::intrusive_ptr<ISource> CreateSource(boost::intrusive_ptr<IStream> stream) = 0;
};

// A decoded picture: packed RGB24, rows of `GetStride()` bytes.
class IPicture : public virtual IRefCountable {
 public:
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetStride() const = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual int64_t GetPosition() const = 0;  // microseconds: where the picture was taken
};

class IPreviewSource : public virtual IRefCountable {
 public:
  virtual int64_t QueryDuration() = 0;  // microseconds
  // Where the next Process() takes its picture, in microseconds; flags: 0.
  virtual void SetPosition(int64_t position, int flags) = 0;
  // Seeks and decodes the picture; false when none could be decoded.
  virtual bool Process() = 0;
  // The picture of the last Process() (an IPicture), or null.
  virtual boost::intrusive_ptr<IRefCountable> TakePreview() = 0;
};

class IPreviewFactory : public virtual IRefCountable {
 public:
  virtual boost::intrusive_ptr<IPreviewSource> CreatePreviewSource(boost::intrusive_ptr<ISource> source,
                                                                   const std::string& implementation) = 0;
};

// The host's own factories.
boost::intrusive_ptr<ISourceFactory> CreateSourceFactory();
boost::intrusive_ptr<IPreviewFactory> CreatePreviewFactory();

// A picture as the bytes of a PNG file, at zlib's fastest level; empty when it
// cannot be encoded.
std::string EncodePng(const IPicture& picture);
// Writes a picture as a PNG file (EncodePng's bytes); false when it cannot.
bool WritePng(const IPicture& picture, const ioPath& path);
// Reads a PNG file back (for tests and tools); null when it cannot.
boost::intrusive_ptr<IPicture> ReadPng(const ioPath& path);

}  // namespace Talvek::Proc
