/*
 * Splits a title path into disc, title number and angle, and joins them again. Parsing cuts out
 * the disc text first and reads number and angle from what follows the marker inside it, so a
 * length limit can cut those off too.
 */
#include "dvd/TitlePath.h"

#include <cerrno>
#include <cstdlib>

#include "Proc/DVDReader.h"

namespace Talvek::Proc {
namespace {

unsigned ParseTitleNumber(const std::string& text) {
  errno = 0;
  const long number = std::strtol(text.c_str(), nullptr, 10);
  // strtol stops at the first non-digit, so "5:angle=2" gives 5; text without a number gives 0, as
  // does 101, which is above the limit.
  if (errno == ERANGE || number < 0 || number > TitlePath::kHighestTitle) return 0;
  return static_cast<unsigned>(number);
}

constexpr const char* kAnglePrefix = ":angle=";

// The angle of ":angle=K" right after the title's number (its digits); 1 without the marker.
void ParseAngle(const std::string& afterTitle, TitlePath* parsed) {
  size_t digits = 0;
  while (digits < afterTitle.size() && afterTitle[digits] >= '0' && afterTitle[digits] <= '9') ++digits;
  const std::string rest = afterTitle.substr(digits);
  const std::string prefix = kAnglePrefix;
  if (rest.compare(0, prefix.size(), prefix) != 0) return;
  const std::string number = rest.substr(prefix.size());
  // Exactly one digit from 1 to 9 counts: "3" gives angle 3, while "0", "12" or "3x" clear
  // angleValid and leave angle 1.
  parsed->angleValid = number.size() == 1 && number[0] >= '1' && number[0] <= '0' + TitlePath::kHighestAngle;
  parsed->angle = parsed->angleValid ? static_cast<unsigned>(number[0] - '0') : 1;
}

}  // namespace

bool TitlePath::Parse(const std::string& path, TitlePath* parsed, size_t maxDiscLength) {
  const std::string& pathPrefix = IDVDReader::DVD_PATH_PREFIX;
  const size_t prefixAt = path.find(pathPrefix);
  if (prefixAt == std::string::npos) return false;
  TitlePath result;
  result.disc = path.substr(prefixAt + pathPrefix.size(), maxDiscLength);
  const std::string& titlePrefix = IDVDReader::DVD_TITLE_PREFIX;
  // Searches the whole path, so hasTitle can be true with title 0 when the marker lies before the
  // prefix or beyond maxDiscLength.
  result.hasTitle = path.find(titlePrefix) != std::string::npos;
  const size_t titleAt = result.disc.find(titlePrefix);
  if (titleAt != std::string::npos) {
    const std::string afterMarker = result.disc.substr(titleAt + titlePrefix.size());
    result.title = ParseTitleNumber(afterMarker);
    ParseAngle(afterMarker, &result);
    result.disc.resize(titleAt);
  }
  *parsed = result;
  return true;
}

std::string TitlePath::Format(const std::string& disc, unsigned title, unsigned angle) {
  // Angle 1 needs no marker because parsing takes its absence as 1.
  return FormatDisc(disc) + IDVDReader::DVD_TITLE_PREFIX + std::to_string(title) +
         (angle > 1 ? kAnglePrefix + std::to_string(angle) : std::string());
}

std::string TitlePath::FormatDisc(const std::string& disc) { return IDVDReader::DVD_PATH_PREFIX + disc; }

}  // namespace Talvek::Proc
