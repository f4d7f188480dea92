// The probe's plain-text summary of a description made by DescribeInput.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace VazezavProbe {

// A few aligned lines for a described input, then one "packet ..." line per
// listed packet, or one "path: error: ..." line for a failed one. Ends with a
// newline.
std::string HumanSummary(const nlohmann::ordered_json& description);

// h:mm:ss.mmm; "unknown" for a missing time.
std::string FormatDuration(const nlohmann::ordered_json& microseconds);

// Rows of cells printed with every column as wide as its widest cell.
std::string Table(const std::vector<std::vector<std::string>>& rows, const std::string& indent);

// The cells of one entry of a description's "streams".
std::vector<std::string> StreamRow(const nlohmann::ordered_json& stream);

// A JSON value as a table cell: strings as they are, null as nothing, anything else dumped.
std::string Text(const nlohmann::ordered_json& value);

// "DESCRIPTION (code N)" of an "error" object ("(no code)" for 0), then "; HINT" when it has one.
std::string ErrorText(const nlohmann::ordered_json& error);

}  // namespace VazezavProbe
