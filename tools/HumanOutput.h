// The probe's plain-text summary of a description made by DescribeInput.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VazezavProbe {

// A few aligned lines for a described input, or one "path: error: ..." line
// for a failed one. Ends with a newline.
std::string HumanSummary(const nlohmann::ordered_json& description);

// h:mm:ss.mmm; "unknown" for a missing time.
std::string FormatDuration(const nlohmann::ordered_json& microseconds);

}  // namespace VazezavProbe
