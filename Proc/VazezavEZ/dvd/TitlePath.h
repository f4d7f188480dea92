// A DVD title's path, "dvd://DISC:title=N" (the host's DVD_PATH_PREFIX and
// DVD_TITLE_PREFIX), optionally followed by ":angle=K" for a title with angle blocks:
// the one place it is recognised, taken apart and built.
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
  // The angle ":angle=K" after the number asks for, 1 to kHighestAngle; 1 without one.
  // angleValid is false for a marker followed by anything else.
  unsigned angle = 1;
  bool angleValid = true;

  static constexpr long kHighestTitle = 100;
  static constexpr long kHighestAngle = 9;

  // The disc and title of "<anything>dvd://<disc>[:title=<n>]"; false without the prefix.
  // The disc is cut to `maxDiscLength` characters before the marker is looked for.
  static bool Parse(const std::string& path, TitlePath* parsed, size_t maxDiscLength = std::string::npos);
  // "dvd://<disc>:title=<title>", with ":angle=<angle>" for an angle other than 1;
  // without a title, "dvd://<disc>".
  static std::string Format(const std::string& disc, unsigned title, unsigned angle = 1);
  static std::string FormatDisc(const std::string& disc);
};

}  // namespace Talvek::Proc
