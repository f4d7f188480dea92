#include "remux/RemuxAll.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "DiscDescribe.h"
#include "HumanOutput.h"
#include "remux/Remux.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

std::string TitleFileName(const std::string& dir, unsigned title) {
  char name[32];
  std::snprintf(name, sizeof name, "title-%02u.mkv", title);
  return (std::filesystem::path(dir) / name).string();
}

namespace {

// The titles asked for, or every title the disc lists; an error record when the
// disc cannot be listed.
std::vector<unsigned> TitlesOf(Talvek::Proc::DVDReaderFactory readers, const RemuxAllRequest& request, json& out) {
  if (!request.titles.empty()) return request.titles;
  const json listing = DescribeDisc(readers, request.disc, DiscOptions{});
  if (!listing.value("ok", false)) {
    out["error"] = listing.contains("error") ? listing["error"] : json("the disc cannot be listed");
    return {};
  }
  std::vector<unsigned> titles;
  for (const json& title : listing.value("titles", json::array())) titles.push_back(title["title"].get<unsigned>());
  if (titles.empty()) out["error"] = {{"description", "the disc lists no title"}, {"code", 0}, {"type", nullptr}};
  return titles;
}

}  // namespace

int RunRemuxAll(Talvek::Proc::DVDReaderFactory readers, Talvek::Proc::ParserFactory parsers,
                const RemuxAllRequest& request, Console& console) {
  json out = {{"disc", request.disc}, {"dir", request.dir}, {"ok", false}};
  json remuxes = json::array();
  bool ok = false;
  // The disc is listed before the folder is made: one that does not open leaves nothing.
  const std::vector<unsigned> titles = readers ? TitlesOf(readers, request, out) : std::vector<unsigned>{};
  std::error_code error;
  if (!readers) {
    out["error"] = {{"description", "the plug-in registered no DVD reader"}, {"code", 0}, {"type", nullptr}};
  } else if (!titles.empty() && (std::filesystem::create_directories(request.dir, error), error)) {
    out["error"] = {
        {"description", "cannot make " + request.dir + ": " + error.message()}, {"code", 0}, {"type", nullptr}};
  } else {
    ok = !titles.empty();
    for (unsigned title : titles) {
      const RemuxRequest one{"dvd://" + request.disc + ":title=" + std::to_string(title),
                             TitleFileName(request.dir, title), request.replace, request.json};
      if (request.json) {
        remuxes.push_back(Remux(parsers, one, console));
        ok = remuxes.back().value("ok", false) && ok;
      } else {
        ok = RunRemux(parsers, one, console) == 0 && ok;
      }
    }
  }
  out["ok"] = ok;
  if (request.json) {
    out["remuxes"] = std::move(remuxes);
    console.Out(out.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  } else if (out.contains("error")) {
    console.Error(request.disc + ": error: " + ErrorText(out["error"]));
  }
  return ok ? 0 : 1;
}

}  // namespace VazezavProbe
