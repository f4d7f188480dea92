/*
 * Puts finished bytes under a user's file name and decides whether such a name is one of the
 * probe's own inputs. PutFile drives a TemporaryFile through create, write, sync and rename;
 * failures travel as errno values and become text only there. The two OutputIs checks gather the
 * files an input or disc stands for and pass them to Clash. PutFile does not call these checks, so
 * a caller has to run them before writing.
 */
#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "Conf/Format.h"
#include "Proc/DVDReader.h"
#include "TempCleanup.h"

namespace VazezavProbe {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;

std::string ErrorText(int error) { return std::strerror(error); }

// 16 hex digits. The tag need not be unique: O_EXCL detects a taken name and the caller draws
// another.
std::string RandomTag() {
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  char tag[24];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  return tag;
}

// The temporary file a page or picture is written to; removed, with its
// descriptor closed, unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    // Only a taken name (EEXIST) is worth another tag; any other error would meet the next name
    // too, so it ends the loop and is kept in error_.
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      path_ = TemporaryNameBeside(target, RandomTag(), ".tmp");
      // Held over both open and List, so no fatal signal falls between them and leaves a file that
      // is not listed.
      const FatalSignalsHeld held;
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      error_ = fd_ < 0 ? errno : 0;
      if (fd_ >= 0) listed_.List(path_);
      if (error_ != 0 && error_ != EEXIST) break;
    }
    // Remembered apart from fd_, which Write resets to -1: the destructor still has to know that
    // the file at path_ is ours to remove.
    created_ = fd_ >= 0;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    const FatalSignalsHeld held;
    if (created_ && !kept_) unlink(path_.c_str());
    listed_.Unlist();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // errno of the failure, 0 on success. Synced before it is closed: a rename
  // over the old file must not leave a name on data that never reached the disk.
  int Write(const std::string& bytes) {
    // The constructor does not throw; its failure to create the file is reported here.
    if (fd_ < 0) return error_;
    // write may take only part of the bytes, so it goes on from what was accepted.
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += static_cast<size_t>(n);
    }
    // Each errno is saved at once because close could overwrite it. The descriptor is closed even
    // when the sync failed, and the sync's error is reported first.
    const int synced = fsync(fd_) == 0 ? 0 : errno;
    const int closed = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return synced != 0 ? synced : closed;
  }
  int RenameTo(const std::string& target, Existing existing) {
    const FatalSignalsHeld held;
    const int error = RenameInto(path_, target, existing);
    if (error != 0) return error;
    // The temporary name is no longer ours after the rename, so the destructor must not unlink it.
    // On failure kept_ stays false and the destructor removes the file.
    kept_ = true;
    listed_.Unlist();
    return 0;
  }

 private:
  std::string path_;
  ListedTempFile listed_;
  int fd_ = -1;
  int error_ = 0;
  bool created_ = false, kept_ = false;
};

// The longest run of whole UTF-8 characters of `name` within `bytes`.
std::string CutAtCharacter(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  // name[end] is the first byte cut off; while it is a continuation byte the cut lies inside a
  // character and moves back. "aé" is 61 C3 A9: with 2 bytes allowed, A9 moves end to 1, C3 stops
  // it, and "a" remains.
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Inode numbers are unique only within one device, so both are compared.
struct Identity {
  dev_t device;
  ino_t inode;
};

// Through links: a link to an input is as much that input as its own name.
std::optional<Identity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// Absolute, with links and ".." resolved as far as the path exists.
std::string Resolved(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : resolved.string();
}

// A disc folder's own files, found case-blind as libdvdread finds VIDEO_TS.
void AddDiscFolderFiles(const std::string& disc, std::vector<std::string>& files) {
  std::error_code error;
  if (!fs::is_directory(disc, error)) return;
  auto isVideoTs = [](const fs::path& name) {
    std::string text = name.filename().string();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text == "VIDEO_TS";
  };
  fs::path named = fs::path(disc).lexically_normal();
  if (named.filename().empty()) named = named.parent_path();  // "disc/VIDEO_TS/"
  fs::path folder;
  if (isVideoTs(named)) {
    folder = named;
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(disc, error)) {
      if (isVideoTs(entry.path()) && entry.is_directory(error)) folder = entry.path();
    }
  }
  if (folder.empty()) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path().string());
  }
}

