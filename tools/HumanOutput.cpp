/*
 * Turns the JSON description of one input into aligned plain text. HumanSummary is the top of the
 * path: it answers a failed description with a single error line, otherwise it collects name and
 * value rows, lets Table align them, and appends the stream, chapter and packet lines. No state is
 * kept between calls, so each result depends on the arguments alone. Optional fields are read with
 * value() or after contains(), while fields read with [] on the const JSON must be present, though
 * several of them may be null.
 */
#include "HumanOutput.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

// "16:9" of a [num, den] pair; empty for anything else.
std::string Ratio(const json& ratio) {
  // The result doubles as a validity test: callers treat an empty string as "no usable ratio", so
  // a null or malformed pair needs no separate check.
  if (!ratio.is_array() || ratio.size() != 2 || !ratio[0].is_number_integer() || !ratio[1].is_number_integer())
    return "";
  return Text(ratio[0]) + ":" + Text(ratio[1]);
}

// Compares by cross-multiplying, so unreduced pairs match without rounding: [50, 2] and [25, 1]
// are equal because 50 * 1 == 25 * 2. Anything but two integer pairs counts as different, even two
// nulls.
bool SameRatio(const json& a, const json& b) {
  if (!a.is_array() || !b.is_array() || a.size() != 2 || b.size() != 2) return false;
  if (!a[0].is_number_integer() || !a[1].is_number_integer() || !b[0].is_number_integer() || !b[1].is_number_integer())
    return false;
  return a[0].get<int64_t>() * b[1].get<int64_t>() == b[0].get<int64_t>() * a[1].get<int64_t>();
}

// The colours as ffmpeg prints them: the range, then the matrix, primaries and
// transfer, one name when the three agree.
std::string Colours(const json& stream) {
  std::vector<std::string> pieces;
  // Indexing with [] is valid here because value() has just shown that the key exists and holds a
  // string; a const JSON object must not be indexed by a missing key.
  if (stream.value("color_range", json()).is_string()) pieces.push_back(stream["color_range"]);
  const json space = stream.value("color_space", json()), primaries = stream.value("color_primaries", json()),
             transfer = stream.value("color_transfer", json());
  // With none of the three known, nothing is added for them, so a stream without colour data gives
  // an empty string rather than a row of "unknown".
  if (space.is_string() || primaries.is_string() || transfer.is_string()) {
    const auto name = [](const json& value) { return value.is_string() ? value.get<std::string>() : "unknown"; };
    // The raw values are compared, not the printed names. Three times bt709 prints "bt709"; with
    // the transfer missing it prints "bt709/bt709/unknown", which keeps the position of each part
    // readable.
    pieces.push_back(space == primaries && primaries == transfer
                         ? name(space)
                         : name(space) + "/" + name(primaries) + "/" + name(transfer));
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : " ") + piece;
  return joined;
}

// Prints whole rates without decimals and others with three: [25, 1] gives "25 fps", [30000, 1001]
// gives "29.970 fps". A malformed pair, or one with a zero or negative part, gives an empty
// string, which callers take as no rate to show; this also keeps the division away from zero.
std::string FrameRate(const json& rate) {
  if (!rate.is_array() || rate.size() != 2 || !rate[0].is_number() || !rate[1].is_number()) return "";
  const double num = rate[0].get<double>(), den = rate[1].get<double>();
  if (num <= 0 || den <= 0) return "";
  char buffer[32];
  const double fps = num / den;
  if (fps == static_cast<double>(static_cast<int64_t>(fps))) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 " fps", static_cast<int64_t>(fps));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.3f fps", fps);
  }
  return buffer;
}

