// vazezav-probe --html, read by a real browser: headless Chromium loads the
// page, a small script added to a copy of it writes what the page shows into
// the DOM, and --dump-dom prints that. The console must stay silent: a script
// error or a blocked outside request would be logged there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MadeMedia.h"
#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Services/PreviewServices.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::FileContents;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::SplitLines;
using vztest::ScratchDir;

// Placed before the page's own content policy, which would refuse it: what the
// page shows once every picture has loaded.
constexpr const char* kCheckScript = R"(<script>
window.addEventListener('load', function () {
  var list = function (l) { return Array.prototype.slice.call(l); };
  var cells = function (tr) { return list(tr.cells).map(function (td) { return td.textContent.trim(); }); };
  var result = {
    images: list(document.images).map(function (i) { return {complete: i.complete, width: i.naturalWidth}; }),
    titleRows: list(document.querySelectorAll('table.titles tbody tr')).map(function (tr) {
      return {main: tr.classList.contains('main'), cells: cells(tr)};
    }),
    streamTables: list(document.querySelectorAll('table.streams')).map(function (t) {
      return list(t.tBodies[0].rows).map(cells);
    }),
    sections: list(document.querySelectorAll('section')).map(function (s) { return s.innerText; }),
    requests: performance.getEntriesByType('resource').map(function (r) { return r.name; }),
    text: document.body.innerText
  };
  var out = document.createElement('pre');
  out.id = 'probe-check';
  out.textContent = JSON.stringify(result);
  document.body.appendChild(out);
});
</script>)";

struct BrowserView {
  json shown;                        // what the check script saw
  std::vector<std::string> console;  // the page's console messages and script errors
  std::string log;                   // Chromium's whole stderr, for failure messages
};

std::vector<std::string> ChromiumArgs(const std::string& profile) {
  std::vector<std::string> args = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + profile};
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

