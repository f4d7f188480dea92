/*
 * Gives standard input a path that can be opened and read from the start like a file. A regular
 * file is named directly through /proc; a pipe or terminal is first copied to its end into a
 * temporary file.
 */
#include "StandardInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace VazezavProbe {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// Closing frees the copy's disk space, so the path from Open holds only while this object lives.
StandardInputFile::~StandardInputFile() {
  if (fd_ >= 0) close(fd_);
}

std::string StandardInputFile::Open() {
  struct stat in {};
  if (fstat(0, &in) != 0) throw SystemError("standard input");
  // A redirected file is opened afresh from its start: no copy needed.
  if (S_ISREG(in.st_mode)) return FdPath(0);

  std::error_code ignored;
  std::string name = (std::filesystem::temp_directory_path(ignored) / "vazezav-probe-stdin-XXXXXX").string();
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw SystemError("cannot keep standard input in " + name);
  // The name goes at once, so no exit leaves the file behind; the descriptor keeps its data alive.
  unlink(name.c_str());

  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("cannot read standard input");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = write(fd_, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw SystemError("cannot keep standard input");
      done += written;
    }
  }
  // No rewind is needed: opening this path gives a new file position at 0.
  return FdPath(fd_);
}

}  // namespace VazezavProbe
