// The host's exception family. Every exception derives from boost::exception so
// that the thrower can attach error-information entries and the throw location.
#pragma once

#include <boost/exception/error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <exception>
#include <string>

namespace Talvek {

using TagDescription = boost::error_info<struct TagDescription_, std::string>;
using TagCallStack = boost::error_info<struct TagCallStack_, std::string>;
using TagFilename = boost::error_info<struct TagFilename_, std::string>;
using TagMuxerID = boost::error_info<struct TagMuxerID_, std::string>;
using TagStreamIndex = boost::error_info<struct TagStreamIndex_, int>;
using TagTranscodingErrorCode = boost::error_info<struct TagTranscodingErrorCode_, int>;

// The host's error codes that the plug-in attaches under TagTranscodingErrorCode.
enum TranscodingErrors : int {
  TRANSCODING_ERROR_IO = 27,              // an IOException escaped while a file parser was made
  TRANSCODING_ERROR_CANT_OPEN = 28,       // a file, disc or title cannot be opened
  TRANSCODING_ERROR_UNSUPPORTED = 30,     // an unsupported format or codec
  TRANSCODING_ERROR_NO_STREAM_INFO = 31,  // stream information not found
  TRANSCODING_ERROR_NO_DURATION = 32,     // the duration cannot be determined
  TRANSCODING_ERROR_NARROW_PATH = 34,     // a path not representable in the narrow encoding
};

// The text of the current call stack, one frame a line.
std::string GetCallStack();

class Exception : public virtual std::exception, public virtual boost::exception {
 public:
  ~Exception() override;
  // The attached TagDescription, or the type's name when there is none.
  const char* what() const noexcept override;
};

namespace Core {
class CoreException : public virtual Exception {
 public:
  ~CoreException() override;
};
class IOException : public virtual CoreException {
 public:
  ~IOException() override;
};
class MemoryException : public virtual CoreException {
 public:
  MemoryException(const std::string& description, int requestedSize);
  ~MemoryException() override;
  int RequestedSize() const { return requestedSize_; }

 private:
  int requestedSize_ = 0;
};
}  // namespace Core

namespace Proc {
class ProcException : public virtual Exception {
 public:
  ~ProcException() override;
};
class ParserException : public virtual ProcException {
 public:
  ~ParserException() override;
};
class DVDReaderException : public virtual ProcException {
 public:
  ~DVDReaderException() override;
};
}  // namespace Proc

namespace Conf {
class FormatException : public virtual Exception {
 public:
  ~FormatException() override;
};
}  // namespace Conf

// Readers for tools and tests: the entry, or the fallback when absent.
std::string ErrorDescription(const boost::exception& e);
int ErrorCode(const boost::exception& e, int fallback = 0);

}  // namespace Talvek
