// What the probe reports beside the host's stream descriptions: aspect ratios,
// rotation, flags, titles, field order, colours, average rates, the
// container's artist and album, chapters. Held against ffprobe's account of the
// same file wherever the fact is the same, on fixtures and on media made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MadeMedia.h"
#include "ProbeRun.h"
#include "ScratchDir.h"
#include "Subprocess.h"

namespace {

using json = nlohmann::ordered_json;
using VazezavTest::Completed;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using VazezavTest::SplitLines;
using vztest::ScratchDir;

// The made media, once for every test here.
class ProbeStreamFacts : public testing::Test {
 public:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    for (const std::string& name : VazezavTest::MadeMediaNames()) made_ &= VazezavTest::MakeMedium(dir_->Path(), name);
  }
  static void TearDownTestSuite() { dir_.reset(); }

 protected:
  void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the media"; }

  // A made medium by its name, else a fixture.
  static std::string PathOf(const std::string& name) {
    const std::vector<std::string> made = VazezavTest::MadeMediaNames();
    if (std::find(made.begin(), made.end(), name) != made.end()) return dir_->Path() + "/" + name;
    return VazezavTest::Fixture(name);
  }

 private:
  static inline std::unique_ptr<ScratchDir> dir_;
  static inline bool made_ = true;
};

json Ffprobe(const std::string& path) {
  const Completed run = VazezavTest::Run(
      {"ffprobe", "-v", "error", "-show_streams", "-show_chapters", "-show_format", "-of", "json", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out, nullptr, false);
}

// A tag of ffprobe's by its name in any case (Matroska's are upper case); null without it.
json TagOf(const json& owner, const std::string& name) {
  const json tags = owner.value("tags", json::object());
  for (const auto& [key, value] : tags.items()) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == name) return value;
  }
  return nullptr;
}

// ffprobe's "16:9" or "125/9" as the probe's [16, 9]; null for a ratio with a 0 in it.
json Pair(const json& text, char separator) {
  if (!text.is_string()) return nullptr;
  const std::string s = text.get<std::string>();
  const size_t at = s.find(separator);
  if (at == std::string::npos) return nullptr;
  const long long num = std::stoll(s.substr(0, at)), den = std::stoll(s.substr(at + 1));
  return num > 0 && den > 0 ? json::array({num, den}) : json(nullptr);
}

// The clockwise degrees of ffprobe's display matrix (which turns counterclockwise); null without one.
json Rotation(const json& stream) {
  for (const json& side : stream.value("side_data_list", json::array())) {
    if (side.contains("rotation")) return ((-side["rotation"].get<int>()) % 360 + 360) % 360;
  }
  return nullptr;
}

// A time of ffprobe's on the parser's time line: the container's start taken off, none before 0.
int64_t OnTimeLine(const json& seconds, double start) {
  return std::max<int64_t>(0, std::llround((std::stod(seconds.get<std::string>()) - start) * 1e6));
}

void ExpectSameVideoFacts(const json& mine, const json& theirs) {
  for (const char* key :
       {"field_order", "color_range", "color_space", "color_primaries", "color_transfer", "chroma_location"}) {
    EXPECT_EQ(mine[key], theirs.value(key, json())) << key;
  }
  EXPECT_EQ(mine["avg_frame_rate"], Pair(theirs["avg_frame_rate"], '/'));
  if (theirs.contains("sample_aspect_ratio")) {
    EXPECT_EQ(mine["sample_aspect_ratio"], Pair(theirs["sample_aspect_ratio"], ':'));
    EXPECT_EQ(mine["display_aspect_ratio"], Pair(theirs["display_aspect_ratio"], ':'));
  } else {
    EXPECT_EQ(mine["sample_aspect_ratio"], json::array({1, 1})) << "the host's description takes square pixels";
  }
  EXPECT_EQ(mine["rotate"], Rotation(theirs));
}

class ProbeAgreesWithFfprobe : public ProbeStreamFacts, public testing::WithParamInterface<const char*> {};