// The parameters that tell streams of one kind apart.
std::string Parameters(const json& stream) {
  std::vector<std::string> pieces;
  // A missing or non-string kind becomes empty and matches no branch below, so such a stream can
  // still show its bit rate.
  const std::string kind = stream.value("kind", json()).is_string() ? stream["kind"].get<std::string>() : "";
  if (kind == "video") {
    // A video entry must carry width, height, frame_rate and pixel_format as keys, since they are
    // read with [] on a const object; a null value is fine and is handled by Text, FrameRate or
    // the type check.
    pieces.push_back(Text(stream["width"]) + "x" + Text(stream["height"]));
    if (std::string fps = FrameRate(stream["frame_rate"]); !fps.empty()) pieces.push_back(fps);
    if (stream["pixel_format"].is_string()) pieces.push_back(stream["pixel_format"]);
  } else if (kind == "audio") {
    pieces.push_back(Text(stream["sample_rate"]) + " Hz");
    if (stream["channels"].is_number()) pieces.push_back(Text(stream["channels"]) + " ch");
  } else if (kind == "subtitle") {
    if (!Text(stream["charset"]).empty()) pieces.push_back(Text(stream["charset"]));
  }
  if (stream.contains("bit_rate") && stream["bit_rate"].is_number() && stream["bit_rate"].get<int64_t>() > 0) {
    // "~": an estimate, not a rate the codec, the container or a measurement gave.
    const bool estimated = stream.value("bit_rate_estimated", false);
    // Integer division drops the remainder: 1411200 prints as "1411 kb/s", or "~1411 kb/s" when
    // estimated.
    pieces.push_back((estimated ? "~" : "") + std::to_string(stream["bit_rate"].get<int64_t>() / 1000) + " kb/s");
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : ", ") + piece;
  return joined;
}

// The stream table, each row followed by a deeper line of its details when it has any.
std::string StreamLines(const json& streams) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : streams) rows.push_back(StreamRow(s));
  std::string lines;
  size_t row = 0, start = 0;
  // The whole table is laid out before it is cut back into lines, because column widths depend on
  // every row; detail lines slipped in earlier would have to take part in the alignment.
  const std::string table = Table(rows, "    ");
  for (size_t end = table.find('\n'); end != std::string::npos; start = end + 1, end = table.find('\n', start), ++row) {
    // The copied piece runs through the newline at end, hence the + 1. The row counter advances
    // with the lines and picks the matching stream for the details.
    lines += table.substr(start, end + 1 - start);
    if (const std::string details = StreamDetails(streams[row]); !details.empty())
      lines += "          " + details + "\n";
  }
  return lines;
}

// One line a chapter, after the streams.
std::string ChapterLines(const json& d) {
  if (!d.contains("chapters") || !d["chapters"].is_array()) return "";
  std::vector<std::vector<std::string>> rows;
  size_t number = 0;
  for (const json& chapter : d["chapters"]) {
    // Chapters are numbered from 1 by their position in the array. A missing title becomes an
    // empty cell, whose padding Table strips.
    rows.push_back({"chapter " + std::to_string(++number), ChapterSpan(chapter), Text(chapter.value("title", json()))});
  }
  return Table(rows, "  ");
}

// ffprobe's N/A for a time or position nobody knows.
std::string Known(const json& value) { return value.is_null() ? "N/A" : Text(value); }

// One line a listed packet, each of them with the same fields for a grep or an awk.
std::string PacketLines(const json& d) {
  if (!d.contains("packet_list")) return "";
  std::string lines;
  for (const json& p : d["packet_list"]) {
    // Unlike the tables, these lines are not padded: single spaces separate the name=value fields,
    // and an unknown value is written as N/A so that a field is not left blank.
    lines += "packet stream=" + Text(p["stream_index"]) + " key=" + (p["key"] == true ? "1" : "0") +
             " pts_us=" + Known(p["pts_us"]) + " dts_us=" + Known(p["dts_us"]) +
             " duration_us=" + Known(p["duration_us"]) + " pos=" + Known(p["pos"]) + " size=" + Text(p["size"]) + "\n";
  }
  // Comes after the packets listed before the failure, which are kept in the output.
  if (d.contains("packet_list_error")) lines += "packet list: read failed: " + ErrorText(d["packet_list_error"]) + "\n";
  return lines;
}

}  // namespace

