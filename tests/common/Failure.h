// What a call threw, read back from the host exception's entries, so that a
// test can compare a failure's type, description and code in one line.
#pragma once

#include <functional>
#include <string>

namespace vztest {

struct Failure {
  bool thrown = false;
  // The most derived host type: "ParserException", "DVDReaderException",
  // "IOException", "MemoryException", "Exception" (the root), or "other".
  std::string type;
  std::string description;
  int code = 0;
  std::string filename;
  std::string muxer;
  int streamIndex = -1;
};

Failure Capture(const std::function<void()>& call);

}  // namespace vztest
