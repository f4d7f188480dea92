// vazezav-probe run as a user runs it, on media made by scripts/make-fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "Subprocess.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using VazezavTest::ProbeJson;

// Nothing may ever exist at this path. Tests use it as the input that fails to open, and the
// text-mode test also expects it at the start of the error line.
std::string Missing() { return std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-file.mp4"; }

// --- every fixture describes ----------------------------------------------------

struct FixtureCase {
  const char* file;
  // Streams reported as "plain" have no field here, so a file may list any number of them without
  // failing.
  int video, audio, subtitle;  // streams of each kind the description must list
  double seconds;              // expected duration; negative where the container leaves it open
  int error = 0;               // the error code the plug-in refuses the file with; 0: described
  bool readsACopy = false;     // parsed from a converted copy, so the size is the copy's
};

// gtest finds this overload through the argument's namespace and uses it to print the parameter.
// Without it, a failure would show the struct as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

constexpr int kUnsupported = 30, kNoStreamInfo = 31;

// This table feeds both the per-fixture test and the serial against parallel comparison, so a new
// row joins both. Trailing fields left out mean "described, not from a copy". A row that sets
// readsACopy must spell out error as 0 first, because the fields are filled in order.
const FixtureCase kFixtures[] = {
    {"av.mp4", 1, 1, 0, 2.0},
    {"av_upper.MOV", 1, 1, 0, 2.0},
    {"pcm.mov", 1, 1, 0, 2.0},
    {"h263.3gp", 1, 1, 0, 2.0},
    {"h263_in_mp4.mp4", 1, 0, 0, 2.0},
    {"av.webm", 1, 1, 0, 2.0},
    {"webm_as.mkv", 1, 1, 0, 2.0},
    {"sub.mkv", 1, 1, 1, 2.0},
    {"audio_sub.mkv", 0, 1, 1, 2.0},
    {"dvdsub.mpg", 1, 1, 1, 2.0},
    {"data.mov", 1, 1, 0, 2.0},
    {"audio.m4a", 0, 1, 0, 2.0},
    {"hevc.mkv", 0, 0, 0, -1, kUnsupported},
    {"j2k.mxf", 0, 0, 0, -1, kNoStreamInfo},
    {"ps_a.vob", 1, 1, 0, 3.0},
    {"ps_b.vob", 1, 1, 0, 4.0},
    {"restart.vob", 1, 1, 0, -1},
    {"plain.mpg", 1, 1, 0, 3.0},
    {"offset10.ts", 1, 1, 0, -1},
    {"offset10.mkv", 1, 1, 0, -1},
    {"fps50.mkv", 1, 0, 0, 2.0},
    {"meta.mp4", 1, 1, 0, 2.0},
    {"meta_cp1252.mkv", 1, 1, 0, 2.0},
    {"gif1.gif", 1, 0, 0, -1},
    {"anim.gif", 1, 0, 0, 1.0},
    {"av.flv", 1, 1, 0, 2.0},
    {"av.avi", 1, 1, 0, 2.0},
    {"av.ts", 1, 1, 0, 2.0},
    {"adts.aac", 0, 1, 0, 2.0},
    {"mp3.wav", 0, 1, 0, 2.0},
    {"image.png", 1, 0, 0, -1},
    {"sub.srt", 0, 0, 1, -1},
    {"sub_utf16le.srt", 0, 0, 1, -1, 0, true},
    {"sub_cp1252.srt", 0, 0, 1, -1},
};

class ProbeDescribes : public testing::TestWithParam<FixtureCase> {};

TEST_P(ProbeDescribes, StreamCountsDurationAndErrorOfEachFixture) {
  const FixtureCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const json d = ProbeAnswer({path}, c.error ? 1 : 0);
  ASSERT_TRUE(d.is_object()) << d;
  EXPECT_EQ(d["input"], path);
  if (c.error) {
    ASSERT_EQ(d.value("ok", true), false) << d.dump(2);
    EXPECT_EQ(d["error"]["code"], c.error) << d.dump(2);
    EXPECT_FALSE(d["error"]["description"].get<std::string>().empty());
    EXPECT_FALSE(d["error"]["type"].get<std::string>().empty());
    EXPECT_FALSE(d.contains("streams")) << "a failed input must not look half described";
    return;
  }
  ASSERT_EQ(d.value("ok", false), true) << d.dump(2);
  if (c.readsACopy) {
    EXPECT_GT(d["size"].get<int64_t>(), 0);
  } else {
    EXPECT_EQ(d["size"], std::filesystem::file_size(path));
  }
  ASSERT_TRUE(d["format"].is_object());
  EXPECT_TRUE(d["format"]["name"].is_string() && !d["format"]["name"].get<std::string>().empty()) << d["format"];
  EXPECT_TRUE(d["format"]["metadata"].is_object());
  if (c.seconds >= 0) {
    EXPECT_NEAR(d["duration_us"].get<double>() / 1e6, c.seconds, 0.25);
  }

  ASSERT_TRUE(d["streams"].is_array());
  std::map<std::string, int> count, mains;
  for (size_t i = 0; i < d["streams"].size(); ++i) {
    const json& s = d["streams"][i];
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(s["index"], i);
    const int type = s["media_type"];
    const std::string kind = s["kind"];
    ++count[kind];
    if (s["main"] == true) ++mains[kind];
    if (kind == "video") {
      EXPECT_EQ(type, 1);
      EXPECT_GT(s["width"].get<int>(), 0);
      EXPECT_GT(s["height"].get<int>(), 0);
      EXPECT_EQ(s["frame_rate"].size(), 2u);
    } else if (kind == "audio") {
      EXPECT_EQ(type, 2);
      EXPECT_GT(s["sample_rate"].get<int>(), 0);
    } else if (kind == "subtitle") {
      EXPECT_TRUE(type == 3 || type == 4) << type;
      EXPECT_TRUE(s["charset"].is_string());
    } else {
      EXPECT_EQ(kind, "plain");
    }
  }
  EXPECT_EQ(count["video"], c.video);
  EXPECT_EQ(count["audio"], c.audio);
  EXPECT_EQ(count["subtitle"], c.subtitle);

  // "main" marks the chosen stream of each kind, and the main stream is one of them.
  for (const auto& [kind, n] : mains) EXPECT_EQ(n, 1) << kind;
  const int main = d["main_stream"];
  ASSERT_GE(main, 0);
  ASSERT_LT(main, static_cast<int>(d["streams"].size()));
  EXPECT_EQ(d["streams"][main]["main"], true);
}

// gtest accepts only letters, digits and underscores in a case name, so "av_upper.MOV" becomes
// "av_upper_MOV". Names must stay distinct after the replacement, or gtest refuses the suite.
std::string CaseName(const testing::TestParamInfo<FixtureCase>& info) {
  std::string name = info.param.file;
  // isalnum is undefined for negative values, which a plain char above 127 can be, hence the cast.
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeDescribes, testing::ValuesIn(kFixtures), CaseName);

// --- several inputs ---------------------------------------------------------------

TEST(ProbeInputs, SeveralGiveAnArrayInInputOrderAndOneFailureSpoilsNoOther) {
  // The failing input sits between two good ones, so damage to either an earlier or a later result
  // would show.
  const std::vector<std::string> inputs = {Fixture("sub.mkv"), Missing(), Fixture("av.mp4")};
  const json d = ProbeJson(inputs, 1);
  ASSERT_TRUE(d.is_array()) << d;
  ASSERT_EQ(d.size(), 3u);
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(d[i]["input"], inputs[i]);
  EXPECT_EQ(d[0]["ok"], true);
  // One video, one audio and one subtitle stream, as the fixture table says of sub.mkv.
  EXPECT_EQ(d[0]["streams"].size(), 3u);
  EXPECT_EQ(d[1]["ok"], false);
  EXPECT_FALSE(d[1].contains("streams"));
  EXPECT_EQ(d[2]["ok"], true);
  EXPECT_EQ(d[2]["streams"].size(), 2u);
}

TEST(ProbeInputs, ParallelOutputIsByteIdenticalToSerial) {
  std::vector<std::string> inputs = {"--packets"};
  // A converted copy is made at open time, and its creation time is what gets reported.
  for (const FixtureCase& c : kFixtures) {
    if (!c.readsACopy) inputs.push_back(Fixture(c.file));
  }
  // A failed input puts error reporting into the comparison too, and makes 1 the exit status to
  // expect from both runs.
  inputs.push_back(Missing());
  for (const bool asJson : {true, false}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    std::vector<std::string> serial = inputs, parallel = inputs;
    // Options go in front of the inputs. The parallel JSON run ends up as --json -j 3 --packets,
    // then the files.
    serial.insert(serial.begin(), {"-j", "1"});
    parallel.insert(parallel.begin(), {"-j", "3"});
    if (asJson) {
      serial.insert(serial.begin(), "--json");
      parallel.insert(parallel.begin(), "--json");
    }
    const Completed one = Probe(serial), three = Probe(parallel);
    EXPECT_EQ(one.exitCode, 1) << one.err;
    EXPECT_EQ(three.exitCode, one.exitCode) << three.err;
    // Two empty outputs would be equal, so the comparison below needs this to mean anything.
    EXPECT_FALSE(one.out.empty());
    // Comparing inside EXPECT_TRUE leaves the printing to the message, where EXPECT_EQ would add
    // its own rendering of two long outputs.
    EXPECT_TRUE(one.out == three.out) << "-j 1:\n" << one.out << "\n-j 3:\n" << three.out;
  }
}

TEST(ProbeInputs, SubtitleCharsetReachesThePlugInButNotTheReport) {
  const std::string path = Fixture("sub_cp1252.srt");
  const json d = ProbeAnswer({"--subtitle-charset", "WINDOWS-1252", path}, 0);
  EXPECT_EQ(d["input"], path);
  EXPECT_EQ(d["ok"], true) << d.dump(2);
}

// --- exit status and errors -----------------------------------------------------------

TEST(ProbeExitStatus, TellsSuccessFailureAndUsageApart) {
  const std::string av = Fixture("av.mp4");
  // A library that loads but has no Registrator: the host library beside the plug-in.
  const std::string notAPlugin =
      (std::filesystem::path(VAZEZAV_PLUGIN_PATH).parent_path() / "libTalvekHost.so").string();
  const struct {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{av}, 0},
      {{"--json", av}, 0},
      {{"--seek", "1", "--packets", av}, 0},
      {{Missing()}, 1},
      {{"--json", av, Missing()}, 1},
      {{}, 2},
      {{"--json"}, 2},
      {{"--no-such-option", av}, 2},
      {{av, "--seek"}, 2},
      {{"--seek", "soon", av}, 2},
      {{"-j", "0", av}, 2},
      {{"--plugin", "/nonexistent/libVazezavEZ.so", av}, 2},
      {{"--plugin", notAPlugin, av}, 2},
      {{"--plugin", "", av}, 2},
      // A seek target is a finite time within a day; 1e300 s once overflowed into a negative one.
      {{"--seek", "86400", av}, 0},
      {{"--seek", "1e300", av}, 2},
      {{"--seek", "86400.5", av}, 2},
      {{"--seek", "-1", av}, 2},
      {{"--seek", "inf", av}, 2},
      {{"--seek", "nan", av}, 2},
      // Or a clock time, as on a clock.
      {{"--seek", "0:01.5", av}, 0},
      {{"--seek", "0:00:01", av}, 0},
      {{"--seek", "1:75", av}, 2},
      {{"--seek", "24:00:01", av}, 2},
      // The charset travels inside the path's parameters: nothing may add others.
      {{"--subtitle-charset", "KOI8-R", av}, 0},
      {{"--subtitle-charset", "$(id)", av}, 2},
      {{"--subtitle-charset", "UTF-8&subtitle_encoding=KOI8-R", av}, 2},
      {{"--subtitle-charset", "UTF-8|params:x=y", av}, 2},
      {{"--subtitle-charset", "NO-SUCH-CHARSET", av}, 2},
      // Every level the plug-in logs at.
      {{"-v", "41", av}, 0},
      {{"-v", "100", av}, 2},
      {{"--version"}, 0},
      {{"-", "-"}, 2},
      // A value attached to its option, checked as a separate one is.
      {{"-j4", av, av}, 0},
      {{"-j0", av}, 2},
      {{"-v2", av}, 0},
      {{"-v100", av}, 2},
      {{"--seek=2", av}, 0},
      {{"--seek=86400.5", av}, 2},
      {{"--seek=", av}, 2},
      {{"--json=1", av}, 2},
      // No grouped switches, no abbreviations: a typing mistake is no other command.
      {{"-qv2", av}, 2},
      {{"--pack", av}, 2},
      // After "--" an option's name is an input's.
      {{"--", "--json"}, 1},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Completed run = Probe(c.args);
    EXPECT_EQ(run.exitCode, c.exit) << "stderr:\n" << run.err;
    if (c.exit == 2) {
      EXPECT_FALSE(run.err.empty()) << "a usage error must say what is wrong";
    }
  }
}

