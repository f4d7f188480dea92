// A descriptor of the parser's own on the file it parses, for the checks that
// look at bytes without libavformat: its descriptor is out of reach, and its
// reads would move the demuxer (a byte seek leaves the MPEG audio demuxer's
// index with wrong times, say). A check that cannot read would give a wrong
// answer, so a failure to open or read refuses the file with the reason.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "Errors.h"
#include "FormatContext.h"

namespace Talvek::Proc {

class FileReader {
 public:
  explicit FileReader(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) ThrowCantOpen(VZ_HERE, AVERROR(errno), path_);
  }
  ~FileReader() { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Up to `length` bytes from `at`; fewer at the end of the file.
  const std::vector<unsigned char>& Read(int64_t at, int64_t length) {
    buffer_.resize(static_cast<size_t>(length));
    ssize_t got;
    do {
      got = ::pread(fd_, buffer_.data(), buffer_.size(), at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) ThrowCantOpen(VZ_HERE, AVERROR(errno), path_);
    buffer_.resize(static_cast<size_t>(got));
    return buffer_;
  }

  // The offset of the last non-zero byte of the block at `at`, -1 for an
  // all-zero block, -2 when the file ends before it (it shrank meanwhile).
  int64_t LastNonZero(int64_t at, int64_t length) {
    const std::vector<unsigned char>& bytes = Read(at, length);
    if (bytes.empty()) return -2;
    for (size_t i = bytes.size(); i-- > 0;)
      if (bytes[i] != 0) return static_cast<int64_t>(i);
    return -1;
  }

 private:
  std::string path_;
  int fd_;
  std::vector<unsigned char> buffer_;
};

}  // namespace Talvek::Proc
