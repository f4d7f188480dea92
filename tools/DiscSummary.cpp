#include "DiscSummary.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include "HumanOutput.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

// The languages of a described title's streams of one kind: "-" when the
// title was not described, "none" when it has no such stream.
std::string Languages(const json* described, const char* kind) {
  if (!described || !described->value("error", json()).is_null()) return "-";
  std::string joined;
  for (const json& stream : described->value("streams", json::array())) {
    if (stream.value("kind", json()) != kind) continue;
    const std::string language = Text(stream.value("language", json()));
    joined += (joined.empty() ? "" : ",") + (language.empty() ? std::string("?") : language);
  }
  return joined.empty() ? "none" : joined;
}

std::string TitleTable(const json& d) {
  static const json kNone = json::array();
  std::map<int64_t, const json*> described;
  for (const json& title : d.contains("described") ? d["described"] : kNone) {
    if (title["title"].is_number()) described.emplace(title["title"].get<int64_t>(), &title);
  }
  const json& titles = d["titles"];
  size_t longest = titles.size();
  for (size_t i = 0; i < titles.size(); ++i) {
    if (!titles[i]["duration_us"].is_number()) continue;
    if (longest == titles.size() ||
        titles[i]["duration_us"].get<int64_t>() > titles[longest]["duration_us"].get<int64_t>()) {
      longest = i;
    }
  }
  std::vector<std::vector<std::string>> rows = {{"", "title", "duration", "chapters", "audio", "subpictures"}};
  for (size_t i = 0; i < titles.size(); ++i) {
    const json& title = titles[i];
    const auto found = described.find(title["title"].get<int64_t>());
    const json* full = found == described.end() ? nullptr : found->second;
    rows.push_back({i == longest ? "*" : "", Text(title["title"]), FormatSeconds(title["duration_us"]),
                    Text(title["chapters"]), Languages(full, "audio"), Languages(full, "subtitle")});
  }
  return Table(rows, "  ");
}

std::string DescribedTitle(const json& t) {
  std::string head = "title " + Text(t["title"]) + ": " + Text(t.value("path", json()));
  if (!t.value("error", json()).is_null()) return head + ": error: " + ErrorText(t["error"]) + "\n";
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

std::string FormatSeconds(const json& microseconds) {
  if (!microseconds.is_number_integer()) return "unknown";
  int64_t us = microseconds.get<int64_t>();
  const char* sign = us < 0 ? "-" : "";
  if (us < 0) us = -us;
  const int64_t seconds = (us + 500000) / 1000000;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%" PRId64 ":%02d:%02d", sign, seconds / 3600,
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

std::string DiscSummary(const json& d) {
  const std::string disc = Text(d.value("disc", json("")));
  if (!d.value("ok", false)) return disc + ": error: " + ErrorText(d.value("error", json::object())) + "\n";

  std::vector<std::vector<std::string>> head = {
      {"titles", Text(d["title_count"])},
      {"duration", FormatDuration(d["total_duration_us"])},
      {"scrambled", d.value("scrambled", false) ? "yes" : "no"},
  };
  if (d.contains("describe_error")) head.push_back({"described", "failed: " + ErrorText(d["describe_error"])});
  std::string out = disc + "\n" + Table(head, "  ") + TitleTable(d);
  for (const json& title : d.value("described", json::array())) out += "\n" + DescribedTitle(title);
  return out;
}

}  // namespace VazezavProbe
