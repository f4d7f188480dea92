/*
 * Parses and builds title paths with the host's two prefixes, so that what Format writes for
 * titles 0 to 100 reads back through Parse.
 */
#include "dvd/TitlePath.h"

#include <cerrno>
#include <cstdlib>

#include "Proc/DVDReader.h"

namespace Talvek::Proc {
namespace {

unsigned ParseTitleNumber(const std::string& text) {
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long number = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || number < 0 || number > TitlePath::kHighestTitle) return 0;
  return static_cast<unsigned>(number);
}

}  // namespace

bool TitlePath::Parse(const std::string& path, TitlePath* parsed, size_t maxDiscLength) {
  const std::string& pathPrefix = IDVDReader::DVD_PATH_PREFIX;
  const size_t prefixAt = path.find(pathPrefix);
  if (prefixAt == std::string::npos) return false;
  TitlePath result;
  result.disc = path.substr(prefixAt + pathPrefix.size(), maxDiscLength);
  const std::string& titlePrefix = IDVDReader::DVD_TITLE_PREFIX;
  // Searches the uncut path: a marker beyond maxDiscLength still sets hasTitle, while title stays
  // 0.
  result.hasTitle = path.find(titlePrefix) != std::string::npos;
  const size_t titleAt = result.disc.find(titlePrefix);
  if (titleAt != std::string::npos) {
    // The number must be read before the resize drops it.
    result.title = ParseTitleNumber(result.disc.substr(titleAt + titlePrefix.size()));
    result.disc.resize(titleAt);
  }
  *parsed = result;
  return true;
}

// The title is not range-checked: 101 is written, but Parse returns it as 0.
std::string TitlePath::Format(const std::string& disc, unsigned title) {
  return FormatDisc(disc) + IDVDReader::DVD_TITLE_PREFIX + std::to_string(title);
}

std::string TitlePath::FormatDisc(const std::string& disc) { return IDVDReader::DVD_PATH_PREFIX + disc; }

}  // namespace Talvek::Proc
