#include "Core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <boost/throw_exception.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "Core/Exceptions.h"

namespace Talvek::Core {

namespace {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// Seconds since the epoch of the file's birth where the file system records it,
// else of its last modification; false when the file cannot be examined.
bool CreationTime(const std::string& path, time_t& seconds) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0) {
    if (info.stx_mask & STATX_BTIME) {
      seconds = static_cast<time_t>(info.stx_btime.tv_sec);
      return true;
    }
    if (info.stx_mask & STATX_MTIME) {
      seconds = static_cast<time_t>(info.stx_mtime.tv_sec);
      return true;
    }
  } else if (errno != ENOSYS) {
    return false;
  }
  // Kernels without statx, or a file system that answered with neither time.
  struct stat plain {};
  if (::stat(path.c_str(), &plain) != 0) return false;
  seconds = plain.st_mtime;
  return true;
}

// The temporary files still on disk, for RemoveTempFilesNow. Threads list and
// unlist under a mutex; a signal handler cannot lock, so it reads only slots in
// state kListed, and a name is only ever written into a slot no one lists
// (kFree -> kWriting -> kListed) and never freed. A name that does not fit, or
// a full table, goes unlisted: its owner still removes it as usual.
constexpr size_t kTempSlots = 64;
constexpr size_t kTempNameBytes = 512;
enum TempSlotState : int { kFree, kWriting, kListed };
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slot states");
struct TempSlot {
  std::atomic<int> state{kFree};
  char name[kTempNameBytes];
};
std::array<TempSlot, kTempSlots> tempSlots;
std::mutex tempSlotsMutex;

void ListTempFile(const std::string& name) {
  if (name.size() >= kTempNameBytes) return;
  const std::lock_guard<std::mutex> lock(tempSlotsMutex);
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() != kFree) continue;
    slot.state.store(kWriting);
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(kListed);
    return;
  }
}

void UnlistTempFile(const std::string& name) {
  const std::lock_guard<std::mutex> lock(tempSlotsMutex);
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() == kListed && name == slot.name) slot.state.store(kFree);
  }
}

void AppendUtf8(std::string& out, uint32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool FileExists(const ioPath& path) {
  boost::system::error_code error;
  const auto status = boost::filesystem::status(path.path(), error);
  return !error && (boost::filesystem::is_regular_file(status) || boost::filesystem::is_directory(status));
}

bool RemoveFile(const ioPath& path) {
  boost::system::error_code error;
  const bool removed = boost::filesystem::remove(path.path(), error) && !error;
  if (removed) UnlistTempFile(path.utf8string());
  return removed;
}

void RemoveTempFilesNow() noexcept {
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load() == kListed) ::unlink(slot.name);
  }
}

std::string GenerateTempFileName() {
  const std::string dir = TempDirectory();
  std::string pattern = dir + "/talvek-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Close-on-exec: a child started by another thread must not inherit the descriptor.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    boost::throw_exception(
        IOException() << TagDescription("Cannot create a temporary file in " + dir + ": " + std::strerror(error))
                      << TagFilename(pattern) << TagCallStack(GetCallStack()));
  }
  ::close(fd);
  const std::string path(name.data());
  ListTempFile(path);
  return path;
}

std::string GetFileCreationDateString(const ioPath& path) {
  time_t seconds = 0;
  if (!CreationTime(path.utf8string(), seconds)) return std::string();
  struct tm utc {};
  if (!gmtime_r(&seconds, &utc)) return std::string();
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(text, length);
}

std::string Utf8FromWstring(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 4, "wchar_t holds one UTF-32 code point on the host's platforms");
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

}  // namespace Talvek::Core
