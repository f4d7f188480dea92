// How a disc path becomes the root that the navigation opens.
#include <unistd.h>

#include <string>

#include "DvdTestSupport.h"
#include "navproto/DiscPath.h"

using namespace dvdtest;

namespace {

struct PathCase {
  const char* path;
  const char* given;
  const char* root;
};

class DiscPathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(DiscPathRules, GivenPathAndRoot) {
  const PathCase& c = GetParam();
  const DiscPaths paths = dvd_disc_paths(c.path);
  EXPECT_EQ(c.given, paths.given);
  EXPECT_EQ(c.root, paths.root);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DiscPathRules,
    ::testing::Values(PathCase{"D:\\MOVIE", "D:\\MOVIE", "D:\\MOVIE"},
                      PathCase{"D:\\MOVIE\\", "D:\\MOVIE", "D:\\MOVIE"},
                      PathCase{"D:\\MOVIE\\VIDEO_TS\\", "D:\\MOVIE\\VIDEO_TS", "D:\\MOVIE"},
                      PathCase{"D:\\MOVIE\\Video_Ts", "D:\\MOVIE\\Video_Ts", "D:\\MOVIE"},
                      PathCase{"/discs/movie/video_ts//\\", "/discs/movie/video_ts", "/discs/movie"},
                      PathCase{"/discs/movie//VIDEO_TS", "/discs/movie//VIDEO_TS", "/discs/movie"},
                      // The last occurrence counts; an earlier one is part of the disc's own path.
                      PathCase{"/a/VIDEO_TS/b/VIDEO_TS", "/a/VIDEO_TS/b/VIDEO_TS", "/a/VIDEO_TS/b"},
                      PathCase{"/a/VIDEO_TS/b", "/a/VIDEO_TS/b", "/a/VIDEO_TS/b"},
                      // A folder merely containing the letters is a disc folder of its own.
                      PathCase{"D:\\MOVIE\\VIDEO_TS_COPY", "D:\\MOVIE\\VIDEO_TS_COPY", "D:\\MOVIE\\VIDEO_TS_COPY"},
                      PathCase{"D:\\MOVIE\\MYVIDEO_TS", "D:\\MOVIE\\MYVIDEO_TS", "D:\\MOVIE\\MYVIDEO_TS"},
                      PathCase{"VIDEO_TS", "VIDEO_TS", ""}, PathCase{"video_ts/", "video_ts", ""},
                      PathCase{"/VIDEO_TS", "/VIDEO_TS", ""}, PathCase{"//", "", ""}, PathCase{"", "", ""}));

TEST(DiscPath, NullReadsAsEmpty) {
  const DiscPaths paths = dvd_disc_paths(nullptr);
  EXPECT_EQ("", paths.given);
  EXPECT_EQ("", paths.root);
}

TEST(DiscPath, LongPathsAreCutBeforeTheRulesApply) {
  const std::string disc(kDvdPathLength - 4, 'a');
  // Cut inside the folder name: what remains ("/VID") is no VIDEO_TS folder.
  DiscPaths paths = dvd_disc_paths((disc + "/VIDEO_TS").c_str());
  EXPECT_EQ(disc + "/VID", paths.given);
  EXPECT_EQ(paths.given, paths.root);

  // Cut right after a separator, which is then removed like any trailing one.
  const std::string exact(kDvdPathLength - 1, 'b');
  paths = dvd_disc_paths((exact + "/VIDEO_TS").c_str());
  EXPECT_EQ(exact, paths.given);

  const std::string full(kDvdPathLength, 'c');
  paths = dvd_disc_paths((full + "/more/VIDEO_TS").c_str());
  EXPECT_EQ(full, paths.given);
  EXPECT_EQ(full, paths.root);
}

// The same rules on a real disc: whatever form names it, the navigation keeps the disc's root.
TEST(DiscPath, RealDiscKeepsItsRoot) {
  DVD_REQUIRE_DISC("dvd-three");
  const std::string disc = Disc("dvd-three");
  for (const std::string& path : {disc, disc + "/", disc + "/VIDEO_TS", disc + "/VIDEO_TS/", disc + "/vIdEo_tS//"}) {
    Context ctx = Open(path);
    ASSERT_TRUE(ctx) << path;
    EXPECT_EQ(disc, ctx->root_path) << path;
    EXPECT_EQ(3, ctx->title_count) << path;
  }
}

TEST(DiscPath, FolderContainingTheLettersIsOpenedAsItIs) {
  DVD_REQUIRE_DISC("dvd-three");
  ScratchDir scratch;
  const std::string copy = scratch.Link("VIDEO_TS_COPY", Disc("dvd-three"));
  Context ctx = Open(copy);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(copy, ctx->root_path);
}

TEST(DiscPath, FolderNameAloneFallsBackToTheGivenPath) {
  DVD_REQUIRE_DISC("dvd-three");
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(Disc("dvd-three").c_str()));
  Context ctx = Open("VIDEO_TS/");
  EXPECT_EQ(0, chdir(previous));
  ASSERT_TRUE(ctx) << "the empty root fails and the given path is tried";
  EXPECT_EQ("", ctx->root_path);
  EXPECT_EQ(3, ctx->title_count);
}

TEST(DiscPath, OverlongPathFailsCleanly) {
  const std::string path = "/nonexistent/" + std::string(3 * kDvdPathLength, 'x');
  EXPECT_FALSE(Open(path));
}

}  // namespace