std::string Unescape(std::string text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

BrowserView View(const std::string& page) {
  const ScratchDir dir;
  std::string html = FileContents(page);
  const size_t head = html.find("<head>");
  EXPECT_NE(head, std::string::npos) << page;
  if (head == std::string::npos) return {};
  html.insert(head + 6, kCheckScript);
  { std::ofstream(dir / "checked.html", std::ios::binary) << html; }

  std::vector<std::string> args = ChromiumArgs(dir / "profile");
  // The time budget holds the dump back until the page's tasks, the check script's included, have run.
  args.insert(args.end(), {"--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000", "--dump-dom",
                           "file://" + (dir / "checked.html")});
  const Completed run = VazezavTest::Run(args);
  BrowserView view;
  view.log = run.err;
  EXPECT_EQ(run.exitCode, 0) << "is Chromium installed (scripts/setup --test)?\n" << run.err;
  for (const std::string& line : SplitLines(run.err)) {
    if (line.find(":CONSOLE") != std::string::npos || line.find("Uncaught") != std::string::npos) {
      view.console.push_back(line);
    }
  }
  const std::string open = "<pre id=\"probe-check\">";
  const size_t start = run.out.find(open);
  const size_t end = run.out.find("</pre>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "the check script left nothing in the page:\n" << run.out.substr(0, 2000) << "\n" << run.err;
    return view;
  }
  view.shown = json::parse(Unescape(run.out.substr(start + open.size(), end - start - open.size())));
  return view;
}

void ExpectEveryImageDecoded(const json& shown, size_t count) {
  ASSERT_EQ(shown["images"].size(), count) << shown.dump(2);
  for (const json& image : shown["images"]) {
    EXPECT_EQ(image["complete"], true) << image;
    EXPECT_GT(image["width"].get<int>(), 0) << image;
  }
}

// The page and a screenshot of it stay in the build tree for people to look at.
std::string ReportDir() {
  std::filesystem::create_directories(VAZEZAV_REPORT_DIR);
  return VAZEZAV_REPORT_DIR;
}

TEST(HtmlReport, ADiscPageShowsEveryTitleMainFirstWithItsPictures) {
  const std::string page = ReportDir() + "/dvd-three.html";
  const std::string disc = Fixture("dvd-three");
  // The page of the last run stays for people to look at: each run replaces it.
  const Completed probe = Probe({"--dvd", disc, "--describe", "3,2", "--html", page, "--force"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_FALSE(probe.out.empty()) << "the page comes on top of the usual answer";

  const BrowserView view = View(page);
  EXPECT_TRUE(view.console.empty()) << view.log;
  const json& shown = view.shown;
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["requests"], json::array()) << "the page must need nothing from outside";

  // title, mark, duration, chapters, angles, audio, subpictures, link
  const json& rows = shown["titleRows"];
  ASSERT_EQ(rows.size(), 3u) << shown.dump(2);
  const std::vector<std::vector<std::string>> expected = {
      {"3", "main title", "0:00:06", "3", "1", "en,de", "en", "details"},
      {"1", "", "0:00:04", "2", "-", "-", "-", ""},
      {"2", "", "0:00:02", "1", "1", "en,de", "en", "details"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["cells"], expected[i]) << rows[i];
    EXPECT_EQ(rows[i]["main"], i == 0);
  }
  // Two described titles: a picture and a table of four streams each.
  ExpectEveryImageDecoded(shown, 2);
  ASSERT_EQ(shown["streamTables"].size(), 2u);
  for (const json& table : shown["streamTables"]) {
    ASSERT_EQ(table.size(), 4u) << table;
    EXPECT_EQ(table[0][1], "video");
    EXPECT_EQ(table[3][1], "subtitle");
  }
  EXPECT_NE(shown["text"].get<std::string>().find("3 titles"), std::string::npos);

  const std::string screenshot = ReportDir() + "/dvd-three.png";
  std::filesystem::remove(screenshot);
  const ScratchDir profile;
  std::vector<std::string> args = ChromiumArgs(profile / "profile");
  args.insert(args.end(), {"--window-size=1200,1400", "--screenshot=" + screenshot, "file://" + page});
  const Completed shot = VazezavTest::Run(args);
  EXPECT_EQ(shot.exitCode, 0) << shot.err;
  const boost::intrusive_ptr<Talvek::Proc::IPicture> picture = Talvek::Proc::ReadPng(screenshot);
  ASSERT_TRUE(picture) << screenshot;
  EXPECT_EQ(picture->GetWidth(), 1200);
}

TEST(HtmlReport, AFilesPageShowsEachInputWithMarkupAsText) {
  const ScratchDir dir;
  const std::string page = dir / "files.html";
  const std::string missing = std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-file.mp4";
  const std::vector<std::string> inputs = {Fixture("sub.mkv"), missing, Fixture("html_title.mkv")};
  std::vector<std::string> args = {"--json", "--html", page, "-j", "2"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Completed probe = Probe(args);
  ASSERT_EQ(probe.exitCode, 1) << probe.err;

  const BrowserView view = View(page);
  // An unescaped title would run its script or ask for its image: both end up on the console.
  EXPECT_TRUE(view.console.empty()) << view.log;
  const json& shown = view.shown;
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["requests"], json::array());
  ExpectEveryImageDecoded(shown, 0);
  ASSERT_EQ(shown["sections"].size(), 3u) << shown.dump(2);
  const std::string first = shown["sections"][0], second = shown["sections"][1], third = shown["sections"][2];
  EXPECT_NE(first.find("sub.mkv"), std::string::npos) << first;
  EXPECT_NE(first.find("0:00:02"), std::string::npos) << first;
  EXPECT_NE(first.find("KiB"), std::string::npos) << first;
  EXPECT_NE(second.find("Can't open file"), std::string::npos) << second;
  EXPECT_NE(second.find("(code 28)"), std::string::npos) << second;
  EXPECT_NE(third.find("<script>alert(1)</script>"), std::string::npos) << "the title, shown as text:\n" << third;
  ASSERT_EQ(shown["streamTables"].size(), 2u);
  EXPECT_EQ(shown["streamTables"][0].size(), 3u) << "sub.mkv: video, audio, subtitle";
}

// Each stream's title, flags and details in a column of their own, the
// container's tags and a table of its chapters, all as text.
TEST(HtmlReport, AFilesPageShowsStreamDetailsTagsAndChapters) {
  const ScratchDir dir;
  ASSERT_TRUE(VazezavTest::MakeMedium(dir.Path(), "facts.mkv"));
  ASSERT_TRUE(VazezavTest::MakeMedium(dir.Path(), "chapters.mkv"));
  const std::string page = dir / "facts.html";
  const Completed probe = Probe({"--html", page, dir / "facts.mkv", dir / "chapters.mkv"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;

  const BrowserView view = View(page);
  EXPECT_TRUE(view.console.empty()) << view.log;
  const json& shown = view.shown;
  ASSERT_TRUE(shown.is_object());
  ASSERT_EQ(shown["streamTables"].size(), 2u) << shown.dump(2);
  const json& streams = shown["streamTables"][0];
  ASSERT_EQ(streams.size(), 3u) << streams;
  EXPECT_EQ(streams[0].back(), "DAR 16:9 (SAR 4:3), field order tb, colour tv bt709, chroma topleft");
  EXPECT_EQ(streams[1].back(), "default");
  EXPECT_EQ(streams[2].back(), "\u201cCommentary\u201d, forced");

  ASSERT_EQ(shown["sections"].size(), 2u);
  const std::string facts = shown["sections"][0], chapters = shown["sections"][1];
  for (const char* tag :
       {"artist: The Quartet", "album: Live at the Hall", "genre: Jazz", "track: 3/12", "date: 2019-05-04"}) {
    EXPECT_NE(facts.find(tag), std::string::npos) << tag << " not in:\n" << facts;
  }
  for (const char* row : {"1\t0:00:00.000\t0:00:00.400\tOpening", "2\t0:00:00.400\t0:00:01.000\tRest"}) {
    EXPECT_NE(chapters.find(row), std::string::npos) << row << " not in:\n" << chapters;
  }
}

}  // namespace