// Works in two passes, first the widest cell of each column, then the padded lines. Rows may
// differ in length, as stream rows with and without flags do. Widths are counted in bytes, not in
// displayed characters.
std::string Table(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces separate a column's widest cell from the next one. The last cell gets no
      // padding, and trailing blanks left by empty cells are stripped below.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string ErrorText(const json& error) {
  // A missing, null or zero code all end as "(no code)", so an empty error object reads "unknown
  // error (no code)".
  const json code = error.value("code", json(0));
  std::string text = Text(error.value("description", json("unknown error")));
  text += code == 0 || code.is_null() ? " (no code)" : " (code " + Text(code) + ")";
  if (error.contains("hint")) text += "; " + Text(error["hint"]);
  return text;
}

std::vector<std::string> StreamRow(const json& s) {
  std::vector<std::string> row = {"#" + Text(s["index"]),
                                  Text(s["kind"]),
                                  Text(s["codec_name"]),
                                  Parameters(s),
                                  s.value("main", false) ? "main" : "",
                                  Text(s["language"])};
  // Cells after the language only where they say something: a row without
  // them reads as it always did.
  const std::string flags = StreamFlags(s);
  const json title = s.value("title", json());
  if (title.is_string() && !title.get<std::string>().empty()) {
    // The flags cell is added even when empty, so that titles line up in the same column for
    // streams with and without flags.
    row.insert(row.end(), {flags, "\"" + title.get<std::string>() + "\""});
  } else if (!flags.empty()) {
    row.push_back(flags);
  }
  return row;
}

std::string StreamFlags(const json& s) {
  const json disposition = s.value("disposition", json());
  if (!disposition.is_object()) return "";
  std::string flags;
  for (const auto& [key, word] : {std::pair<const char*, const char*>{"default", "default"},
                                  {"forced", "forced"},
                                  {"attached_pic", "cover art"}}) {
    // A flag missing from the disposition counts as not set; one that is present has to be a JSON
    // boolean for value() to convert it.
    if (disposition.value(key, false)) flags += (flags.empty() ? "" : ", ") + std::string(word);
  }
  return flags;
}

std::string StreamDetails(const json& s) {
  if (s.value("kind", json()) != "video") return "";
  std::vector<std::string> pieces;
  const json sample = s.value("sample_aspect_ratio", json());
  // Square pixels are left out, including an unreduced [2, 2]. Both ratios must be valid: a sample
  // ratio of [64, 45] with a display ratio of [16, 9] gives "DAR 16:9 (SAR 64:45)".
  if (!Ratio(sample).empty() && !SameRatio(sample, json::array({1, 1})) &&
      !Ratio(s.value("display_aspect_ratio", json())).empty()) {
    pieces.push_back("DAR " + Ratio(s["display_aspect_ratio"]) + " (SAR " + Ratio(sample) + ")");
  }
  if (s.value("rotate", json()).is_number_integer() && s["rotate"] != 0) {
    pieces.push_back("rotate " + Text(s["rotate"]));
  }
  const json fieldOrder = s.value("field_order", json());
  if (fieldOrder.is_string() && fieldOrder != "progressive") pieces.push_back("field order " + Text(fieldOrder));
  if (const std::string colours = Colours(s); !colours.empty()) pieces.push_back("colour " + colours);
  const json chroma = s.value("chroma_location", json());
  if (chroma.is_string() && chroma != "left") pieces.push_back("chroma " + Text(chroma));
  const json average = s.value("avg_frame_rate", json());
  // The average is compared as a ratio, so [50, 2] beside a nominal [25, 1] adds nothing. When the
  // nominal rate is missing, a valid average is shown.
  if (const std::string fps = FrameRate(average); !fps.empty() && !SameRatio(average, s.value("frame_rate", json()))) {
    pieces.push_back("avg " + fps);
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : ", ") + piece;
  return joined;
}

