#include "Hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Proc/DVDReader.h"
#include "Services/PreviewServices.h"

namespace VazezavProbe {

namespace {

using Talvek::Proc::IDVDReader;

std::string TitlesText(long count) {
  return "the disc has " + std::to_string(count) + (count == 1 ? " title" : " titles");
}

// The title number and disc of "dvd://DISC:title=N"; nullopt for anything else.
std::optional<std::pair<std::string, long>> TitleOfPath(const std::string& input) {
  if (input.rfind(IDVDReader::DVD_PATH_PREFIX, 0) != 0) return std::nullopt;
  const size_t marker = input.rfind(IDVDReader::DVD_TITLE_PREFIX);
  if (marker == std::string::npos || marker < IDVDReader::DVD_PATH_PREFIX.size()) return std::nullopt;
  const std::string number = input.substr(marker + IDVDReader::DVD_TITLE_PREFIX.size());
  char* end = nullptr;
  errno = 0;
  const long title = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return std::make_pair(input.substr(IDVDReader::DVD_PATH_PREFIX.size(), marker - IDVDReader::DVD_PATH_PREFIX.size()),
                        title);
}

std::optional<long> CountTitles(const std::string& disc, Talvek::Proc::DVDReaderFactory dvdReader) {
  if (!dvdReader) return std::nullopt;
  try {
    const boost::intrusive_ptr<IDVDReader> reader =
        dvdReader(disc, Talvek::Proc::CreateSourceFactory(), Talvek::Proc::CreatePreviewFactory());
    if (reader) return reader->GetTitleCount();
  } catch (...) {
    // A disc that does not open has no count to tell; the description says enough.
  }
  return std::nullopt;
}

// A size of 0 is not enough: /proc and /sys files say 0 and have content
// all the same, made as they are read. Empty is a file that gives no byte.
bool IsEmptyFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 0;
}

std::optional<std::string> FileHint(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return "is a folder; for a DVD folder use --dvd";
  if (IsEmptyFile(path)) return "the file is empty";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> InputHint(const std::string& input, const std::string& path,
                                     Talvek::Proc::DVDReaderFactory dvdReader) {
  if (const auto title = TitleOfPath(input)) {
    const std::optional<long> count = CountTitles(title->first, dvdReader);
    if (count && *count >= 0 && (title->second < 1 || title->second > *count)) return TitlesText(*count);
    return std::nullopt;
  }
  return FileHint(path);
}

std::optional<std::string> DiscHint(const std::string& disc) {
  if (IsEmptyFile(disc)) return "the file is empty";
  return std::nullopt;
}

std::optional<std::string> TitleHint(long title, long titleCount) {
  if (title >= 1 && title <= titleCount) return std::nullopt;
  return TitlesText(titleCount);
}

void AddHint(nlohmann::ordered_json& error, const std::optional<std::string>& hint) {
  if (hint && error.is_object()) error["hint"] = *hint;
}

}  // namespace VazezavProbe
