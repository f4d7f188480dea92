/*
 * Turns an error into a host exception with its details attached. The public routines differ in
 * the exception type they construct; all pass through one template, which adds the entries that
 * are set and throws with the caller's location.
 */
#include "Errors.h"

#include <boost/throw_exception.hpp>

namespace Talvek::Proc {
namespace {

// Taking the exact type as E keeps it through boost::throw_exception, so handlers for that type
// still match. An entry left unset adds no tag, so a handler can tell absent from zero.
template <class E>
[[noreturn]] void Throw(E error, const boost::source_location& where, const std::string& description,
                        const ErrorEntries& entries) {
  error << TagDescription(description);
  if (entries.callStack) error << TagCallStack(GetCallStack());
  if (entries.filename) error << TagFilename(*entries.filename);
  if (entries.muxer) error << TagMuxerID(*entries.muxer);
  if (entries.streamIndex) error << TagStreamIndex(*entries.streamIndex);
  if (entries.code) error << TagTranscodingErrorCode(*entries.code);
  boost::throw_exception(error, where);
}

}  // namespace

void ThrowParserException(const boost::source_location& where, const std::string& description,
                          const ErrorEntries& entries) {
  Throw(ParserException(), where, description, entries);
}

void ThrowDVDReaderException(const boost::source_location& where, const std::string& description,
                             const ErrorEntries& entries) {
  Throw(DVDReaderException(), where, description, entries);
}

void ThrowRootException(const boost::source_location& where, const std::string& description,
                        const ErrorEntries& entries) {
  Throw(Exception(), where, description, entries);
}

void ThrowMemoryException(const boost::source_location& where, const std::string& description, int requestedSize) {
  // The size goes in through the constructor; the default entries add only the call stack.
  Throw(Core::MemoryException(description, requestedSize), where, description, ErrorEntries{});
}

}  // namespace Talvek::Proc
