// Whether a disc reads as scrambled: the libdvdcss query and the process's memory of scrambled discs.
#include <boost/filesystem/operations.hpp>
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

TEST(Scrambling, ProcessLoadsTheLibraryNamedByTheVariable) { EXPECT_TRUE(ProcessDvdcss().Loaded()); }

// Each test opens the disc under paths of its own: the process never forgets a scrambled disc.
TEST(Scrambling, DiscFoundScrambledOnceStaysScrambled) {
  DVD_REQUIRE_DISC("dvd-three");
  ScratchDir scratch;
  const std::string path = scratch.Link("disc", Disc("dvd-three"));
  const std::string other = scratch.Link("same-disc", Disc("dvd-three"));
  {
    Context ctx = Open(path);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->scrambled);
  }
  {
    ScopedEnv scrambled(kScrambled, path.c_str());
    Context ctx = Open(path);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->scrambled);
  }
  // The query now says "not scrambled"; the same path with the same titles is still remembered.
  for (const std::string& form : {path, path + "/"}) {
    Context ctx = Open(form);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->scrambled) << form;
  }
  // The same disc under another path, or named through its VIDEO_TS folder, is judged afresh.
  for (const std::string& form : {other, path + "/VIDEO_TS"}) {
    Context ctx = Open(form);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->scrambled) << form;
  }
}

TEST(Scrambling, IdentityIncludesTheTitleTable) {
  DVD_REQUIRE_DISC("dvd-three");
  DVD_REQUIRE_DISC("dvd-equal");
  ScratchDir scratch;
  const std::string path = scratch.Link("disc", Disc("dvd-three"));
  {
    ScopedEnv scrambled(kScrambled, path.c_str());
    Context ctx = Open(path);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->scrambled);
  }
  // Another disc put in its place has another title table.
  boost::filesystem::remove(path);
  scratch.Link("disc", Disc("dvd-equal"));
  Context ctx = Open(path);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(2, ctx->title_count);
  EXPECT_FALSE(ctx->scrambled);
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
  EXPECT_TRUE(ctx->scrambled);
}

}  // namespace
