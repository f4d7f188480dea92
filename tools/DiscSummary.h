// The probe's plain-text summary of a disc described by DescribeDisc.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace VazezavProbe {

// The disc's table of titles (the longest marked "*") and then each described
// title; nothing for a disc that did not open. Ends with a newline.
std::string DiscSummary(const nlohmann::ordered_json& description);

// The error lines of a description, for stderr: the disc's, or each failed
// title's and preview's. No newlines.
std::vector<std::string> DiscErrorLines(const nlohmann::ordered_json& description);

// A title's streams of one kind ("audio", "subtitle"), comma-separated, from
// its row of the listing where the reader told them (an audio stream as its
// language, coding and channels, "en ac3 6ch"; a subtitle as its language),
// else the languages of its description (`described`, or null): "-" when
// neither tells, "none" when it has no such stream, "?" for an unnamed language.
std::string TitleStreams(const nlohmann::ordered_json& row, const nlohmann::ordered_json* described, const char* kind);

// A title's angles, from its row or its description; "-" when neither tells.
std::string TitleAngles(const nlohmann::ordered_json& row, const nlohmann::ordered_json* described);

// The shape of a title's pictures as its row gives it ("16:9"); "-" unknown.
std::string TitleAspect(const nlohmann::ordered_json& row);

// The entries of "described" by title number.
std::map<int64_t, const nlohmann::ordered_json*> DescribedByTitle(const nlohmann::ordered_json& description);

// The index in "titles" of the main title: the longest, the first of equals;
// titles.size() when none has a duration.
size_t MainTitleIndex(const nlohmann::ordered_json& titles);

// Whole seconds, h:mm:ss; "unknown" for a missing time.
std::string FormatSeconds(const nlohmann::ordered_json& microseconds);

}  // namespace VazezavProbe