std::string ChapterSpan(const json& chapter) {
  return FormatDuration(chapter.value("start_us", json())) + " to " + FormatDuration(chapter.value("end_us", json()));
}

std::vector<std::vector<std::string>> ContainerTags(const json& format) {
  std::vector<std::vector<std::string>> tags;
  if (!format.is_object()) return tags;
  // The order of this list is the order of the output, whatever order the container has. Values
  // that are not strings are skipped.
  for (const char* key : {"artist", "album", "genre", "track", "date"}) {
    const json value = format.value(key, json());
    if (value.is_string() && !value.get<std::string>().empty()) tags.push_back({key, value});
  }
  return tags;
}

std::string FormatDuration(const json& microseconds) {
  if (!microseconds.is_number_integer()) return "unknown";
  int64_t us = microseconds.get<int64_t>();
  const char* sign = us < 0 ? "-" : "";
  // The sign is printed separately so that the divisions and remainders below work on a positive
  // number: -1500000 gives "-0:00:01.500".
  if (us < 0) us = -us;
  const int64_t ms = us / 1000;
  char buffer[48];
  // Microseconds are cut, not rounded, to milliseconds, and hours are not wrapped at 24. For
  // example, 3723004567 becomes 3723004 ms and prints as "1:02:03.004".
  std::snprintf(buffer, sizeof buffer, "%s%" PRId64 ":%02d:%02d.%03d", sign, ms / 3600000,
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buffer;
}

std::string HumanSummary(const json& d) {
  const std::string input = Text(d.value("input", json("")));
  // Returning here matters for the rest: a failed description need not have the format, duration,
  // size and stream keys that are read with [] below.
  if (!d.value("ok", false)) return input + ": error: " + ErrorText(d.value("error", json::object())) + "\n";

  std::vector<std::vector<std::string>> head = {
      {"container", d["format"].is_object() ? Text(d["format"]["name"]) : ""},
      // An input that opened with a duration of 0 is one whose length nobody told (a pipe).
      {"duration", d["duration_us"] == 0 ? std::string("unknown") : FormatDuration(d["duration_us"])},
      {"size", Text(d["size"]) + " bytes"},
  };
  if (d["format"].is_object() && !Text(d["format"]["title"]).empty()) head.push_back({"title", d["format"]["title"]});
  for (auto& tag : ContainerTags(d["format"])) head.push_back(std::move(tag));

  if (d.contains("packets")) {
    const json& p = d["packets"];
    std::string counts;
    // Builds the count per stream shown in brackets after the total, such as "120 (#0 100, #1
    // 20)".
    for (const auto& s : p["streams"]) {
      counts += (counts.empty() ? "" : ", ") + std::string("#") + Text(s["index"]) + " " + Text(s["count"]);
    }
    std::string line = Text(p["count"]) + " (" + counts + ")";
    if (p.contains("error")) line += "; read failed: " + ErrorText(p["error"]);
    if (p.contains("warning")) line += "; warning: " + Text(p["warning"]);
    head.push_back({"packets", line});
  }
  if (d.contains("seek")) {
    // A seek reads like "0:01:00.000 on #0 -> first pts 0:00:59.960"; a null first pts shows as
    // "unknown".
    const json& s = d["seek"];
    std::string line = FormatDuration(s["target_us"]) + " on #" + Text(s["stream"]);
    if (s.contains("error")) {
      line += ": failed: " + ErrorText(s["error"]);
    } else {
      line += " -> first pts " + FormatDuration(s["first_pts_us"]);
    }
    head.push_back({"seek", line});
  }

  return input + "\n" + Table(head, "  ") + StreamLines(d["streams"]) + ChapterLines(d) + PacketLines(d);
}

std::string Text(const nlohmann::ordered_json& value) {
  // Strings skip dump(), which would add quotes and escapes and by default throws on invalid
  // UTF-8; here their bytes pass through unchanged.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

}  // namespace VazezavProbe
