// Helpers of the DVD tests: the discs that scripts/make-dvd-fixtures makes and
// what their authoring asked for, the helper's navigation contexts, scratch folders
// and readers of the host exceptions' entries.
#pragma once

#include <gtest/gtest.h>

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
// A disc's title lasts its clip's length to within this (microseconds).
constexpr int64_t kDurationTolerance = 200000;
inline int64_t Micros(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

using Context = std::unique_ptr<DVDContext>;
Context Open(const std::string& path, int title = 0);

using vztest::Capture;
using vztest::Failure;
using vztest::ScopedEnv;
using vztest::ScratchDir;

}  // namespace dvdtest
