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

// The languages of a described title's streams of one kind ("audio",
// "subtitle"), comma-separated: "-" when the title was not described (null)
// or failed, "none" when it has no such stream, "?" for an unnamed one.
std::string TitleLanguages(const nlohmann::ordered_json* described, const char* kind);

// The entries of "described" by title number.
std::map<int64_t, const nlohmann::ordered_json*> DescribedByTitle(const nlohmann::ordered_json& description);

// The index in "titles" of the main title: the longest, the first of equals;
// titles.size() when none has a duration.
size_t MainTitleIndex(const nlohmann::ordered_json& titles);

// Whole seconds, h:mm:ss; "unknown" for a missing time.
std::string FormatSeconds(const nlohmann::ordered_json& microseconds);

}  // namespace VazezavProbe
