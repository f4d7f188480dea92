// Owners of libavformat demultiplexer contexts.
//
// A container opens its context and closes it exactly once, when the last
// shared owner lets go. A parser's demuxer core (DemuxCore.h) holds its
// container through an AVFormatContextSP, so every step reaches the context
// the same way whether it came from a file (AVFormatContextInputFF) or a DVD
// title.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ostream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Core/ioPath.h"

class AVFormatContextContainer {
 public:
  AVFormatContextContainer() = default;
  AVFormatContextContainer(const AVFormatContextContainer&) = delete;
  AVFormatContextContainer& operator=(const AVFormatContextContainer&) = delete;
  // Subclasses close what they opened; the base closes nothing.
  virtual ~AVFormatContextContainer() = default;

  AVFormatContext* Context() const { return context; }

 protected:
  AVFormatContext* context = nullptr;
};

// A file opened by path, with libavformat probing its format. The path is a
// file's whatever it looks like ("pipe:0.mp4", "concat:a|b", "http:x" are
// names): it is opened through libavformat's file protocol, and whatever the
// demuxer opens besides (image sequences, references) must be a file too.
class AVFormatContextInputFF : public AVFormatContextContainer {
 public:
  // Throws ParserException (code 28, CantOpenDescription) when the file cannot be opened.
  AVFormatContextInputFF(const Talvek::ioPath& path, AVDictionary** options);
  ~AVFormatContextInputFF() override;

  // From now on libavformat reads nothing past byte `limit` of the file (a
  // read there ends as if interrupted); negative: no limit.
  void SetReadLimit(int64_t limit) { readLimit = limit; }

 private:
  static int PastReadLimit(void* self);
  int64_t readLimit = -1;
};

// The parser's shared handle on its current container.
class AVFormatContextSP {
 public:
  AVFormatContextSP() = default;
  virtual ~AVFormatContextSP() = default;

  AVFormatContextSP& operator=(const boost::shared_ptr<AVFormatContextContainer>& container) {
    holder = container;
    return *this;
  }
  void reset() { holder.reset(); }
  explicit operator bool() const { return holder && holder->Context(); }

  const boost::shared_ptr<AVFormatContextContainer>& Container() const { return holder; }
  AVFormatContext* Context() const { return holder ? holder->Context() : nullptr; }

 private:
  boost::shared_ptr<AVFormatContextContainer> holder;
};

// The context's address, as a stream writes any untyped pointer.
inline std::ostream& operator<<(std::ostream& out, const AVFormatContextSP& sp) {
  return out << static_cast<const void*>(sp.Context());
}

// Size of the input in bytes; 0 when nothing can tell it. Never throws.
int64_t InputSize(AVFormatContext* context, bool isImageContainer);

// Size of the file at `path` in bytes; 0 when it cannot be examined. Never throws.
int64_t FileSize(const Talvek::ioPath& path);

// Why a file input was refused, for the libavformat error `error` (a negative
// AVERROR; the plug-in's own reads of the file pass AVERROR(errno)):
// "Can't open file: " and the cause, then libavformat's text for the error.
// Hosts tell a missing or unreadable file by "file is absent or you haven't
// access rights"; a file that opens but holds nothing a demuxer reads, a
// process out of descriptors or memory, and a failed read each say so instead.
std::string CantOpenDescription(int error);

// Throws ParserException (code 28) with CantOpenDescription(error), naming `filename`.
[[noreturn]] void ThrowCantOpen(const boost::source_location& where, int error, const std::string& filename);
