// The preview files of vazezav-probe --dvd --describe --preview-dir: never
// written through a link, and a preview that cannot be written is a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Services/PreviewServices.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::FileContents;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using vztest::ScratchDir;

// A missing disc is recorded as a failure but doesn't stop the test: the path comes back anyway.
std::string Disc() {
  const std::string path = std::string(VAZEZAV_FIXTURE_DIR) + "/dvd-three";
  if (!std::filesystem::exists(path)) ADD_FAILURE() << path << " is missing: run scripts/make-dvd-fixtures";
  return path;
}

// Directory iteration has no set order, so the names are sorted before they are compared with a
// literal list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One link leads to an existing file, whose text would change if the link were followed; the other
// dangles, and following it must not bring its folder into being.
TEST(ProbePreviewFiles, ALinkInThePreviewsPlaceIsReplacedNotFollowed) {
  const ScratchDir dir;
  const std::string previews = dir / "previews", victim = dir / "victim.txt";
  std::filesystem::create_directories(previews);
  { std::ofstream(victim) << "not a picture"; }
  const struct {
    const char* name;
    std::string target;
  } links[] = {{"title-3.png", victim}, {"title-2.png", dir / "nowhere/at-all.png"}};
  // A symlink can be made before its target exists, which the dangling case relies on.
  for (const auto& link : links) std::filesystem::create_symlink(link.target, previews + "/" + link.name);

  const json d = ProbeAnswer({"--dvd", Disc(), "--describe", "3,2", "--preview-dir", previews}, 0);
  EXPECT_EQ(FileContents(victim), "not a picture");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // Fatal, because the loop below would pass without checking anything if the array were empty.
  ASSERT_EQ(d["described"].size(), 2u) << d.dump(2);
  for (const json& title : d["described"]) {
    SCOPED_TRACE(title.dump());
    // The file name is built from the answer's own title number, so title 3 is looked up as
    // title-3.png whatever order the titles come in.
    const std::string png = previews + "/title-" + std::to_string(title["title"].get<int>()) + ".png";
    EXPECT_EQ(title["preview"], png);
    EXPECT_TRUE(title["preview_error"].is_null());
    // is_symlink looks at the entry itself, where exists would follow a link to its target.
    EXPECT_FALSE(std::filesystem::is_symlink(png));
    // Decoding the file shows that a real picture took the link's place; the pointer is checked
    // before its width is read.
    const boost::intrusive_ptr<Talvek::Proc::IPicture> picture = Talvek::Proc::ReadPng(png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), 1024);
  }
  EXPECT_EQ(Names(previews), (std::vector<std::string>{"title-2.png", "title-3.png"})) << "a temporary file was left";
}

// A partial failure: the title is described in full and the answer stays ok, yet the exit status
// is 1 because its preview is missing.
TEST(ProbePreviewFiles, APreviewThatCannotBeWrittenFailsItsTitle) {
  const ScratchDir dir;
  // Root may write anywhere it can name, so the failures are ones no permission lifts:
  // a folder where the picture goes, and a directory of the kernel's that takes no files.
  std::filesystem::create_directories(dir / "taken/title-3.png");
  const struct {
    std::string previewDir;
    std::string leftOver;  // the folder's only entry afterwards; empty: not looked at
  } cases[] = {{dir / "taken", "title-3.png"}, {"/proc/self", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previewDir);
    const json d = ProbeAnswer({"--dvd", Disc(), "--describe", "3", "--preview-dir", c.previewDir}, 1);
    ASSERT_EQ(d["ok"], true) << d.dump(2);
    ASSERT_EQ(d["described"].size(), 1u) << d.dump(2);
    const json& title = d["described"][0];
    EXPECT_TRUE(title["error"].is_null()) << "the title itself was described";
    EXPECT_TRUE(title["preview"].is_null());
    // Fatal, since get<std::string>() on the next line throws if the value is null.
    ASSERT_TRUE(title["preview_error"].is_string()) << title.dump(2);
    EXPECT_NE(title["preview_error"].get<std::string>().find("title-3.png"), std::string::npos);
    EXPECT_EQ(title["streams"].size(), 4u);
    if (!c.leftOver.empty()) {
      // Only the blocking folder may remain, so a temporary file left by the failed write shows up
      // here as a second name.
      EXPECT_EQ(Names(c.previewDir), std::vector<std::string>{c.leftOver});
    }

    // The same run without --json has to report the failure on stderr, under its title's number.
    const Completed text = Probe({"--dvd", Disc(), "--describe", "3", "--preview-dir", c.previewDir});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.err.find("title 3: "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("preview: cannot write"), std::string::npos) << text.err;
  }
}

}  // namespace