// A usage error is one line of what is wrong and where the options are told,
// not the whole help burying it.
TEST(ProbeOptions, AUsageErrorIsOneLineAndAPointerToTheHelp) {
  const Completed run = Probe({"--no-such-option", Fixture("av.mp4")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "vazezav-probe: unknown option --no-such-option\nTry 'vazezav-probe --help' for the options.\n");
}

TEST(ProbeOptions, EverySpellingOfAValueGivesTheSameAnswer) {
  const std::string av = Fixture("av.mp4");
  const struct {
    std::vector<std::string> separate, attached;
  } cases[] = {
      {{"--seek", "2"}, {"--seek=2"}},
      {{"-j", "4"}, {"-j4"}},
      {{"--jobs", "4"}, {"--jobs=4"}},
      {{"-v", "2"}, {"-v2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attached.front());
    std::vector<std::string> separate = c.separate, attached = c.attached;
    // The spelling under test stays in front and the rest is the same for both, as in --seek 2
    // --json-lines av av against --seek=2 --json-lines av av. The given lists are const, so copies
    // are extended.
    for (auto* args : {&separate, &attached}) args->insert(args->end(), {"--json-lines", av, av});
    const Completed one = Probe(separate), other = Probe(attached);
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(one.out, other.out);
  }
}

// A bit rate the plug-in made up from the others' is shown as an estimate; one
// the codec, the container or a Matroska file's statistics gave is not.
TEST(ProbeStreams, EstimatedBitRatesAreMarked) {
  const struct {
    const char* file;
    bool estimated;  // of the video stream
  } cases[] = {{"webm_as.mkv", true}, {"stats.mkv", false}, {"av.mp4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const json d = ProbeAnswer({Fixture(c.file)}, 0);
    ASSERT_TRUE(d["streams"].is_array()) << d;
    const json& video = d["streams"][0];
    EXPECT_GT(video["bit_rate"].get<int64_t>(), 0);
    EXPECT_EQ(video["bit_rate_estimated"], c.estimated);
    const Completed text = Probe({Fixture(c.file)});
    EXPECT_EQ(text.out.find("~") != std::string::npos, c.estimated) << text.out;
  }
}

TEST(ProbeErrors, MissingFileIsReportedWithTheHostsCode) {
  const json d = ProbeAnswer({Missing()}, 1);
  ASSERT_TRUE(d.is_object()) << d;
  EXPECT_EQ(d["ok"], false);
  ASSERT_TRUE(d["error"].is_object()) << d;
  EXPECT_EQ(d["error"]["code"], 28);
  EXPECT_EQ(d["error"]["description"].get<std::string>().rfind("Can't open file", 0), 0u) << d["error"];
  EXPECT_FALSE(d["error"]["type"].get<std::string>().empty());
  EXPECT_EQ(d["error"]["type"].get<std::string>().find("wrapexcept"), std::string::npos) << d["error"];

  // As ffprobe does: the error line on stderr, nothing on stdout.
  const Completed text = Probe({Missing()});
  EXPECT_TRUE(text.out.empty()) << text.out;
  EXPECT_EQ(text.err.rfind(Missing() + ": error: Can't open file", 0), 0u) << text.err;
  EXPECT_NE(text.err.find("(code 28)\n"), std::string::npos) << text.err;
}

// --- packets, seeking and the text summary -------------------------------------------------

TEST(ProbePackets, CountsEveryPacketOfAv) {
  const json d = ProbeAnswer({"--packets", Fixture("av.mp4")}, 0);
  ASSERT_TRUE(d["packets"].is_object()) << d.dump(2);
  const json& p = d["packets"];
  EXPECT_FALSE(p.contains("error")) << p;
  ASSERT_EQ(p["streams"].size(), 2u);
  int64_t sum = 0;
  for (size_t i = 0; i < 2; ++i) {
    const json& s = p["streams"][i];
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(s["index"], i);
    EXPECT_GT(s["count"].get<int64_t>(), 0);
    EXPECT_GE(s["keyframes"].get<int64_t>(), 1);
    ASSERT_TRUE(s["first_pts_us"].is_number() && s["last_pts_us"].is_number());
    EXPECT_LT(s["last_pts_us"].get<int64_t>(), d["duration_us"].get<int64_t>());
    sum += s["count"].get<int64_t>();
  }
  EXPECT_EQ(p["count"], sum);
  // 2 s at 25 fps; about 94 AAC frames of 1024 samples at 48 kHz.
  const int video = d["streams"][0]["kind"] == "video" ? 0 : 1;
  EXPECT_EQ(p["streams"][video]["count"], 50);
  EXPECT_EQ(p["streams"][video]["keyframes"], 2);
  EXPECT_NEAR(p["streams"][1 - video]["count"].get<double>(), 94, 2);
  EXPECT_EQ(p["streams"][video]["first_pts_us"], 0);
  EXPECT_EQ(p["streams"][video]["last_pts_us"], 1960000);
}

TEST(ProbeSeek, LandsOnTheKeyFrameAtOrBeforeTheTarget) {
  // av.mp4 has key frames at 0 s and 1 s.
  const struct {
    const char* seconds;
    int64_t target, landing;
  } cases[] = {{"0", 0, 0}, {"0.5", 500000, 0}, {"1.5", 1500000, 1000000}, {"1", 1000000, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const json d = ProbeAnswer({"--seek", c.seconds, Fixture("av.mp4")}, 0);
    ASSERT_TRUE(d["seek"].is_object()) << d.dump(2);
    const json& s = d["seek"];
    EXPECT_FALSE(s.contains("error")) << s;
    EXPECT_EQ(s["stream"], d["main_stream"]);
    EXPECT_EQ(s["target_us"], c.target);
    EXPECT_EQ(s["first_pts_us"], c.landing) << s;
  }
}

TEST(ProbeSeek, AFailedSeekIsReportedButTheDescriptionStands) {
  // The plug-in refuses to seek a still picture anywhere but its start.
  const json d = ProbeAnswer({"--seek", "1", Fixture("image.png")}, 0);
  EXPECT_EQ(d["ok"], true) << d.dump(2);
  EXPECT_TRUE(d["streams"].is_array());
  ASSERT_TRUE(d["seek"].is_object()) << d.dump(2);
  ASSERT_TRUE(d["seek"].contains("error")) << d["seek"];
  EXPECT_FALSE(d["seek"]["error"]["description"].get<std::string>().empty());
  EXPECT_TRUE(d["seek"]["first_pts_us"].is_null());
}

TEST(ProbeText, SummarisesContainerAndStreams) {
  const std::string path = Fixture("av.mp4");
  const Completed run = Probe({path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind(path + "\n", 0), 0u) << run.out;
  // These are looked for anywhere in the output, so the layout may change around them. The
  // duration is cut after its first decimal, which leaves the digits beyond it open.
  for (const char* expected : {"duration   0:00:02.0", "#0", "#1", "video", "audio", "320x240", "48000 Hz", "main"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " not in:\n" << run.out;
  }
}

}  // namespace
