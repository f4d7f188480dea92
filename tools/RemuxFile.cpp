#include "RemuxFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace VazezavProbe {

namespace {

// The partial file's name for the signal handler; null when there is none.
std::atomic<const char*> gPartialPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read inside a signal handler");

// What SIGINT and SIGTERM did before the partial file existed (the probe's own
// clean-up of temporary files, or the default): the handler hands over to it.
struct sigaction gPreviousInt {
}, gPreviousTerm{};

// Async-signal-safe: unlink, sigaction and raise only.
extern "C" void RemoveAndDie(int signal) {
  if (const char* path = gPartialPath.exchange(nullptr)) unlink(path);
  sigaction(signal, signal == SIGINT ? &gPreviousInt : &gPreviousTerm, nullptr);
  std::raise(signal);  // delivered when the handler returns: the process ends as the signal meant
}

// Holds SIGINT and SIGTERM back while the file and its published name change
// together, so the handler never removes a name that is not ours.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string ErrorText(int error) { return std::generic_category().message(error); }

std::string RandomTag() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string tag(8, '0');
  for (char& c : tag) c = kHex[random() % 16];
  return tag;
}

// Long final names still leave room for the tag within NAME_MAX.
constexpr size_t kMaxNameKept = 200;
constexpr int kNameAttempts = 100;

}  // namespace

void RefuseExisting(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) throw RemuxError(path + " exists; --force replaces it");
}

PartialFile::PartialFile(const std::string& finalPath, bool replace) : finalPath_(finalPath), replace_(replace) {
  if (!replace) RefuseExisting(finalPath);
  const std::filesystem::path out(finalPath);
  const std::string name = out.filename().string();
  if (name.empty() || name == "." || name == "..") throw RemuxError(finalPath + " names a folder, not a file");
  const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
  const std::string stem = "." + (name.size() <= kMaxNameKept ? name : std::string("remux"));

  const SignalsHeld held;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    path_ = (folder / (stem + "." + RandomTag() + ".part")).string();
    // O_EXCL: never a file or link someone else put there.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt + 1 >= kNameAttempts)) {
      throw RemuxError("cannot make a file in " + folder.string() + ": " + ErrorText(errno));
    }
  }
  gPartialPath = path_.c_str();
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
  gPreviousInt = oldInt_;
  gPreviousTerm = oldTerm_;
}

PartialFile::~PartialFile() {
  const SignalsHeld held;
  Remove();
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

void PartialFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (gPartialPath.exchange(nullptr)) unlink(path_.c_str());
}

void PartialFile::Commit() {
  const SignalsHeld held;
  // The data reaches the disk before the name does: a crash leaves the old
  // file or the new one, never a name on half a file.
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    const int error = errno;
    fd_ = -1;
    Remove();
    throw RemuxError("cannot write " + finalPath_ + ": " + ErrorText(error));
  }
  fd_ = -1;
  int result = replace_ ? std::rename(path_.c_str(), finalPath_.c_str())
                        : renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE);
  bool linked = false;
  if (result != 0 && !replace_ && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
    result = link(path_.c_str(), finalPath_.c_str());
    linked = result == 0;
  }
  if (result != 0) {
    const int error = errno;
    Remove();
    if (error == EEXIST) throw RemuxError(finalPath_ + " appeared while writing and is kept; --force replaces it");
    throw RemuxError("cannot name the file " + finalPath_ + ": " + ErrorText(error));
  }
  gPartialPath = nullptr;
  if (linked) unlink(path_.c_str());  // the file keeps its final name
}

}  // namespace VazezavProbe
