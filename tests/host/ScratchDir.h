// A fresh directory for one test's files, removed with everything in it when
// the test ends, pass or fail.
#pragma once

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>

class ScratchDir {
 public:
  // Each % in the pattern becomes a random hexadecimal digit, which keeps parallel runs apart.
  ScratchDir()
      : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("host-test-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // The overload with an error code does not report failures by throwing; an exception leaving a
    // destructor would end the program.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const boost::filesystem::path& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    // The temporary stream closes at the end of this statement, before the path is returned.
    std::ofstream(file.string(), std::ios::binary) << bytes;
    return file.string();
  }

  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  boost::filesystem::path path_;
};
