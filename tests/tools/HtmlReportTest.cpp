// vazezav-probe --html, read by a real browser: headless Chromium loads the
// page, a small script added to a copy of it writes what the page shows into
// the DOM, and --dump-dom prints that. The console must stay silent: a script
// error or a blocked outside request would be logged there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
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
// page shows once every picture has loaded, and last how the summary of files
// orders its rows (by their "#") after each click on a header, twice on each,
// and after one more click on the first.
constexpr const char* kCheckScript = R"(<script>
window.addEventListener('load', function () {
  var list = function (l) { return Array.prototype.slice.call(l); };
  var cells = function (tr) { return list(tr.cells).map(function (td) { return td.textContent.trim(); }); };
  var sections = list(document.querySelectorAll('section'));
  var isPng = function (src) {
    var prefix = 'data:image/png;base64,';
    return src.indexOf(prefix) === 0 && atob(src.slice(prefix.length)).slice(0, 8) === '\x89PNG\r\n\x1a\n';
  };
  // The red, green and blue of the picture's middle pixel.
  var centre = function (image) {
    var canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    var context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return list(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data).slice(0, 3);
  };
  var summary = document.querySelector('table.summary');
  var summaryRows = summary ? list(summary.tBodies[0].rows) : [];
  var result = {
    images: list(document.images).map(function (i) {
      return {complete: i.complete, width: i.naturalWidth, height: i.naturalHeight, png: isPng(i.src),
              kind: i.className, section: sections.indexOf(i.closest('section')), centre: centre(i)};
    }),
    summaryHeaders: summary ? cells(summary.tHead.rows[0]) : [],
    summaryRows: summaryRows.map(function (tr) {
      return {failed: tr.classList.contains('failed'), cells: cells(tr), keys: list(tr.cells).map(function (td) {
        return td.hasAttribute('data-sort') ? td.getAttribute('data-sort') : null;
      })};
    }),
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
  result.sorted = summary ? list(summary.querySelectorAll('th button')).map(function (button) {
    var order = function () {
      button.click();
      return {sort: button.parentNode.getAttribute('aria-sort'),
              rows: list(summary.tBodies[0].rows).map(function (tr) { return tr.cells[0].textContent; })};
    };
    return [order(), order()];
  }) : [];
  if (summary) {
    summary.querySelector('th button').click();
    result.restored = list(summary.tBodies[0].rows).map(function (tr) { return tr.cells[0].textContent; });
  }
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

// Chromium's screenshot of `page`, 1200 pixels wide, into `screenshot`.
void KeepScreenshot(const std::string& page, const std::string& screenshot) {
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

  // title, mark, duration, chapters, angles, aspect, audio, subpictures, link
  const json& rows = shown["titleRows"];
  ASSERT_EQ(rows.size(), 3u) << shown.dump(2);
  const std::vector<std::vector<std::string>> expected = {
      {"3", "main title", "0:00:06", "3", "1", "4:3", "en mp2 2ch, de mp2 2ch", "en", "details"},
      {"1", "", "0:00:04", "2", "1", "4:3", "en mp2 2ch, de mp2 2ch", "en", ""},
      {"2", "", "0:00:02", "1", "1", "4:3", "en mp2 2ch, de mp2 2ch", "en", "details"}};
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

  KeepScreenshot(page, ReportDir() + "/dvd-three.png");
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
  ExpectEveryImageDecoded(shown, 2);  // the thumbnails of the two videos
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

// The summary of files at the top: one row an input as its JSON answer tells
// it, that sorts by a header's column when the header is clicked; and a
// thumbnail of each video, a PNG at the video's display aspect, scaled down
// to fit 320 pixels. The page and its screenshot stay in the build tree.
TEST(HtmlReport, AFilesPageSummarisesTheInputsInASortableTableWithThumbnails) {
  const ScratchDir dir;
  ASSERT_TRUE(VazezavTest::MakeMedium(dir.Path(), "facts.mkv"));
  ASSERT_TRUE(VazezavTest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=240x400:r=25", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", dir / "portrait.mp4"}));
  // Red for its first half second, cyan for the 9.5 s after.
  ASSERT_TRUE(
      VazezavTest::Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:d=10:r=25", "-vf", "negate=enable='gte(t,0.5)'",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "turns.mp4"}));
  struct Row {
    std::string input;
    const char* streams;  // as the summary counts them
    const char* languages;
    bool thumbnail;
  };
  const std::vector<Row> rows = {
      {Fixture("sub.mkv"), "1 video, 1 audio, 1 subtitle", "audio eng; subtitle ger", true},
      {Fixture("audio_sub.mkv"), "1 audio, 1 subtitle", "subtitle ger", false},
      // Its audio's language is "und", which names none.
      {Fixture("chapters.mp4"), "1 video, 1 audio, 1 other", "", true},
      // A cover picture is no video to take a thumbnail of.
      {Fixture("cover.mp3"), "1 audio, 1 cover art", "", false},
      // 1440x1080: the thumbnail is scaled down.
      {Fixture("hdv.m2t"), "1 video, 1 audio", "", true},
      // Its size has fewer digits than the others, and sorts first by number, not by text.
      {Fixture("tyer.mp3"), "1 audio", "", false},
      {Fixture("two_programs.ts"), "2 video, 2 audio", "audio eng, ger", true},
      // 160x120 pixels shown at 16:9.
      {dir / "facts.mkv", "1 video, 2 audio", "", true},
      // Taller than wide: its height is scaled down to 320.
      {dir / "portrait.mp4", "1 video", "", true},
      {dir / "turns.mp4", "1 video", "", true},
      // 720x576 shown at 16:9, read a second time through the navigation helper.
      {"dvd://" + Fixture("dvd-three") + ":title=3", "1 video, 2 audio, 1 subtitle", "audio en, de; subtitle en", true},
      {std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-file.mp4", "", "", false},
  };
  const std::string page = ReportDir() + "/files.html";
  std::vector<std::string> args = {"--json", "--html", page, "--force", "-j", "3"};
  for (const Row& row : rows) args.push_back(row.input);
  const Completed probe = Probe(args);
  ASSERT_EQ(probe.exitCode, 1) << probe.err;
  const json answers = VazezavTest::ParseProbeOutput(probe.out);
  ASSERT_EQ(answers.size(), rows.size());

  const BrowserView view = View(page);
  EXPECT_TRUE(view.console.empty()) << "a script or style the page's policy refused is logged there\n" << view.log;
  const json& shown = view.shown;
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["requests"], json::array());
  EXPECT_EQ(shown["summaryHeaders"],
            json({"#", "name", "container", "length", "size", "streams", "languages", "chapters"}));

  ASSERT_EQ(shown["summaryRows"].size(), rows.size()) << shown.dump(2);
  for (size_t i = 0; i < rows.size(); ++i) {
    const json& answer = answers[i];
    const json& cells = shown["summaryRows"][i]["cells"];
    const json& keys = shown["summaryRows"][i]["keys"];
    SCOPED_TRACE(rows[i].input);
    ASSERT_EQ(cells.size(), 8u) << cells;
    EXPECT_EQ(cells[0], std::to_string(i + 1));
    EXPECT_EQ(cells[1], std::filesystem::path(rows[i].input).filename().string());
    if (!answer["ok"].get<bool>()) {
      EXPECT_TRUE(shown["summaryRows"][i]["failed"].get<bool>());
      EXPECT_EQ(cells[2], "failed");
      EXPECT_EQ(json::array({keys[3], keys[4], keys[7]}), json::array({"", "", ""})) << "no key: sorted last";
      continue;
    }
    EXPECT_EQ(cells[2], answer["format"]["name"]);
    EXPECT_EQ(keys[3], std::to_string(answer["duration_us"].get<int64_t>()));
    const int seconds = static_cast<int>((answer["duration_us"].get<int64_t>() + 500000) / 1000000);
    char length[16];
    std::snprintf(length, sizeof length, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    EXPECT_EQ(cells[3], length) << "whole seconds";
    const int64_t size = answer["size"];
    EXPECT_EQ(keys[4], std::to_string(size));
    const std::string shownSize = cells[4];
    ASSERT_NE(shownSize.find(" KiB"), std::string::npos) << shownSize;
    EXPECT_NEAR(std::stod(shownSize) * 1024, static_cast<double>(size), size / 100.0) << shownSize;
    EXPECT_EQ(cells[5], rows[i].streams);
    size_t counted = 0;
    std::istringstream counts(cells[5].get<std::string>());
    for (std::string count; std::getline(counts, count, ',');) counted += std::stoul(count);
    EXPECT_EQ(counted, answer["streams"].size()) << "every stream counted once";
    EXPECT_EQ(cells[6], rows[i].languages);
    EXPECT_EQ(cells[7], std::to_string(answer["chapters"].size()));
    EXPECT_EQ(keys[7], cells[7]);
  }

  // The thumbnails, each in its input's section.
  size_t videos = 0;
  for (const Row& row : rows) videos += row.thumbnail ? 1 : 0;
  ExpectEveryImageDecoded(shown, videos);
  for (const json& image : shown["images"]) {
    const int section = image["section"];
    ASSERT_GE(section, 0) << image;
    ASSERT_LT(static_cast<size_t>(section), rows.size());
    SCOPED_TRACE(rows[section].input);
    EXPECT_TRUE(rows[section].thumbnail) << "a thumbnail of no video";
    EXPECT_EQ(image["kind"], "thumbnail");
    EXPECT_TRUE(image["png"].get<bool>()) << "not a PNG data: URI";
    const json& answer = answers[section];
    const json& video = answer["streams"][answer["main_stream"].get<size_t>()];
    const double aspect =
        video["display_aspect_ratio"][0].get<double>() / video["display_aspect_ratio"][1].get<double>();
    const int width = image["width"], height = image["height"];
    EXPECT_NEAR(width, height * aspect, 2.0) << width << "x" << height << " is not the video's display aspect";
    const int shownWidth = static_cast<int>(video["height"].get<int>() * aspect);
    EXPECT_NEAR(std::max(width, height), std::min(320, std::max(shownWidth, video["height"].get<int>())), 2.0)
        << width << "x" << height << ": as shown, scaled down to fit 320 pixels";
  }

  // Taken a tenth into the video, as a DVD title's preview: past the red start.
  const auto turns = std::find_if(shown["images"].begin(), shown["images"].end(), [&](const json& image) {
    return rows[image["section"].get<size_t>()].input == dir / "turns.mp4";
  });
  ASSERT_NE(turns, shown["images"].end());
  const json& centre = (*turns)["centre"];
  ASSERT_EQ(centre.size(), 3u) << *turns;
  EXPECT_LT(centre[0].get<int>(), 64) << centre << " is not cyan";
  EXPECT_GT(centre[1].get<int>(), 192) << centre << " is not cyan";
  EXPECT_GT(centre[2].get<int>(), 192) << centre << " is not cyan";

  // Each header's first click sorts by its column, ascending; the second, descending.
  const json& sorted = shown["sorted"];
  ASSERT_EQ(sorted.size(), 8u) << shown.dump(2);
  for (const json& clicks : sorted) {
    EXPECT_EQ(clicks[0]["sort"], "ascending");
    EXPECT_EQ(clicks[1]["sort"], "descending");
  }
  std::vector<std::string> inputOrder;
  for (size_t i = 0; i < rows.size(); ++i) inputOrder.push_back(std::to_string(i + 1));
  const std::string failed = inputOrder.back();
  // By size, as numbers, the failed input last both ways.
  std::vector<std::pair<int64_t, std::string>> bySize;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (answers[i]["ok"].get<bool>()) bySize.emplace_back(answers[i]["size"].get<int64_t>(), std::to_string(i + 1));
  }
  std::sort(bySize.begin(), bySize.end());
  std::vector<std::string> smallFirst, largeFirst;
  for (const auto& entry : bySize) smallFirst.push_back(entry.second);
  largeFirst.assign(smallFirst.rbegin(), smallFirst.rend());
  smallFirst.push_back(failed);
  largeFirst.push_back(failed);
  EXPECT_EQ(sorted[4][0]["rows"], json(smallFirst));
  EXPECT_EQ(sorted[4][1]["rows"], json(largeFirst));
  // By name, as text.
  std::vector<std::pair<std::string, std::string>> byName;
  for (size_t i = 0; i < rows.size(); ++i) {
    byName.emplace_back(std::filesystem::path(rows[i].input).filename().string(), std::to_string(i + 1));
  }
  std::sort(byName.begin(), byName.end());
  std::vector<std::string> names;
  for (const auto& entry : byName) names.push_back(entry.second);
  EXPECT_EQ(sorted[1][0]["rows"], json(names));
  EXPECT_EQ(sorted[0][1]["rows"], json(std::vector<std::string>(inputOrder.rbegin(), inputOrder.rend())));
  // "#" gives the input order back after the other sorts.
  EXPECT_EQ(shown["restored"], json(inputOrder));

  KeepScreenshot(page, ReportDir() + "/files.png");
}

}  // namespace
