// The throwing routines of the plug-in: one per exception type. Each builds the
// host exception, attaches the description, the call stack and the entries it
// is given, and throws it with the throw location through boost::throw_exception.
#pragma once

#include <boost/assert/source_location.hpp>
#include <optional>
#include <string>

#include "Core/Exceptions.h"

namespace Talvek::Proc {

// Optional error-information entries of one throw.
struct ErrorEntries {
  std::optional<int> code;  // TagTranscodingErrorCode
  std::optional<std::string> filename;
  std::optional<std::string> muxer;
  std::optional<int> streamIndex;
  bool callStack = true;

  ErrorEntries& Code(int value) {
    code = value;
    return *this;
  }
  ErrorEntries& Filename(const std::string& value) {
    filename = value;
    return *this;
  }
  ErrorEntries& Muxer(const std::string& value) {
    muxer = value;
    return *this;
  }
  ErrorEntries& Stream(int value) {
    streamIndex = value;
    return *this;
  }
  ErrorEntries& NoCallStack() {
    callStack = false;
    return *this;
  }
};

[[noreturn]] void ThrowParserException(const boost::source_location& where, const std::string& description,
                                       const ErrorEntries& entries = {});
[[noreturn]] void ThrowDVDReaderException(const boost::source_location& where, const std::string& description,
                                          const ErrorEntries& entries = {});
// The host's root exception type: argument errors of Seek.
[[noreturn]] void ThrowRootException(const boost::source_location& where, const std::string& description,
                                     const ErrorEntries& entries = {});
[[noreturn]] void ThrowMemoryException(const boost::source_location& where, const std::string& description,
                                       int requestedSize);

}  // namespace Talvek::Proc

#define VZ_HERE BOOST_CURRENT_LOCATION
