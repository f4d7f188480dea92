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

// The cells of one entry of a description's "streams": index, kind, codec,
// parameters, "main", language, and when it has them its flags and its title.
std::vector<std::string> StreamRow(const nlohmann::ordered_json& stream);

// A stream's flags: "default", "forced", "cover art" (its disposition), comma-separated.
std::string StreamFlags(const nlohmann::ordered_json& stream);

// What else tells a video stream apart, where it is not the usual: a display
// aspect of pixels that are not square, a rotation, interlaced fields, its
// colours, a chroma siting other than left, an average rate other than its
// nominal one. Empty when there is nothing to say.
std::string StreamDetails(const nlohmann::ordered_json& stream);

// A chapter's "start to end" in h:mm:ss.mmm.
std::string ChapterSpan(const nlohmann::ordered_json& chapter);

// The container's tags shown beside its title: artist, album, genre, track and
// date, each as {name, value}, those that are set and not empty.
std::vector<std::vector<std::string>> ContainerTags(const nlohmann::ordered_json& format);

// A JSON value as a table cell: strings as they are, null as nothing, anything else dumped.
std::string Text(const nlohmann::ordered_json& value);

// "DESCRIPTION (code N)" of an "error" object ("(no code)" for 0), then "; HINT" when it has one.
std::string ErrorText(const nlohmann::ordered_json& error);

}  // namespace VazezavProbe
