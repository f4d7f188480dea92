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

// For a file input that failed with `error` (the answer's "error" object):
// `input` as the user gave it, `path` the name opened for it (they differ for
// standard input). `dvdReader` (may be null) counts the titles of the disc a
// DVD title path names. A file that is there and readable but refused is
// opened once more by libavformat alone, which says why it cannot read the
// header ("moov atom not found") or which stream holds a codec the plug-in
// does not read.
std::optional<std::string> InputHint(const std::string& input, const std::string& path,
                                     const nlohmann::ordered_json& error, Talvek::Proc::DVDReaderFactory dvdReader);

// Routes libavutil's log through the probe, before any thread starts: every
// message goes on to libavutil's own printer as before, except the errors of a
// thread that is asking libavformat why a file was refused, which its hint keeps.
void RouteLibavutilLog();

// For a --dvd disc that did not open.
std::optional<std::string> DiscHint(const std::string& disc);

// For a described title of a disc with `titleCount` titles.
std::optional<std::string> TitleHint(long title, long titleCount);

// Puts the hint, if any, into an "error" object as "hint".
void AddHint(nlohmann::ordered_json& error, const std::optional<std::string>& hint);

}  // namespace VazezavProbe
