// A file that is there and readable but refused: the plug-in's description and
// code as they are, and a hint with libavformat's own reason where it has one
// (a header it cannot read) or the stream whose codec the plug-in does not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MadeMedia.h"
#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::FileContents;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::SplitLines;
using vztest::ScratchDir;

constexpr const char* kNoFormat = "Can't open file: no format could read it (Invalid data found when processing input)";

// An unfinished download: an MP4 whose index (moov) follows its media data, cut
// where the index begins. False when the MP4 has its index elsewhere.
bool MakeCutBeforeIndex(const std::string& path) {
  const std::string whole = path + ".whole.mp4";
  if (!VazezavTest::Ffmpeg(
          {"-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25", "-c:v", "libx264", "-pix_fmt", "yuv420p", whole}))
    return false;
  const std::string bytes = FileContents(whole);
  const size_t media = bytes.find("mdat"), index = bytes.find("moov");
  if (media == std::string::npos || index == std::string::npos || index < media) {
    ADD_FAILURE() << "the MP4's moov is not after its mdat";
    return false;
  }
  // The atom's size comes 4 bytes before its name.
  std::ofstream(path, std::ios::binary) << bytes.substr(0, index - 4);
  return true;
}

TEST(ProbeRefusalHints, NameLibavformatsReasonOrTheRefusedStream) {
  const ScratchDir dir;
  const std::string cut = dir / "download.mp4", late = dir / "audio_then_hevc.mkv";
  ASSERT_TRUE(MakeCutBeforeIndex(cut));
  ASSERT_TRUE(VazezavTest::Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25",
                                   "-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "libx265", "-x265-params",
                                   "log-level=error", late}));
  const struct {
    std::string path;
    int code;
    std::string description;  // the plug-in's, as it is
    const char* hint;         // null: none
  } cases[] = {
      {cut, 28, kNoFormat, "libavformat: moov atom not found"},
      {Fixture("hevc.mkv"), 30, "This codec is not supported", "stream #0 is hevc, a codec the plug-in does not read"},
      {late, 30, "This codec is not supported", "stream #1 is hevc, a codec the plug-in does not read"},
      // libavformat finds no format and says no more than the description does.
      {Fixture("bom_sparse.bin"), 28, kNoFormat, nullptr},
  };

  // All at once on several threads: each hint is its own input's.
  std::vector<std::string> args = {"--json", "-j", "4"};
  for (const auto& c : cases) args.push_back(c.path);
  const Completed run = Probe(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "") << "libavformat's second open prints nothing";
  const json answers = VazezavTest::ParseProbeOutput(run.out);
  ASSERT_EQ(answers.size(), std::size(cases)) << run.out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    const json& error = answers[i]["error"];
    EXPECT_EQ(answers[i]["input"], c.path);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["description"], c.description);
    if (c.hint) {
      EXPECT_EQ(error.value("hint", json()), c.hint) << error;
    } else {
      EXPECT_FALSE(error.contains("hint")) << error;
    }
  }

  const Completed text = Probe({cut});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, cut + ": error: " + kNoFormat + " (code 28); libavformat: moov atom not found\n");
}

}  // namespace
