// Short hints the probe adds to a failure where the plug-in's description,
// true as it is, does not tell the user what to do: "Can't open file ...
// (Protocol not found)" for "a:b.mp4" says nothing of the colon. The plug-in's
// description and code are kept as they are; the hint goes beside them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Proc/Registry.h"

namespace VazezavProbe {

// For a file input that failed: `input` as the user gave it, `path` the name
// opened for it (they differ for standard input). `dvdReader` (may be null)
// counts the titles of the disc a DVD title path names.
std::optional<std::string> InputHint(const std::string& input, const std::string& path,
                                     Talvek::Proc::DVDReaderFactory dvdReader);

// For a --dvd disc that did not open.
std::optional<std::string> DiscHint(const std::string& disc);

// For a described title of a disc with `titleCount` titles.
std::optional<std::string> TitleHint(long title, long titleCount);

// Puts the hint, if any, into an "error" object as "hint".
void AddHint(nlohmann::ordered_json& error, const std::optional<std::string>& hint);

}  // namespace VazezavProbe
