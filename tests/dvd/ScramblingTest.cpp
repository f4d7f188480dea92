// The plug-in's memory of the discs found scrambled, which outlives every helper
// (the helper's own libdvdcss query is tested in tests/dvdnav/DvdcssTest.cpp).
#include <boost/filesystem/operations.hpp>
#include <memory>
#include <string>

#include "DvdTestSupport.h"
#include "dvd/NavigationClient.h"
#include "dvd/ScrambledDiscs.h"
#include "dvdnav/Dvdcss.h"

using namespace dvdtest;

namespace {

constexpr char kScrambled[] = "VAZEZAV_TEST_DVDCSS_SCRAMBLED";
constexpr char kRefuse[] = "VAZEZAV_TEST_DVDCSS_REFUSE";

// The disc as the plug-in opens it, through a helper of its own.
std::unique_ptr<NavigationClient> Navigate(const std::string& path) { return NavigationClient::Open(path.c_str(), 0); }

// The identity a disc found scrambled is remembered by: its path, totals and every title.
TEST(TitleTable, IdentityNamesPathTotalsAndEveryTitle) {
  TitleEntry titles[kDvdTitleTableSize] = {{4000000, 2, 0}, {3000000, 1, 0}};
  EXPECT_EQ("/discs/movie/VIDEO_TS:7000000:2:4000000-2:3000000-1",
            dvd_disc_identity("/discs/movie/VIDEO_TS", 7000000, 2, titles));
  EXPECT_EQ("p:7000000:0", dvd_disc_identity("p", 7000000, 0, titles));
}

TEST(Scrambling, ProcessLoadsTheLibraryNamedByTheVariable) { EXPECT_TRUE(ProcessDvdcss().Loaded()); }

// Each test opens the disc under paths of its own: the process never forgets a scrambled disc.
TEST(Scrambling, DiscFoundScrambledOnceStaysScrambled) {
  DVD_REQUIRE_DISC("dvd-three");
  ScratchDir scratch;
  const std::string path = scratch.Link("disc", Disc("dvd-three"));
  const std::string other = scratch.Link("same-disc", Disc("dvd-three"));
  {
    auto nav = Navigate(path);
    ASSERT_TRUE(nav);
    EXPECT_FALSE(nav->Scrambled());
  }
  {
    ScopedEnv scrambled(kScrambled, path.c_str());
    auto nav = Navigate(path);
    ASSERT_TRUE(nav);
    EXPECT_TRUE(nav->Scrambled());
  }
  // The query now says "not scrambled", and so does a helper that asks it; the same
  // path with the same titles is still remembered.
  for (const std::string& form : {path, path + "/"}) {
    Context ctx = Open(form);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->css_scrambled) << form;
    auto nav = Navigate(form);
    ASSERT_TRUE(nav);
    EXPECT_TRUE(nav->Scrambled()) << form;
  }
  // The same disc under another path, or named through its VIDEO_TS folder, is judged afresh.
  for (const std::string& form : {other, path + "/VIDEO_TS"}) {
    auto nav = Navigate(form);
    ASSERT_TRUE(nav);
    EXPECT_FALSE(nav->Scrambled()) << form;
  }
}

TEST(Scrambling, IdentityIncludesTheTitleTable) {
  DVD_REQUIRE_DISC("dvd-three");
  DVD_REQUIRE_DISC("dvd-equal");
  ScratchDir scratch;
  const std::string path = scratch.Link("disc", Disc("dvd-three"));
  {
    ScopedEnv scrambled(kScrambled, path.c_str());
    auto nav = Navigate(path);
    ASSERT_TRUE(nav);
    EXPECT_TRUE(nav->Scrambled());
  }
  // Another disc put in its place has another title table.
  boost::filesystem::remove(path);
  scratch.Link("disc", Disc("dvd-equal"));
  auto nav = Navigate(path);
  ASSERT_TRUE(nav);
  EXPECT_EQ(2, nav->TitleCount());
  EXPECT_FALSE(nav->Scrambled());
}

TEST(Scrambling, GivenPathIsAskedWhenTheRootGivesNoHandle) {
  DVD_REQUIRE_DISC("dvd-three");
  ScratchDir scratch;
  const std::string root = scratch.Link("disc", Disc("dvd-three"));
  const std::string given = root + "/VIDEO_TS";
  ScopedEnv scrambled(kScrambled, given.c_str());
  ScopedEnv refuse(kRefuse, root.c_str());
  Context ctx = Open(given + "/");
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->css_scrambled);
}

}  // namespace
