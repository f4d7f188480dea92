// A file-system path that also carries the marked-up paths of DVD titles.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

namespace Talvek {

class ioPath {
 public:
  ioPath() = default;
  ioPath(const char* path) : path_(path ? path : "") {}
  ioPath(const std::string& path) : path_(path) {}
  ioPath(const boost::filesystem::path& path) : path_(path) {}

  std::string utf8string() const { return path_.string(); }
  operator const boost::filesystem::path&() const { return path_; }
  const boost::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  boost::filesystem::path path_;
};

// The host's join is plain concatenation: DVD title paths are built as
// DVD_PATH_PREFIX + disc + DVD_TITLE_PREFIX + number, and a separator there would break them.
inline ioPath operator+(const ioPath& a, const ioPath& b) { return ioPath(a.utf8string() + b.utf8string()); }

}  // namespace Talvek