// A file the probe reads, and what it is to the user, for the message.
struct ReadFile {
  std::string role, path;
};

// The files the probe reads for one input as given on the command line.
std::vector<ReadFile> FilesReadFor(const std::string& input) {
  using Talvek::Proc::IDVDReader;
  if (input == "-") return {{"standard input", "/proc/self/fd/0"}};
  // The input is listed whole as well as cut, since a file's own name may contain the marker.
  std::vector<ReadFile> files = {{"an input", input}};
  const size_t params = input.find(Talvek::Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS);
  if (params != std::string::npos) files.push_back({"the file of the input " + input, input.substr(0, params)});
  if (input.rfind(IDVDReader::DVD_PATH_PREFIX, 0) == 0) {
    const size_t marker = input.rfind(IDVDReader::DVD_TITLE_PREFIX);
    // Without the size test, a marker inside the prefix would make the unsigned length below wrap
    // around.
    if (marker != std::string::npos && marker >= IDVDReader::DVD_PATH_PREFIX.size()) {
      const std::string disc =
          input.substr(IDVDReader::DVD_PATH_PREFIX.size(), marker - IDVDReader::DVD_PATH_PREFIX.size());
      files.push_back({"the disc of the input " + input, disc});
      std::vector<std::string> discFiles;
      AddDiscFolderFiles(disc, discFiles);
      for (const std::string& file : discFiles) files.push_back({"a file of the disc of the input " + input, file});
    }
  }
  return files;
}

std::string Clash(const std::string& output, const std::vector<ReadFile>& files) {
  const std::optional<Identity> out = IdentityOf(output);
  const std::string outPath = Resolved(output);
  for (const ReadFile& file : files) {
    const std::optional<Identity> in = IdentityOf(file.path);
    // Identity decides when both files exist, so hard links to one file clash under different
    // names. When either is missing, the resolved paths are compared instead.
    const bool same = out && in ? out->device == in->device && out->inode == in->inode : Resolved(file.path) == outPath;
    if (same) return output + " is " + file.role + "; an input is never written over, not even with --force";
  }
  return {};
}

}  // namespace

std::string TemporaryNameBeside(const std::string& target, const std::string& tag, const std::string& suffix) {
  const fs::path out(target);
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
  // With a limit of 255, a 16-character tag and ".tmp", fixed is 2 + 16 + 4 = 22, leaving 233
  // bytes for the name.
  const size_t fixed = 2 + tag.size() + suffix.size();  // the two dots
  const std::string name = CutAtCharacter(out.filename().string(), nameMax > fixed ? nameMax - fixed : 0);
  return (folder / ("." + name + "." + tag + suffix)).string();
}

int RenameInto(const std::string& from, const std::string& to, Existing existing) {
  if (existing == Existing::kReplace) return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the link fallback; others, EEXIST among them, go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

std::string PutFile(const std::string& path, const std::string& bytes, Existing existing) {
  TemporaryFile file(path);
  int error = file.Write(bytes);
  if (error == 0) error = file.RenameTo(path, existing);
  if (error == EEXIST && existing == Existing::kKeep) return path + " exists and is kept; --force replaces it";
  return error == 0 ? std::string() : "cannot write " + path + ": " + ErrorText(error);
}

std::string OutputIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    const std::string clash = Clash(output, FilesReadFor(input));
    if (!clash.empty()) return clash;
  }
  return {};
}

// The disc path itself is listed first, which covers an image; a folder adds its VIDEO_TS files.
std::string OutputIsInTheDisc(const std::string& output, const std::string& disc) {
  std::vector<std::string> paths;
  AddDiscFolderFiles(disc, paths);
  std::vector<ReadFile> files = {{"the disc", disc}};
  for (const std::string& path : paths) files.push_back({"a file of the disc", path});
  return Clash(output, files);
}

}  // namespace VazezavProbe
