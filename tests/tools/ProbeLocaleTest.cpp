// The probe runs in the user's locale, as a host does: the plug-in turns a
// legacy tag in Windows-1252 bytes into UTF-8 only where the locale's
// characters hold it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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
using vztest::ScratchDir;

// An ID3v1 tag: "TAG", title, artist, album (30 bytes each, zero-padded),
// year (4), comment (30), genre (1).
std::string Id3v1(const std::string& title, const std::string& artist) {
  const auto field = [](std::string text, size_t size) {
    text.resize(size, '\0');
    return text;
  };
  return "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + "2001" + field("", 30) + "\xff";
}

Completed ProbeIn(const std::string& locale, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "LANG=" + locale, "LC_ALL=" + locale, VazezavTest::ProbePath()});
  return VazezavTest::Run(args);
}

TEST(ProbeLocale, AWindows1252Id3v1TitleReadsAsUtf8UnderAUtf8Locale) {
  const ScratchDir dir;
  const std::string path = dir / "legacy.mp3";
  ASSERT_TRUE(VazezavTest::Ffmpeg(
      {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-write_id3v1", "0", "-id3v2_version", "0", path}));
  // "Déjà vu à Noël" and "Cœur", as an old tagger wrote them: Windows-1252 bytes.
  std::ofstream(path, std::ios::binary | std::ios::app) << Id3v1("D\xe9j\xe0 vu \xe0 No\xebl", "C\x9cur");

  // libavformat hands the bytes on as they are: the UTF-8 is the plug-in's.
  const Completed ffprobe = VazezavTest::Run({"ffprobe", "-v", "error", "-show_format", "-of", "json", "-i", path});
  ASSERT_EQ(ffprobe.exitCode, 0) << ffprobe.err;
  ASSERT_EQ(ffprobe.out.find("D\xc3\xa9j\xc3\xa0"), std::string::npos) << ffprobe.out;

  const Completed run = ProbeIn("C.UTF-8", {"--json", path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json d = VazezavTest::OnlyAnswer(run.out);
  EXPECT_EQ(d["format"]["title"], "D\xc3\xa9j\xc3\xa0 vu \xc3\xa0 No\xc3\xabl") << d["format"];
  EXPECT_EQ(d["format"]["artist"], "C\xc5\x93ur") << d["format"];

  const Completed text = ProbeIn("C.UTF-8", {path});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("\n  title      D\xc3\xa9j\xc3\xa0 vu \xc3\xa0 No\xc3\xabl\n"), std::string::npos)
      << text.out;
}

}  // namespace
