/*
 * Replaces a file's contents in one step: the bytes go into a temporary file beside it, which is
 * then renamed over the name. ReplaceFile runs the steps in order and stops at the first error
 * number; the temporary file's destructor cleans up after whichever step failed. Until the rename
 * succeeds, the old file is untouched.
 */
#include "SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace VazezavProbe {

namespace {

constexpr int kNameAttempts = 100;

// Closes the descriptor and removes the temporary name unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
      path_ = (dir / ("." + target.filename().string() + "." + suffix + ".tmp")).string();
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // Only a name already taken is worth another random suffix; other errors, such as a missing
      // folder, would come back each time.
      if (fd_ < 0 && errno != EEXIST) break;
    }
    opened_ = fd_ >= 0;
    if (!opened_) error_ = errno;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    // opened_ is kept apart from fd_, which is -1 again after Write. It also keeps a name that
    // open refused, and that belongs to someone else, from being removed.
    if (!kept_ && opened_) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // errno of the failure, 0 on success.
  int Write(const std::string& bytes) {
    if (fd_ < 0) return error_;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += static_cast<size_t>(n);
    }
    // close can report a write error that came late, so its result counts. fd_ is cleared either
    // way, or the destructor would close the number a second time.
    const int closed = close(fd_);
    fd_ = -1;
    return closed == 0 ? 0 : errno;
  }
  int RenameTo(const std::string& target) {
    if (rename(path_.c_str(), target.c_str()) != 0) return errno;
    // The temporary name is gone now, so the destructor has nothing to remove.
    kept_ = true;
    return 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool opened_ = false;
  bool kept_ = false;
};

}  // namespace

std::string ReplaceFile(const std::string& path, const std::string& bytes) {
  TemporaryFile file{std::filesystem::path(path)};
  int error = file.Write(bytes);
  if (error == 0) error = file.RenameTo(path);
  return error == 0 ? std::string() : "cannot write " + path + ": " + std::strerror(error);
}

}  // namespace VazezavProbe
