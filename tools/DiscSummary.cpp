/*
 * Turns the JSON answer of DescribeDisc into plain text for a person. DiscSummary builds the
 * report: the disc's totals, a table with a row for each title, chapter lists where the answer
 * holds them, then a block for each title described without an error. DiscErrorLines works from
 * the same answer and gives the failures that the report leaves out. The table joins two sources
 * by title number: the short row in "titles" and the full record in "described". Nothing is kept
 * between calls.
 */
#include "DiscSummary.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include "HumanOutput.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

std::string TitleTable(const json& d) {
  std::map<int64_t, const json*> described = DescribedByTitle(d);
  const json& titles = d["titles"];
  const size_t longest = MainTitleIndex(titles);
  std::vector<std::vector<std::string>> rows = {
      {"", "title", "duration", "chapters", "angles", "aspect", "audio", "subpictures"}};
  for (size_t i = 0; i < titles.size(); ++i) {
    const json& title = titles[i];
    const auto found = described.find(title["title"].get<int64_t>());
    // Null when the title was not described in full; the cell functions below accept that and fall
    // back to "-".
    const json* full = found == described.end() ? nullptr : found->second;
    rows.push_back({i == longest ? "*" : "", Text(title["title"]), FormatSeconds(title["duration_us"]),
                    Text(title["chapters"]), TitleAngles(title, full), TitleAspect(title),
                    TitleStreams(title, full, "audio"), TitleStreams(title, full, "subtitle")});
  }
  return Table(rows, "  ");
}

// With --chapters: each title's chapters, a line each, after the table.
std::string ChapterLists(const json& titles) {
  std::string out;
  for (const json& title : titles) {
    if (!title.contains("chapter_list")) continue;
    out += "title " + Text(title["title"]) + " chapters\n";
    // The key is there but null when the reader did not tell the chapters, which is different from
    // a list that was not asked for.
    if (!title["chapter_list"].is_array()) {
      out += "  unknown\n";
      continue;
    }
    std::vector<std::vector<std::string>> rows;
    // Chapters carry no number of their own: it is their position, from 1, and starts again with
    // each title.
    size_t number = 0;
    for (const json& chapter : title["chapter_list"]) {
      rows.push_back({"chapter " + std::to_string(++number), "start " + FormatDuration(chapter["start_us"]),
                      "length " + FormatDuration(chapter["duration_us"])});
    }
    out += Table(rows, "  ");
  }
  return out;
}

std::string DescribedTitle(const json& t) {
  std::string head = "title " + Text(t["title"]) + ": " + Text(t.value("path", json()));
  // Must come before the lookups below: a record made from an exception holds no "format",
  // "streams" or "preview", and operator[] on a const object needs the key to exist.
  if (!t.value("error", json()).is_null()) return "";
  std::vector<std::vector<std::string>> fields = {
      {"container", t["format"].is_object() ? Text(t["format"]["name"]) : ""},
      {"duration", FormatDuration(t["duration_us"])},
  };
  if (!t["preview"].is_null()) fields.push_back({"preview", Text(t["preview"])});
  std::vector<std::vector<std::string>> streams;
  for (const json& s : t["streams"]) streams.push_back(StreamRow(s));
  return head + "\n" + Table(fields, "  ") + Table(streams, "    ");
}

}  // namespace

namespace {

std::string LanguageOrUnknown(const json& language) {
  const std::string text = Text(language);
  return text.empty() ? "?" : text;
}

}  // namespace

// Prefers what the row tells from the disc's files, and falls back to the streams of the full
// record. "none" means the source lists no such stream, "-" that no source could tell. An audio
// entry with language "en", codec "ac3" and 6 channels becomes "en ac3 6ch".
std::string TitleStreams(const json& row, const json* described, const char* kind) {
  const json& told = row.value(std::string(kind) == "audio" ? "audio" : "subtitles", json());
  if (told.is_array()) {
    std::string joined;
    for (const json& stream : told) {
      std::string text = LanguageOrUnknown(stream.value("language", json()));
      // Subtitle entries have no "codec_name", so they show the language alone.
      if (stream.contains("codec_name")) {
        if (!Text(stream["codec_name"]).empty()) text += " " + Text(stream["codec_name"]);
        if (stream.value("channels", json()).is_number()) text += " " + Text(stream["channels"]) + "ch";
      }
      joined += (joined.empty() ? "" : ", ") + text;
    }
    return joined.empty() ? "none" : joined;
  }
  if (!described || !described->value("error", json()).is_null()) return "-";
  std::string joined;
  for (const json& stream : described->value("streams", json::array())) {
    if (stream.value("kind", json()) != kind) continue;
    const std::string language = Text(stream.value("language", json()));
    joined += (joined.empty() ? "" : ",") + (language.empty() ? std::string("?") : language);
  }
  return joined.empty() ? "none" : joined;
}

