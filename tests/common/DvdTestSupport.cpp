/*
 * Holds what the DVD tests expect of the fixture discs, and opens those discs through the
 * navigation code. Loading the program points the process at the libdvdcss stub before a disc can
 * be opened. A listing comes from running lsdvd and parsing its text, or from recorded values in
 * the same form, so a test can compare either one with the authored facts.
 */
#include "DvdTestSupport.h"

#include <unistd.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "Core/Exceptions.h"
#include "Subprocess.h"
#include "dvdnav/Dvdcss.h"

namespace dvdtest {
namespace {

// The process loads its libdvdcss once, on the first disc it opens: name the stand-in before any test runs.
const bool kStubInstalled = [] {
  // The final 1 overwrites a value inherited from the environment, so the stub wins over a setting
  // in the caller's shell.
  setenv(kDvdcssLibraryVariable, VAZEZAV_DVDCSS_STUB, 1);
  return true;
}();

}  // namespace

// Index 0 is title 1. The third entry is 6 seconds in 3 chapters, which the recorded listing below
// matches: 1.8 + 2.4 + 1.8.
const std::vector<TitleFacts> kThreeTitles = {{4, 2}, {2, 1}, {6, 3}};
const TitleFacts kSingleTitle = {5, 4};
const std::vector<TitleFacts> kEqualTitles = {{3, 2}, {3, 2}};
const std::vector<TitleFacts> kAuthoredTitles = {{3, 1}, {2, 1}, {4, 4}, {4, 2}, {20, 1}, {3, 1}, {3, 1}};
const std::vector<TitleFacts> kSelfLoopTitles = {{3, 1}, {2, 1}, {4, 2}, {1, 1}};
const std::vector<TitleFacts> kCellChapterTitles = {{6, 1}, {5, 2}, {3, 1}};
const std::vector<TitleFacts> kForcedTitles = {{4, 1}};

namespace {

// An unset PATH is searched as an empty one and gives false; empty entries in it are skipped.
bool LsdvdInstalled() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/lsdvd").c_str(), X_OK) == 0) return true;
  return false;
}

// "Title: 01, Length: ...", "\tPalette: 52f05a eb8080 ..." and "\tChapter: 01, Length:
// 00:00:01.800, Start Cell: 01", as lsdvd 0.17 prints them.
std::vector<LsdvdTitle> ParseLsdvd(const std::string& out) {
  static const std::regex kTitle(R"(^Title: (\d+), Length:)");
  static const std::regex kChapter(R"(^\s+Chapter: \d+, Length: (\d+):(\d+):(\d+)\.(\d+),)");
  // The outer group captures the whole run of colours; the repeated inner group is non-capturing,
  // as it would keep only its last repetition.
  static const std::regex kPalette(R"(^\s+Palette:((?: [0-9a-f]{6})+))");
  std::vector<LsdvdTitle> titles;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // A title line opens a new entry, and the chapter and palette lines after it go to that entry.
    // Those seen before any title are dropped, because back() needs a non-empty vector.
    if (std::regex_search(line, m, kTitle)) {
      titles.emplace_back();
    } else if (!titles.empty() && std::regex_search(line, m, kChapter)) {
      // The digits after the point count as whole milliseconds, so they must be three:
      // 00:00:01.800 gives 1800 ms, stored as 1800000.
      const int64_t ms = ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
      titles.back().chapterMicros.push_back(ms * 1000);
    } else if (!titles.empty() && std::regex_search(line, m, kPalette)) {
      std::stringstream entries(m[1]);
      for (std::string entry; entries >> entry;) titles.back().palette.push_back(std::stoul(entry, nullptr, 16));
    }
  }
  return titles;
}

// spumux's colours for the three-colour image (red, white, then black) and a chain
// without subpictures' table, all black.
const std::vector<uint32_t> kSpumuxPalette = {0x52f05a, 0xeb8080, 0x108080, 0x108080, 0x108080, 0x108080,
                                              0x108080, 0x108080, 0x108080, 0x108080, 0x108080, 0x108080,
                                              0x108080, 0x108080, 0x108080, 0x108080};
const std::vector<uint32_t> kBlackPalette(16, 0x108080);

}  // namespace

LsdvdListing Lsdvd(const std::string& name) {
  LsdvdListing listing;
  if (LsdvdInstalled()) {
    const VazezavTest::Completed run = VazezavTest::Run({"lsdvd", "-c", "-P", Disc(name)});
    listing.ran = true;
    listing.titles = ParseLsdvd(run.out);
    // Returning here keeps recorded values out of a real run's result, even when its output held
    // no title.
    return listing;
  }
  if (name == "dvd-three")
    listing.titles = {{{1800000, 2200000}, kSpumuxPalette},
                      {{2000000}, kSpumuxPalette},
                      {{1800000, 2400000, 1800000}, kSpumuxPalette}};
  else if (name == "dvd-cell-chapters")
    listing.titles = {{{6000000}, kBlackPalette}, {{3000000, 2000000}, kBlackPalette}, {{3000000}, kBlackPalette}};
  else if (name == "dvd-authored")
    listing.titles = {{{3000000}, kBlackPalette},
                      {{2000000}, kBlackPalette},
                      {{1200000, 600000, 1200000, 1000000}, kBlackPalette},
                      {{1800000, 2200000}, kSpumuxPalette},
                      {{20000000}, kSpumuxPalette},
                      {{3000000}, kBlackPalette},
                      {{3000000}, kBlackPalette}};
  else if (name == "dvd-single")
    listing.titles = {{{1200000, 800000, 1200000, 1800000}, kBlackPalette}};
  else if (name == "dvd-forced")
    listing.titles = {{{4000000}, kSpumuxPalette}};
  return listing;
}

std::string Disc(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

bool DiscExists(const std::string& name) { return boost::filesystem::exists(Disc(name)); }

// The caller owns the context, which is destroyed with the returned pointer.
Context Open(const std::string& path, int title) { return open_dvd_context(path.c_str(), title); }

}  // namespace dvdtest
