#include "remux/RemuxFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "SafeFile.h"

namespace VazezavProbe {

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

std::string RandomTag() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string tag(8, '0');
  for (char& c : tag) c = kHex[random() % 16];
  return tag;
}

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

  for (int attempt = 0; fd_ < 0; ++attempt) {
    path_ = TemporaryNameBeside(finalPath, RandomTag(), ".part");
    const FatalSignalsHeld held;
    // O_EXCL: never a file or link someone else put there.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int error = errno;
    if (fd_ >= 0) {
      listed_.List(path_);
    } else if (error != EEXIST || attempt + 1 >= kNameAttempts) {
      throw RemuxError("cannot make a file in " + folder.string() + ": " + ErrorText(error));
    }
  }
}

PartialFile::~PartialFile() { Remove(); }

void PartialFile::Remove() {
  const FatalSignalsHeld held;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  listed_.Unlist();
}

void PartialFile::Commit() {
  // The data reaches the disk before the name does: a crash leaves the old
  // file or the new one, never a name on half a file.
  const int synced = fsync(fd_) == 0 ? 0 : errno;
  const int closed = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  if (synced != 0 || closed != 0) {
    Remove();
    throw RemuxError("cannot write " + finalPath_ + ": " + ErrorText(synced != 0 ? synced : closed));
  }
  const FatalSignalsHeld held;
  const int error = RenameInto(path_, finalPath_, replace_ ? Existing::kReplace : Existing::kKeep);
  if (error != 0) {
    Remove();
    if (error == EEXIST) throw RemuxError(finalPath_ + " appeared while writing and is kept; --force replaces it");
    throw RemuxError("cannot name the file " + finalPath_ + ": " + ErrorText(error));
  }
  // The file has its final name now: nothing to remove at a signal or in the destructor.
  path_.clear();
  listed_.Unlist();
}

}  // namespace VazezavProbe
