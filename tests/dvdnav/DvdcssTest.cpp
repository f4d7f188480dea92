// The helper's libdvdcss query: whether a disc reads as scrambled, asked at the
// disc's root first and at the given path when the root gives no handle.
#include <string>

#include "DvdTestSupport.h"
#include "dvdnav/Dvdcss.h"

using namespace dvdtest;

namespace {

constexpr char kScrambled[] = "VAZEZAV_TEST_DVDCSS_SCRAMBLED";
constexpr char kRefuse[] = "VAZEZAV_TEST_DVDCSS_REFUSE";

TEST(Dvdcss, MissingLibraryCountsAsNotScrambled) {
  for (const char* file : {"/nonexistent/libdvdcss.so.2", "", static_cast<const char*>(nullptr)}) {
    const DvdcssLibrary library(file);
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(DvdcssLibrary::Answer::NoHandle, library.Query("/"));
    EXPECT_FALSE(dvd_disc_reads_scrambled(library, "/", "/"));
  }
}

TEST(Dvdcss, LibraryWithoutTheQueryIsNotUsed) {
  // Our own host library is loadable but has none of the three functions.
  const DvdcssLibrary library("libTalvekHost.so");
  EXPECT_FALSE(library.Loaded());
}

TEST(Dvdcss, RootIsAskedFirstAndTheGivenPathWhenTheRootGivesNoHandle) {
  DVD_REQUIRE_DISC("dvd-three");
  const DvdcssLibrary library(VAZEZAV_DVDCSS_STUB);
  ASSERT_TRUE(library.Loaded());
  const std::string root = Disc("dvd-three");
  const std::string given = root + "/VIDEO_TS";
  ScopedEnv scrambled(kScrambled, given.c_str());
  EXPECT_FALSE(dvd_disc_reads_scrambled(library, root, given)) << "the root answered";
  ScopedEnv refuse(kRefuse, root.c_str());
  EXPECT_TRUE(dvd_disc_reads_scrambled(library, root, given)) << "the root gave no handle";
}

}  // namespace