std::string TitleAngles(const json& row, const json* described) {
  if (row.value("angles", json()).is_number()) return Text(row["angles"]);
  return described ? Text(described->value("angles", json())) : "-";
}

std::string TitleAspect(const json& row) {
  const std::string aspect = Text(row.value("aspect", json()));
  return aspect.empty() ? "-" : aspect;
}

// The map points into `d`, so `d` must outlive it unchanged. If a title number occurs twice,
// emplace keeps the first record.
std::map<int64_t, const json*> DescribedByTitle(const json& d) {
  std::map<int64_t, const json*> described;
  if (!d.contains("described")) return described;
  for (const json& title : d["described"]) {
    if (title["title"].is_number()) described.emplace(title["title"].get<int64_t>(), &title);
  }
  return described;
}

// Returns titles.size() when no title has a numeric duration, an index no row has, so the table
// marks none. The strict comparison lets the first of equally long titles win.
size_t MainTitleIndex(const json& titles) {
  size_t longest = titles.size();
  for (size_t i = 0; i < titles.size(); ++i) {
    if (!titles[i]["duration_us"].is_number()) continue;
    if (longest == titles.size() ||
        titles[i]["duration_us"].get<int64_t>() > titles[longest]["duration_us"].get<int64_t>()) {
      longest = i;
    }
  }
  return longest;
}

std::vector<std::string> DiscErrorLines(const json& d) {
  const std::string disc = Text(d.value("disc", json("")));
  if (!d.value("ok", false)) return {disc + ": error: " + ErrorText(d.value("error", json::object()))};
  std::vector<std::string> lines;
  if (d.contains("describe_error"))
    lines.push_back(disc + ": describing titles failed: " + ErrorText(d["describe_error"]));
  for (const json& t : d.value("described", json::array())) {
    // A record made from an exception has no "path", hence the lookup with a default.
    const std::string head = "title " + Text(t["title"]) + ": " + Text(t.value("path", json()));
    if (!t.value("error", json()).is_null()) lines.push_back(head + ": error: " + ErrorText(t["error"]));
    // Checked apart from "error", as one title can carry both and then gets two lines.
    if (!t.value("preview_error", json()).is_null()) lines.push_back(head + ": preview: " + Text(t["preview_error"]));
  }
  return lines;
}

std::string FormatSeconds(const json& microseconds) {
  if (!microseconds.is_number_integer()) return "unknown";
  int64_t us = microseconds.get<int64_t>();
  const char* sign = us < 0 ? "-" : "";
  if (us < 0) us = -us;
  // Rounds to the nearest second, halves up, on the magnitude: 5025500000 us gives 5026 s, printed
  // as 1:23:46. Hours are not wrapped into days.
  const int64_t seconds = (us + 500000) / 1000000;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%" PRId64 ":%02d:%02d", sign, seconds / 3600,
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

std::string DiscSummary(const json& d) {
  const std::string disc = Text(d.value("disc", json("")));
  // A disc that failed to open has none of the keys read below; its message comes from
  // DiscErrorLines.
  if (!d.value("ok", false)) return "";

  std::vector<std::vector<std::string>> head = {
      {"titles", Text(d["title_count"])},
      {"duration", FormatDuration(d["total_duration_us"])},
      {"scrambled", d.value("scrambled", false) ? "yes" : "no"},
  };
  std::string out = disc + "\n" + Table(head, "  ") + TitleTable(d) + ChapterLists(d["titles"]);
  for (const json& title : d.value("described", json::array())) {
    if (std::string text = DescribedTitle(title); !text.empty()) out += "\n" + text;
  }
  return out;
}

}  // namespace VazezavProbe
