/*
 * Runs a callable and flattens whatever it throws into a plain Failure: the handler that matches
 * names the type, and one shared lambda copies the entries attached to the exception.
 */
#include "Failure.h"

#include <boost/exception/get_error_info.hpp>

#include "Core/Exceptions.h"

namespace vztest {

Failure Capture(const std::function<void()>& call) {
  Failure f;
  auto fill = [&f](const boost::exception& e) {
    // An entry that was not attached reads as null, so its field keeps its default, such as code 0
    // or streamIndex -1.
    if (auto* d = boost::get_error_info<Talvek::TagDescription>(e)) f.description = *d;
    if (auto* c = boost::get_error_info<Talvek::TagTranscodingErrorCode>(e)) f.code = *c;
    if (auto* n = boost::get_error_info<Talvek::TagFilename>(e)) f.filename = *n;
    if (auto* m = boost::get_error_info<Talvek::TagMuxerID>(e)) f.muxer = *m;
    if (auto* s = boost::get_error_info<Talvek::TagStreamIndex>(e)) f.streamIndex = *s;
  };
  // The first matching handler wins, so the root Talvek::Exception must stay below the specific
  // types, or they would all be reported as "Exception".
  try {
    call();
  } catch (const Talvek::Proc::ParserException& e) {
    f.thrown = true, f.type = "ParserException", fill(e);
  } catch (const Talvek::Proc::DVDReaderException& e) {
    f.thrown = true, f.type = "DVDReaderException", fill(e);
  } catch (const Talvek::Core::IOException& e) {
    f.thrown = true, f.type = "IOException", fill(e);
  } catch (const Talvek::Core::MemoryException& e) {
    f.thrown = true, f.type = "MemoryException", fill(e);
  } catch (const Talvek::Exception& e) {
    f.thrown = true, f.type = "Exception", fill(e);
  } catch (...) {
    f.thrown = true, f.type = "other";
  }
  return f;
}

}  // namespace vztest
