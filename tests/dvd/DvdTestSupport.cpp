#include "DvdTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>

#include "Core/Exceptions.h"
#include "dvdnav/Dvdcss.h"

namespace dvdtest {
namespace {

// The process loads its libdvdcss once, on the first disc it opens: name the stand-in before any test runs.
const bool kStubInstalled = [] {
  // The final 1 replaces any value inherited from the surrounding environment.
  setenv(kDvdcssLibraryVariable, VAZEZAV_DVDCSS_STUB, 1);
  return true;
}();

}  // namespace

// Each entry is a title's length in seconds and its number of chapters, in title order: {4, 2} is
// a first title of 4 s in 2 chapters.
const std::vector<TitleFacts> kThreeTitles = {{4, 2}, {2, 1}, {6, 3}};
const TitleFacts kSingleTitle = {5, 4};
const std::vector<TitleFacts> kEqualTitles = {{3, 2}, {3, 2}};
const std::vector<TitleFacts> kAuthoredTitles = {{3, 1}, {2, 1}, {4, 4}, {4, 2}, {20, 1}, {3, 1}, {3, 1}};

std::string Disc(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

bool DiscExists(const std::string& name) { return boost::filesystem::exists(Disc(name)); }

Context Open(const std::string& path, int title) { return Context(open_dvd_context(path.c_str(), title)); }

Scratch::Scratch() {
  static std::atomic<int> counter{0};
  const boost::filesystem::path base = boost::filesystem::path(VAZEZAV_FIXTURE_DIR).parent_path() / "dvd-scratch";
  const boost::filesystem::path dir =
      base / (std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Process id and counter keep parallel runs and several objects in one process apart. A
  // directory can still be left from an earlier process with the same id, so it is emptied first.
  boost::filesystem::remove_all(dir);
  boost::filesystem::create_directories(dir);
  path_ = dir.string();
}

Scratch::~Scratch() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(path_, ignored);
}

std::string Scratch::Link(const std::string& name, const std::string& target) const {
  const std::string link = path_ + "/" + name;
  boost::filesystem::create_directory_symlink(target, link);
  return link;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // An unset variable and an empty one are restored differently, hence the flag beside the copied
  // text. A null value unsets the variable for this object's lifetime.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

Failure Capture(const std::function<void()>& call) {
  Failure f;
  // A tag the exception lacks leaves that field of Failure at its default. Exceptions that end up
  // as "other" have no tags read at all.
  auto fill = [&f](const boost::exception& e) {
    if (auto* d = boost::get_error_info<Talvek::TagDescription>(e)) f.description = *d;
    if (auto* c = boost::get_error_info<Talvek::TagTranscodingErrorCode>(e)) f.code = *c;
    if (auto* n = boost::get_error_info<Talvek::TagFilename>(e)) f.filename = *n;
    if (auto* s = boost::get_error_info<Talvek::TagStreamIndex>(e)) f.streamIndex = *s;
  };
  try {
    call();
  } catch (const Talvek::Proc::ParserException& e) {
    f.thrown = true, f.type = "ParserException", fill(e);
  } catch (const Talvek::Core::MemoryException& e) {
    f.thrown = true, f.type = "MemoryException", fill(e);
  } catch (...) {
    f.thrown = true, f.type = "other";
  }
  return f;
}

}  // namespace dvdtest
