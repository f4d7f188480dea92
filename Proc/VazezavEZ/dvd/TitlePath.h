// A DVD title's path, "dvd://DISC:title=N" (the host's DVD_PATH_PREFIX and
// DVD_TITLE_PREFIX): the one place it is recognised, taken apart and built.
#pragma once

#include <string>

namespace Talvek::Proc {

struct TitlePath {
  std::string disc;  // what follows the prefix, up to the title marker
  // The path holds the title marker anywhere, also before the prefix: what tells a
  // title from a whole disc. The number is read only after the disc.
  bool hasTitle = false;
  // The number after the marker as atoi reads it, without its overflow; out of
  // 0..kHighestTitle (or no marker) it names no title: 0.
  unsigned title = 0;

  static constexpr long kHighestTitle = 100;

  // The disc and title of "<anything>dvd://<disc>[:title=<n>]"; false without the prefix.
  // The disc is cut to `maxDiscLength` characters before the marker is looked for.
  static bool Parse(const std::string& path, TitlePath* parsed, size_t maxDiscLength = std::string::npos);
  // "dvd://<disc>:title=<title>"; without a title, "dvd://<disc>".
  static std::string Format(const std::string& disc, unsigned title);
  static std::string FormatDisc(const std::string& disc);
};

}  // namespace Talvek::Proc
