#include "InputList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "DiscDescribe.h"
#include "ErrorReport.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

// The folder whose files are a disc's titles, wherever the disc is.
constexpr const char* kDiscFolder = "VIDEO_TS";

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The last piece of a path, trailing slashes aside: "disc/VIDEO_TS/" is VIDEO_TS.
std::string LastPiece(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The disc a VIDEO_TS folder belongs to: the folder it is in, as DVD title
// paths name discs ("disc/VIDEO_TS" is "disc", "VIDEO_TS" is ".").
std::string DiscOf(const std::string& videoTs) {
  std::string path = videoTs;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

InputList::InputList(const Options& options, Talvek::Proc::DVDReaderFactory dvdReader)
    : options_(options), dvdReader_(dvdReader) {
  if (!options_.filesFrom) return;
  const std::string& path = *options_.filesFrom;
  if (path == kStandardInput) {
    list_ = stdin;
    return;
  }
  list_ = std::fopen(path.c_str(), "rbe");
  if (!list_) throw std::runtime_error("cannot read --files-from " + path + ": " + std::strerror(errno));
  listOwned_ = true;
  struct stat info {};
  if (fstat(fileno(list_), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(list_);
    list_ = nullptr;
    throw std::runtime_error("--files-from " + path + " is a folder, not a list of names");
  }
}

InputList::~InputList() {
  if (listOwned_) std::fclose(list_);
}

std::optional<size_t> InputList::Count() const {
  if (options_.ListsInputs()) return std::nullopt;
  return options_.inputs.size();
}

std::string InputList::ListError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listError_;
}

bool InputList::Next(size_t& index, Input& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (ready_.empty()) {
    if (!walk_.empty()) {
      Step();
      continue;
    }
    if (given_ < options_.inputs.size()) {
      const std::string& name = options_.inputs[given_++];
      Take(name, name == kStandardInput);
      continue;
    }
    const std::optional<std::string> name = NextName();
    if (!name) return false;
    Take(*name, false);
  }
  input = std::move(ready_.front());
  ready_.pop_front();
  index = handedOut_++;
  return true;
}

// The list's next name; none at its end. Empty lines name nothing and are
// skipped; nothing else of a name is trimmed, as a file's name may hold spaces.
std::optional<std::string> InputList::NextName() {
  if (!list_) return std::nullopt;
  const int delimiter = options_.nullSeparated ? '\0' : '\n';
  char* line = nullptr;
  size_t capacity = 0;
  for (;;) {
    errno = 0;
    const ssize_t length = getdelim(&line, &capacity, delimiter, list_);
    if (length < 0) {
      if (std::ferror(list_)) {
        listError_ = "cannot read --files-from " + *options_.filesFrom + ": " +
                     (errno != 0 ? std::strerror(errno) : "read error");
      }
      std::free(line);
      if (listOwned_) std::fclose(list_);
      list_ = nullptr;
      listOwned_ = false;
      return std::nullopt;
    }
    std::string name(line, static_cast<size_t>(length));
    if (!name.empty() && name.back() == static_cast<char>(delimiter)) name.pop_back();
    if (name.empty()) continue;
    std::free(line);
    return name;
  }
}

void InputList::Take(const std::string& name, bool standardInput) {
  struct stat info {};
  if (!options_.recursive || standardInput || stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // Not a folder to walk: whatever it is, the plug-in and the hints say so.
    ready_.push_back({name, standardInput, std::nullopt});
    return;
  }
  if (LastPiece(name) == kDiscFolder) {
    AddDisc(DiscOf(name));
    return;
  }
  walked_.insert({info.st_dev, info.st_ino});
  Enter(name);
}

void InputList::Enter(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (!folder) {
    AddFailure(path, std::string("cannot read the folder: ") + std::strerror(errno));
    return;
  }
  Folder entered{path, {}, 0};
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entered.entries.push_back(name);
    errno = 0;
  }
  const int error = errno;
  closedir(folder);
  if (error != 0) {
    AddFailure(path, std::string("cannot read the folder: ") + std::strerror(error));
    return;
  }
  // std::string compares as unsigned bytes: the order of `LC_ALL=C ls`.
  std::sort(entered.entries.begin(), entered.entries.end());
  walk_.push_back(std::move(entered));
}

// One entry of the innermost folder, or leaves that folder at its end.
void InputList::Step() {
  Folder& folder = walk_.back();
  if (folder.next == folder.entries.size()) {
    walk_.pop_back();
    return;
  }
  const std::string name = folder.entries[folder.next++];
  const std::string path = Join(folder.path, name);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;  // gone since the folder was read
  if (S_ISLNK(info.st_mode) && (!options_.followLinks || stat(path.c_str(), &info) != 0)) return;
  if (S_ISREG(info.st_mode)) {
    ready_.push_back({path, false, std::nullopt});
    return;
  }
  if (!S_ISDIR(info.st_mode) || !walked_.insert({info.st_dev, info.st_ino}).second) return;
  if (name == kDiscFolder) {
    AddDisc(folder.path);
    return;
  }
  Enter(path);
}

// Each of the disc's titles as its title path, as the reader names them.
void InputList::AddDisc(const std::string& disc) {
  if (!dvdReader_) {
    AddFailure(disc, "the plug-in registered no DVD reader");
    return;
  }
  const json description = DescribeDisc(dvdReader_, disc, DiscOptions{});
  if (!description.value("ok", false)) {
    ready_.push_back({disc, false, json{{"input", disc}, {"ok", false}, {"error", description["error"]}}});
    return;
  }
  for (const json& title : description["titles"]) ready_.push_back({title["path"].get<std::string>(), false, {}});
}

void InputList::AddFailure(const std::string& name, const std::string& description) {
  ready_.push_back({name, false, json{{"input", name}, {"ok", false}, {"error", ProbeError(description)}}});
}

}  // namespace VazezavProbe
