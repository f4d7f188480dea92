#include "StandardInput.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "TempCleanup.h"

namespace VazezavProbe {

namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr int kRelayPipeBytes = 1 << 20;  // fewer wake-ups of the relay than the default 64 KiB

std::runtime_error SystemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file in `folder` that never has a name there, or has one only until it is unlinked.
int UnnamedFile(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE.
  std::string name = (std::filesystem::path(folder) / "vazezav-probe-stdin-XXXXXX").string();
  const FatalSignalsHeld held;
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

// 0, or the errno of the failure.
int WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

StandardInputFile::~StandardInputFile() {
  if (relay_.joinable()) {
    // The plug-in is done: the relay's writes fail from now on, and a wait for
    // standard input (a writer that went quiet) ends.
    close(relayRead_);
    relayRead_ = -1;
    const uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    relay_.join();
  }
  for (const int fd : {copy_, relayRead_, relayWrite_, stop_}) {
    if (fd >= 0) close(fd);
  }
}

std::string StandardInputFile::Open() {
  struct stat in {};
  if (fstat(0, &in) != 0) throw SystemError("standard input", errno);
  // A redirected file is opened afresh from its start: no copy needed. A
  // device is what it is; the plug-in reads it as it reads any device.
  if (S_ISREG(in.st_mode) || S_ISCHR(in.st_mode) || S_ISBLK(in.st_mode)) return FdPath(0);

  std::error_code ignored;
  const std::string folder = std::filesystem::temp_directory_path(ignored).string();
  copy_ = UnnamedFile(folder);
  if (copy_ < 0) throw SystemError("cannot keep standard input in " + folder, errno);

  char buffer[kChunkBytes];
  int64_t copied = 0;
  while (copied <= kWholeCopyBytes) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("cannot read standard input", errno);
    if (n == 0) return FdPath(copy_);
    const int error = WriteAll(copy_, buffer, static_cast<size_t>(n));
    if (error != 0) throw SystemError("cannot keep standard input in " + folder, error);
    copied += n;
  }

  // Past the bound: described as a stream, the copy's bytes first.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw SystemError("cannot pass standard input on", errno);
  relayRead_ = ends[0];
  relayWrite_ = ends[1];
  fcntl(relayWrite_, F_SETPIPE_SZ, kRelayPipeBytes);
  // Non-blocking: a relay waiting to write still hears the stop.
  fcntl(relayWrite_, F_SETFL, O_NONBLOCK);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) throw SystemError("cannot pass standard input on", errno);
  try {
    relay_ = std::thread([this, copied] { Relay(copied); });
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot pass standard input on: " + e.code().message());
  }
  return FdPath(relayRead_);
}

void StandardInputFile::CheckRelayed() const {
  if (const int error = readError_.load()) throw SystemError("cannot read standard input", error);
}

// Whether `fd` is ready for `events`; false when the relay is to stop.
bool StandardInputFile::WaitFor(int fd, short events) const {
  for (;;) {
    pollfd ready[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
    const int n = poll(ready, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || ready[1].revents != 0) return false;
    if (ready[0].revents != 0) return true;
  }
}

// False when the plug-in's end is closed, or the relay is to stop.
bool StandardInputFile::Send(const char* data, size_t size) const {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(relayWrite_, data + done, size - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno == EAGAIN) {
      if (!WaitFor(relayWrite_, POLLOUT)) return false;
    } else if (errno != EINTR) {
      return false;  // EPIPE: nobody reads any more
    }
  }
  return true;
}

void StandardInputFile::Relay(int64_t copied) {
  // A write to a pipe nobody reads is EPIPE here, not the end of the probe.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  // The bytes copied first, then standard input as it comes.
  char buffer[kChunkBytes];
  int64_t offset = 0;
  for (;;) {
    ssize_t n = 0;
    if (offset < copied) {
      n = pread(copy_, buffer, static_cast<size_t>(std::min<int64_t>(kChunkBytes, copied - offset)), offset);
      if (n == 0) {  // the copy cannot have shrunk
        n = -1;
        errno = EIO;
      }
      if (n > 0) offset += n;
    } else {
      if (!WaitFor(0, POLLIN)) break;
      n = read(0, buffer, sizeof buffer);
      if (n == 0) break;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      readError_ = errno;
      break;
    }
    if (!Send(buffer, static_cast<size_t>(n))) break;
  }
  // The plug-in reads to the end of what came.
  close(relayWrite_);
  relayWrite_ = -1;
}

}  // namespace VazezavProbe
