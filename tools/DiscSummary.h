// The probe's plain-text summary of a disc described by DescribeDisc.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VazezavProbe {

// The disc's table of titles (the longest marked "*") and then each described
// title; one "disc: error: ..." line for a disc that did not open. Ends with a newline.
std::string DiscSummary(const nlohmann::ordered_json& description);

// Whole seconds, h:mm:ss; "unknown" for a missing time.
std::string FormatSeconds(const nlohmann::ordered_json& microseconds);

}  // namespace VazezavProbe
