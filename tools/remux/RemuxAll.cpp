/*
 * Runs Remux once for each title and angle of a disc, one after the other, and gathers the
 * outcomes into a single exit status. The titles come from the request or from the disc's listing,
 * and the first angle's record says how many more angles to copy. With JSON the records are
 * collected into one object printed at the end; otherwise each is reported as soon as it is done.
 */
#include "remux/RemuxAll.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "DiscDescribe.h"
#include "ErrorReport.h"
#include "HumanOutput.h"
#include "JsonContract.h"
#include "remux/Remux.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

std::string TitleFileName(const std::string& dir, unsigned title, unsigned angle) {
  // Room for two numbers of ten digits each. Title 3 gives title-03.mkv, title 100 gives
  // title-100.mkv, and angle 2 of title 12 gives title-12-angle-2.mkv.
  char name[48];
  if (angle > 1)
    std::snprintf(name, sizeof name, "title-%02u-angle-%u.mkv", title, angle);
  else
    std::snprintf(name, sizeof name, "title-%02u.mkv", title);
  return (std::filesystem::path(dir) / name).string();
}

namespace {

// The titles asked for, or every title the disc lists; an error record when the
// disc cannot be listed.
std::vector<unsigned> TitlesOf(Talvek::Proc::DVDReaderFactory readers, const RemuxAllRequest& request, json& out) {
  // Titles named in the request are not compared with the disc's listing; one that does not exist
  // fails in its own remux.
  if (!request.titles.empty()) return request.titles;
  const json listing = DescribeDisc(readers, request.disc, DiscOptions{});
  if (!listing.value("ok", false)) {
    out["error"] = listing.contains("error") ? listing["error"] : ProbeError("the disc cannot be listed");
    return {};
  }
  std::vector<unsigned> titles;
  for (const json& title : listing.value("titles", json::array())) titles.push_back(title["title"].get<unsigned>());
  if (titles.empty()) out["error"] = ProbeError("the disc lists no title");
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
  // create_directories also returns false for a folder that is already there, so the condition
  // below looks at this code instead.
  std::error_code error;
  if (!readers) {
    out["error"] = ProbeError("the plug-in registered no DVD reader");
  } else if (!titles.empty() && (std::filesystem::create_directories(request.dir, error), error)) {
    out["error"] = ProbeError("cannot make " + request.dir + ": " + error.message());
  } else {
    // An empty list also comes here, with its error already set by TitlesOf: the loop does nothing
    // and the run counts as failed.
    ok = !titles.empty();
    for (unsigned title : titles) {
      // The first angle, then the others its record names.
      for (unsigned angle = 1, angles = 1; angle <= angles; ++angle) {
        const std::string input = "dvd://" + request.disc + ":title=" + std::to_string(title) +
                                  (angle > 1 ? ":angle=" + std::to_string(angle) : std::string());
        const RemuxRequest one{input, TitleFileName(request.dir, title, angle), request.replace, request.json};
        json record = Remux(parsers, one, console);
        // One failure keeps the result false, but the loop goes on to the next title.
        ok = record.value("ok", false) && ok;
        // Only the first angle's record may raise the limit of the running loop. Without a count,
        // as when the input did not open, the title's other angles are not tried. The limit of 9
        // bounds the loop whatever the record says.
        if (angle == 1 && record.contains("angles") && record["angles"].is_number_integer())
          angles = static_cast<unsigned>(std::clamp(record["angles"].get<int>(), 1, 9));
        if (request.json)
          remuxes.push_back(std::move(record));
        else
          ReportRemux(record, console);
      }
    }
  }
  out["ok"] = ok;
  if (request.json) {
    out["remuxes"] = std::move(remuxes);
    console.Out(OnlyAnswerText(AnswerKind::kRemuxAll, std::move(out), false));
  } else if (out.contains("error")) {
    // Only errors of the whole run are printed here; each title's own were reported in the loop.
    console.Error(request.disc + ": error: " + ErrorText(out["error"]));
  }
  return ok ? 0 : 1;
}

}  // namespace VazezavProbe