TEST_P(ProbeAgreesWithFfprobe, OnEveryStreamTheContainerAndItsChapters) {
  const std::string path = PathOf(GetParam());
  const json mine = ProbeAnswer({path}, 0);
  const json theirs = Ffprobe(path);
  ASSERT_TRUE(mine.is_object() && theirs.is_object());

  ASSERT_EQ(mine["streams"].size(), theirs["streams"].size());
  for (size_t i = 0; i < mine["streams"].size(); ++i) {
    const json& stream = mine["streams"][i];
    const json& other = theirs["streams"][i];
    SCOPED_TRACE("stream #" + std::to_string(i));
    if (stream["kind"] == "plain") continue;  // the host describes nothing of it
    for (const char* flag : {"default", "forced", "attached_pic"}) {
      EXPECT_EQ(stream["disposition"][flag], other["disposition"][flag] == 1) << flag;
    }
    EXPECT_EQ(stream["title"], TagOf(other, "title"));
    // The same facts under ffprobe's names, in ffprobe's forms.
    for (const char* key : {"codec_name", "codec_long_name", "codec_tag", "codec_tag_string"})
      EXPECT_EQ(stream[key], other.value(key, json())) << key;
    const json language = TagOf(other, "language");
    EXPECT_EQ(stream["language"], language == "und" ? json() : language);
    if (stream["kind"] == "audio") {
      EXPECT_EQ(stream["channel_layout"], other.value("channel_layout", json()));
    }
    if (stream["kind"] == "video") ExpectSameVideoFacts(stream, other);
  }

  const json& format = theirs["format"];
  for (const char* tag : {"artist", "album", "genre", "track", "date"}) {
    const json value = TagOf(format, tag);
    EXPECT_EQ(mine["format"][tag], value) << tag;
  }

  const double start = format.contains("start_time") ? std::stod(format["start_time"].get<std::string>()) : 0;
  ASSERT_EQ(mine["chapters"].size(), theirs["chapters"].size()) << mine["chapters"];
  for (size_t i = 0; i < mine["chapters"].size(); ++i) {
    const json& chapter = mine["chapters"][i];
    const json& other = theirs["chapters"][i];
    EXPECT_EQ(chapter["start_us"], OnTimeLine(other["start_time"], start)) << i;
    EXPECT_EQ(chapter["end_us"], OnTimeLine(other["end_time"], start)) << i;
    EXPECT_EQ(chapter["title"], TagOf(other, "title")) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeAgreesWithFfprobe,
                         testing::Values("facts.mkv", "surround.mkv", "chapters.mkv", "chapters.mp4", "vfr.mp4",
                                         "upright.mp4", "cover.mp3", "cover.m4a", "sub.mkv", "av.mp4", "dvdsub.mpg",
                                         "av.ts"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ffprobe agreeing would prove little if both said nothing: each medium shows
// the facts it was made with.
TEST_F(ProbeStreamFacts, EachMediumShowsWhatItWasMadeWith) {
  const struct {
    const char* file;
    const char* pointer;
    const char* expected;  // JSON
  } facts[] = {
      {"surround.mkv", "/streams/0/channel_layout", R"x("5.1(side)")x"},
      {"surround.mkv", "/streams/0/channels", "6"},
      {"surround.mkv", "/streams/0/codec_name", R"("ac3")"},
      // Where the creation time came from: the container's tag here, the file's own time without one.
      {"surround.mkv", "/format/creation_time", R"("2019-05-04T03:02:01.000000Z")"},
      {"surround.mkv", "/format/file_creation_time", "null"},
      {"facts.mkv", "/format/creation_time", "null"},
      {"facts.mkv", "/streams/1/language", "null"},
      {"facts.mkv", "/streams/0/codec_tag_string", R"("[0][0][0][0]")"},
      {"facts.mkv", "/streams/0/sample_aspect_ratio", "[4, 3]"},
      {"facts.mkv", "/streams/0/display_aspect_ratio", "[16, 9]"},
      {"facts.mkv", "/streams/0/color_space", R"("bt709")"},
      {"facts.mkv", "/streams/0/color_range", R"("tv")"},
      {"facts.mkv", "/streams/0/chroma_location", R"("topleft")"},
      {"facts.mkv", "/streams/1/disposition", R"({"default": true, "forced": false, "attached_pic": false})"},
      {"facts.mkv", "/streams/2/disposition", R"({"default": false, "forced": true, "attached_pic": false})"},
      {"facts.mkv", "/streams/2/title", R"("Commentary")"},
      {"facts.mkv", "/streams/1/title", "null"},
      {"facts.mkv", "/format/artist", R"("The Quartet")"},
      {"facts.mkv", "/format/album", R"("Live at the Hall")"},
      {"facts.mkv", "/format/track", R"("3/12")"},
      {"facts.mkv", "/chapters", "[]"},
      {"chapters.mkv", "/chapters",
       R"([{"start_us": 0, "end_us": 400000, "title": "Opening"}, {"start_us": 400000, "end_us": 1000000, "title": "Rest"}])"},
      {"chapters.mp4", "/chapters/1", R"({"start_us": 500000, "end_us": 1000000, "title": "Main part"})"},
      {"vfr.mp4", "/streams/0/frame_rate", "[25, 1]"},
      {"vfr.mp4", "/streams/0/avg_frame_rate", "[125, 9]"},
      {"upright.mp4", "/streams/0/rotate", "90"},
      {"av.mp4", "/streams/0/rotate", "null"},
      {"cover.mp3", "/streams/1/disposition/attached_pic", "true"},
      {"cover.mp3", "/streams/1/title", R"("Cover")"},
      {"sub.mkv", "/streams/1/disposition/default", "true"},
  };
  for (const auto& fact : facts) {
    SCOPED_TRACE(std::string(fact.file) + fact.pointer);
    const json answer = ProbeAnswer({PathOf(fact.file)}, 0);
    const json::json_pointer pointer(fact.pointer);
    ASSERT_TRUE(answer.contains(pointer)) << answer.dump(2);
    EXPECT_EQ(answer[pointer], json::parse(fact.expected));
  }
}

// Without --json: the flags and the title at the end of the stream's line, the
// rest on the line after it, the tags beside the title, one line a chapter.
TEST_F(ProbeStreamFacts, TheTextShowsThemOnTheStreamsLineOrTheNext) {
  const struct {
    const char* file;
    const char* begins;
    const char* ends;  // "" with `begins` the whole line
  } lines[] = {
      {"facts.mkv", "  artist     The Quartet", ""},
      {"facts.mkv", "  album      Live at the Hall", ""},
      {"facts.mkv", "  genre      Jazz", ""},
      {"facts.mkv", "  track      3/12", ""},
      {"facts.mkv", "  date       2019-05-04", ""},
      {"facts.mkv", "          DAR 16:9 (SAR 4:3), field order tb, colour tv bt709, chroma topleft", ""},
      {"facts.mkv", "    #1  audio  aac", "  main    default"},
      {"facts.mkv", "    #2  audio  aac", "          forced   \"Commentary\""},
      {"chapters.mkv", "  chapter 1  0:00:00.000 to 0:00:00.400  Opening", ""},
      {"chapters.mkv", "  chapter 2  0:00:00.400 to 0:00:01.000  Rest", ""},
      {"vfr.mp4", "          avg 13.889 fps", ""},
      {"upright.mp4", "          rotate 90", ""},
      {"cover.mp3", "    #1  video  mjpeg", "          cover art  \"Cover\""},
      // A stream without flags or title ends as it always did.
      {"sub.mkv", "    #2  subtitle  subrip", "main  ger"},
  };
  for (const auto& expected : lines) {
    SCOPED_TRACE(std::string(expected.file) + ": " + expected.begins);
    const Completed run = Probe({PathOf(expected.file)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> output = SplitLines(run.out);
    const std::string begins = expected.begins, ends = expected.ends;
    const bool found = std::any_of(output.begin(), output.end(), [&](const std::string& line) {
      if (ends.empty()) return line == begins;
      return line.size() >= begins.size() + ends.size() && line.compare(0, begins.size(), begins) == 0 &&
             line.compare(line.size() - ends.size(), ends.size(), ends) == 0;
    });
    EXPECT_TRUE(found) << run.out;
  }
}

// A DVD reader reports its titles once their parsers are closed: what only an
// open parser's libavformat objects tell is null there (reading them would
// read freed memory), while the host's own description still gives the aspect
// of the title's wide picture.
TEST(ProbeStreamFactsOfTitles, ComeFromTheHostsDescriptionAlone) {
  const std::string disc = VazezavTest::Fixture("dvd-three");
  const json described = ProbeAnswer({"--dvd", disc, "--describe", "3"}, 0);
  ASSERT_EQ(described["described"].size(), 1u) << described.dump(2);
  const json& video = described["described"][0]["streams"][0];
  ASSERT_EQ(video["kind"], "video");
  EXPECT_EQ(video["display_aspect_ratio"], json::array({16, 9})) << video;
  for (const char* key : {"disposition", "avg_frame_rate", "field_order", "color_range"}) {
    EXPECT_TRUE(video[key].is_null()) << key << ": " << video;
  }
  EXPECT_TRUE(ProbeAnswer({"dvd://" + disc + ":title=3"}, 0)["chapters"].is_array());
}

}  // namespace
