// Helpers shared by the plug-in's tests: fixture paths, parsers opened the way
// the host opens them, and readers of the host exceptions' entries.
#pragma once

#include <functional>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "Core/Exceptions.h"
#include "Export.h"
#include "ParserFF.h"
#include "Proc/DataInput.h"

namespace vztest {

std::string Fixture(const std::string& name);

// Skips the current test when the fixture script could not make `name` here.
#define VZ_REQUIRE_FIXTURE(name)                                                          \
  do {                                                                                   \
    if (!vztest::FixtureExists(name)) GTEST_SKIP() << "fixture not made here: " << name; \
  } while (0)
bool FixtureExists(const std::string& name);

boost::intrusive_ptr<Talvek::Proc::IParser> Open(const std::string& path);

// What a failed call threw.
struct Failure {
  bool thrown = false;
  std::string type;  // "ParserException", "IOException", "Exception", ...
  std::string description;
  int code = 0;
  std::string filename;
  std::string muxer;
  int streamIndex = -1;
};
Failure Capture(const std::function<void()>& call);

// Sets an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// A scratch directory under the build tree, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  size_t EntryCount() const;

 private:
  std::string path_;
};

}  // namespace vztest
