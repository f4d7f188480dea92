#include "HumanOutput.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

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
  const std::string kind = stream.value("kind", json()).is_string() ? stream["kind"].get<std::string>() : "";
  if (kind == "video") {
    pieces.push_back(Text(stream["width"]) + "x" + Text(stream["height"]));
    if (std::string fps = FrameRate(stream["frame_rate"]); !fps.empty()) pieces.push_back(fps);
    if (stream["pixel_format"].is_string()) pieces.push_back(stream["pixel_format"]);
  } else if (kind == "audio") {
    pieces.push_back(Text(stream["sample_rate"]) + " Hz");
    if (stream["channels"].is_number()) pieces.push_back(Text(stream["channels"]) + " ch");
  } else if (kind == "subtitle") {
    if (!Text(stream["charset"]).empty()) pieces.push_back(Text(stream["charset"]));
  }
  if (stream.contains("bitrate") && stream["bitrate"].is_number() && stream["bitrate"].get<int64_t>() > 0) {
    pieces.push_back(std::to_string(stream["bitrate"].get<int64_t>() / 1000) + " kb/s");
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : ", ") + piece;
  return joined;
}

// ffprobe's N/A for a time or position nobody knows.
std::string Known(const json& value) { return value.is_null() ? "N/A" : Text(value); }

// One line a listed packet, each of them with the same fields for a grep or an awk.
std::string PacketLines(const json& d) {
  if (!d.contains("packet_list")) return "";
  std::string lines;
  for (const json& p : d["packet_list"]) {
    lines += "packet stream=" + Text(p["stream_index"]) + " key=" + (p["key"] == true ? "1" : "0") +
             " pts_us=" + Known(p["pts_us"]) + " dts_us=" + Known(p["dts_us"]) +
             " duration_us=" + Known(p["duration_us"]) + " pos=" + Known(p["pos"]) + " size=" + Text(p["size"]) + "\n";
  }
  if (d.contains("packet_list_error")) lines += "packet list: read failed: " + ErrorText(d["packet_list_error"]) + "\n";
  return lines;
}

}  // namespace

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
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string ErrorText(const json& error) {
  const json code = error.value("code", json(0));
  std::string text = Text(error.value("description", json("unknown error")));
  text += code == 0 || code.is_null() ? " (no code)" : " (code " + Text(code) + ")";
  if (error.contains("hint")) text += "; " + Text(error["hint"]);
  return text;
}

std::vector<std::string> StreamRow(const json& s) {
  return {
      "#" + Text(s["index"]), Text(s["kind"]), Text(s["codec_id"]), Parameters(s), s.value("main", false) ? "main" : "",
      Text(s["language"])};
}

std::string FormatDuration(const json& microseconds) {
  if (!microseconds.is_number_integer()) return "unknown";
  int64_t us = microseconds.get<int64_t>();
  const char* sign = us < 0 ? "-" : "";
  if (us < 0) us = -us;
  const int64_t ms = us / 1000;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%" PRId64 ":%02d:%02d.%03d", sign, ms / 3600000,
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buffer;
}

std::string HumanSummary(const json& d) {
  const std::string input = Text(d.value("input", json("")));
  if (!d.value("ok", false)) return input + ": error: " + ErrorText(d.value("error", json::object())) + "\n";

  std::vector<std::vector<std::string>> head = {
      {"container", d["format"].is_object() ? Text(d["format"]["name"]) : ""},
      // An input that opened with a duration of 0 is one whose length nobody told (a pipe).
      {"duration", d["duration_us"] == 0 ? std::string("unknown") : FormatDuration(d["duration_us"])},
      {"size", Text(d["size"]) + " bytes"},
  };
  if (d["format"].is_object() && !Text(d["format"]["title"]).empty()) head.push_back({"title", d["format"]["title"]});

  std::vector<std::vector<std::string>> streams;
  for (const auto& s : d["streams"]) streams.push_back(StreamRow(s));

  if (d.contains("packets")) {
    const json& p = d["packets"];
    std::string counts;
    for (const auto& s : p["streams"]) {
      counts += (counts.empty() ? "" : ", ") + std::string("#") + Text(s["index"]) + " " + Text(s["count"]);
    }
    std::string line = Text(p["count"]) + " (" + counts + ")";
    if (p.contains("error")) line += "; read failed: " + ErrorText(p["error"]);
    if (p.contains("warning")) line += "; warning: " + Text(p["warning"]);
    head.push_back({"packets", line});
  }
  if (d.contains("seek")) {
    const json& s = d["seek"];
    std::string line = FormatDuration(s["target_us"]) + " on #" + Text(s["stream"]);
    if (s.contains("error")) {
      line += ": failed: " + ErrorText(s["error"]);
    } else {
      line += " -> first pts " + FormatDuration(s["first_pts_us"]);
    }
    head.push_back({"seek", line});
  }

  return input + "\n" + Table(head, "  ") + Table(streams, "    ") + PacketLines(d);
}

std::string Text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

}  // namespace VazezavProbe
