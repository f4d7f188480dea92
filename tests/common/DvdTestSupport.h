// Helpers of the DVD tests: the discs that scripts/make-dvd-fixtures makes and
// what their authoring asked for, the helper's navigation contexts, scratch folders
// and readers of the host exceptions' entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Failure.h"
#include "Fixtures.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"
#include "dvdnav/DVDContext.h"

namespace dvdtest {

std::string Disc(const std::string& name);  // a path inside the fixture folder

// Fails the current test when the fixture script did not make the disc `name`
// (skips it only for a disc the script makes where a tool allows it).
#define DVD_REQUIRE_DISC(name)                                                                   \
  do {                                                                                           \
    const std::string dvdRequiredDisc_ = (name);                                                 \
    if (!dvdtest::DiscExists(dvdRequiredDisc_)) {                                                \
      if (vztest::FixtureIsOptional(dvdRequiredDisc_))                                           \
        GTEST_SKIP() << "optional disc not made here: " << dvdRequiredDisc_;                     \
      FAIL() << dvdtest::Disc(dvdRequiredDisc_) << " is missing: run scripts/make-dvd-fixtures"; \
    }                                                                                            \
  } while (0)

bool DiscExists(const std::string& name);

// What the fixture script authored, title by title.
struct TitleFacts {
  double seconds;
  int chapters;
};
extern const std::vector<TitleFacts> kThreeTitles;        // dvd-three
extern const TitleFacts kSingleTitle;                     // dvd-single
extern const std::vector<TitleFacts> kEqualTitles;        // dvd-equal
extern const std::vector<TitleFacts> kAuthoredTitles;     // dvd-authored, titles 1 to 7
extern const std::vector<TitleFacts> kSelfLoopTitles;     // dvd-self-loops
extern const std::vector<TitleFacts> kCellChapterTitles;  // dvd-cell-chapters
extern const std::vector<TitleFacts> kForcedTitles;       // dvd-forced
// A disc's title lasts its clip's length to within this (microseconds).
constexpr int64_t kDurationTolerance = 200000;
inline int64_t Micros(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

// What lsdvd lists of a title: its chapters' lengths as `lsdvd -c` prints them, and
// its program chain's colour table (`lsdvd -P`), entries of 0x00YYCrCb.
struct LsdvdTitle {
  std::vector<int64_t> chapterMicros;
  std::vector<uint32_t> palette;
};
struct LsdvdListing {
  bool ran = false;  // lsdvd itself listed the disc; otherwise these are what it listed before
  std::vector<LsdvdTitle> titles;
};
// lsdvd's listing of fixture disc `name`: lsdvd run on it where it is installed, else
// what it printed for the disc the fixture script makes (dvd-three, dvd-single,
// dvd-cell-chapters, dvd-authored, dvd-forced; an empty listing for any other). dvdauthor puts a chapter
// on the video unit nearest its mark: the lengths are not the authoring's round seconds.
LsdvdListing Lsdvd(const std::string& name);

using Context = std::unique_ptr<DVDContext>;
Context Open(const std::string& path, int title = 0);

using vztest::Capture;
using vztest::Failure;
using vztest::ScopedEnv;
using vztest::ScratchDir;

}  // namespace dvdtest
