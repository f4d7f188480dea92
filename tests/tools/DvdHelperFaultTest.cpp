// vazezav-probe over a navigation helper that fails in the middle of a title: it
// dies while the title is read or moved in, stalls, plays the title for ever, or
// says a title lasts less than nothing. The fake helper stands between the plug-in
// and a real helper on a real disc, so the title opens as it would and then fails.
// Every mode of the probe fails the input, says why and leaves no file; one lost
// helper does not fail the disc's other titles; and a damaged disc's title that
// reads nothing, or far less than its length, says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProbeRun.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using vztest::ScopedEnv;
using vztest::ScratchDir;
namespace fs = std::filesystem;

// The title the faults strike: dvd-three's longest (6 s), described first.
constexpr int kTitle = 3;

std::string TitleOf(const std::string& disc, int title) { return "dvd://" + disc + ":title=" + std::to_string(title); }

// The fake helper in front of the real one, for the probe this test starts.
class FakeHelper {
 public:
  explicit FakeHelper(const ScratchDir& scratch)
      : helper_("VAZEZAV_DVDNAV_HELPER", VAZEZAV_FAKE_HELPER_PATH),
        real_("VAZEZAV_FAKE_HELPER_REAL", VAZEZAV_REAL_HELPER_PATH),
        log_(scratch / "requests"),
        logEnv_("VAZEZAV_FAKE_HELPER_LOG", log_),
        deadline_("VAZEZAV_DVDNAV_DEADLINE", "1") {}

  // The requests a run that passes everything makes, one letter each.
  std::string Requests(const std::vector<std::string>& args) {
    fs::remove(log_);
    ScopedEnv fault("VAZEZAV_FAKE_HELPER", "pass");
    const Completed run = Probe(args);
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  ScopedEnv helper_, real_;
  std::string log_;
  ScopedEnv logEnv_, deadline_;
};

// The first request of `kind` that the full run makes after every request of the
// opening run, before it restarts for another title; -1 when there is none. (A
// later one may be a read ahead that the probe, done, never waits for.) A disc's
// listing asks for each title's attributes ('A') besides: they open no title.
long RequestAfterOpening(const std::string& opening, const std::string& full, char kind) {
  size_t i = 0;
  for (const char request : opening) {
    while (i < full.size() && full[i] == 'A' && request != 'A') ++i;
    if (i == full.size() || full[i] != request) {
      ADD_FAILURE() << opening << " does not begin " << full;
      return -1;
    }
    ++i;
  }
  for (; i < full.size() && full[i] != 'T'; ++i)
    if (full[i] == kind) return static_cast<long>(i);
  return -1;
}

struct Mode {
  const char* name;
  bool json;  // its output is the probe's JSON
  bool readsToEnd;
  // The probe's arguments with the disc, an output file and a preview folder put in.
  std::vector<std::string> (*args)(const std::string& disc, const std::string& out, const std::string& dir);
  // The same up to the end of opening the title, for the requests that come after.
  std::vector<std::string> (*opening)(const std::string& disc);
};

// The title opened alone: the parser's opening, which describing it on the disc starts with too.
std::vector<std::string> OpenTitle(const std::string& disc) { return {"--json", TitleOf(disc, kTitle)}; }

const Mode kModes[] = {
    {"packets", true, true,
     [](const std::string& disc, const std::string&, const std::string&) -> std::vector<std::string> {
       return {"--json", "--packets", TitleOf(disc, kTitle)};
     },
     OpenTitle},
    {"seek", true, false,
     [](const std::string& disc, const std::string&, const std::string&) -> std::vector<std::string> {
       return {"--json", "--seek", "4.5", TitleOf(disc, kTitle)};
     },
     OpenTitle},
    {"remux", false, true,
     [](const std::string& disc, const std::string& out, const std::string&) -> std::vector<std::string> {
       return {"--remux", out, TitleOf(disc, kTitle)};
     },
     OpenTitle},
    {"preview", true, false,
     [](const std::string& disc, const std::string&, const std::string& dir) -> std::vector<std::string> {
       return {"--json", "--dvd", disc, "--describe", std::to_string(kTitle), "--preview-dir", dir};
     },
     OpenTitle},
};

struct Fault {
  const char* name;
  char strikes;  // the request it strikes at ('R' a read, 'S' a move), 0 for none
};

const Fault kFaults[] = {
    {"die-reading", 'R'}, {"die-seeking", 'S'}, {"stall-reading", 'R'}, {"never-ends", 0}, {"negative", 0},
};

// What the probe said, in JSON, reports the failure for this mode.
void ExpectFailureReported(const Mode& mode, const json& d) {
  const std::string name = mode.name;
  if (!d.value("ok", false)) return;  // a failed opening says so already
  if (name == "packets") {
    EXPECT_TRUE(d["packets"].contains("error")) << d.dump(2);
  }
  if (name == "seek") {
    EXPECT_TRUE(d["seek"].contains("error")) << d.dump(2);
  }
  if (name == "preview") {
    ASSERT_EQ(1u, d["described"].size()) << d.dump(2);
    const json& title = d["described"][0];
    EXPECT_TRUE(!title["preview_error"].is_null() || !title["error"].is_null()) << title.dump(2);
  }
}

class HelperFault : public ::testing::TestWithParam<std::tuple<Mode, Fault>> {};

TEST_P(HelperFault, FailsTheInputAndLeavesNoFile) {
  const auto& [mode, fault] = GetParam();
  const std::string disc = Fixture("dvd-three");
  ScratchDir scratch, outDir;
  FakeHelper helper(scratch);
  const std::string out = outDir / "title.mkv";
  const std::string previews = outDir / "previews";
  const std::vector<std::string> args = mode.args(disc, out, previews);

  long at = -1;
  if (fault.strikes) {
    const std::string opening = helper.Requests(mode.opening(disc));
    at = RequestAfterOpening(opening, helper.Requests(args), fault.strikes);
    fs::remove_all(out);
    fs::remove_all(previews);
    if (at < 0) GTEST_SKIP() << mode.name << " makes no such request after opening the title";
  } else if (std::string(fault.name) == "never-ends" && !mode.readsToEnd) {
    GTEST_SKIP() << mode.name << " does not read the title to its end";
  }

  ScopedEnv faultEnv("VAZEZAV_FAKE_HELPER", fault.name);
  ScopedEnv atEnv("VAZEZAV_FAKE_HELPER_AT", std::to_string(at));
  const Completed run = Probe(args);
  EXPECT_EQ(1, run.exitCode) << run.out << run.err;
  if (mode.json) {
    const json d = VazezavTest::OnlyAnswer(run.out);
    ASSERT_TRUE(d.is_object()) << run.out;
    ExpectFailureReported(mode, d);
    if (std::string(fault.name) == "negative") {
      EXPECT_EQ(std::string::npos, run.out.find("\"duration_us\": -")) << "a length below 0 was printed";
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(outDir.Path()))
    if (!entry.is_directory()) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

INSTANTIATE_TEST_SUITE_P(Modes, HelperFault,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           std::string name =
                               std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// One title whose helper is lost (killed, or stuck past the deadline) fails alone:
// the titles described after it read through a new helper.
TEST(HelperFault, ALostHelperFailsOnlyItsOwnTitle) {
  const std::string disc = Fixture("dvd-three");
  for (const char* fault : {"die-reading", "stall-reading"}) {
    SCOPED_TRACE(fault);
    ScratchDir scratch, previews;
    FakeHelper helper(scratch);
    const std::vector<std::string> all = {"--json", "--dvd",         disc,           "--describe",
                                          "all",    "--preview-dir", previews.Path()};
    const long at =
        RequestAfterOpening(helper.Requests(OpenTitle(disc)), helper.Requests(all), 'R');  // in title 3's preview
    ASSERT_GE(at, 0);
    ScopedEnv faultEnv("VAZEZAV_FAKE_HELPER", fault);
    ScopedEnv atEnv("VAZEZAV_FAKE_HELPER_AT", std::to_string(at));
    ScopedEnv once("VAZEZAV_FAKE_HELPER_ONCE", scratch / "struck");
    const Completed run = Probe(all);
    EXPECT_EQ(1, run.exitCode) << run.err;
    const json d = VazezavTest::OnlyAnswer(run.out);
    ASSERT_EQ(3u, d["described"].size()) << d.dump(2);
    for (const json& title : d["described"]) {
      SCOPED_TRACE(title.dump());
      EXPECT_TRUE(title["error"].is_null());
      if (title["title"] == kTitle) {
        EXPECT_FALSE(title["preview_error"].is_null());
      } else {
        EXPECT_TRUE(title["preview_error"].is_null());
        EXPECT_TRUE(title["preview"].is_string());
      }
    }
  }
}

// --- damaged discs -----------------------------------------------------------------

// A copy of dvd-three whose title set's VOBU address map has `count` bytes from
// `offset` (past the map's start) set to `value`, in the information file and its
// backup alike; the disc's path.
std::string DamagedAddressMap(const ScratchDir& scratch, size_t offset, size_t count, char value) {
  const fs::path disc = fs::path(scratch.Path()) / "disc";
  fs::create_directories(disc);
  fs::copy(Fixture("dvd-three") + "/VIDEO_TS", disc / "VIDEO_TS");
  std::string ifo = VazezavTest::FileContents((disc / "VIDEO_TS" / "VTS_01_0.IFO").string());
  // The map's sector, big-endian, at 0xE4 of the title set's information file.
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(ifo.at(i))); };
  const size_t map = (byte(0xE4) << 24 | byte(0xE5) << 16 | byte(0xE6) << 8 | byte(0xE7)) * 2048;
  for (size_t i = 0; i < count; ++i) ifo.at(map + offset + i) = value;
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"})
    std::ofstream(disc / "VIDEO_TS" / name, std::ios::binary | std::ios::trunc) << ifo;
  return disc.string();
}

// Seven bytes of title 2's entries zeroed: the title opens, from what libavformat
// probed, and then not one packet can be read. That is a failure, not an empty title.
TEST(DamagedTitle, ThatReadsNothingFailsEveryMode) {
  ScratchDir scratch, out;
  const std::string title = TitleOf(DamagedAddressMap(scratch, 28, 7, '\0'), 2);
  const Completed packets = Probe({"--json", "--packets", title});
  EXPECT_EQ(1, packets.exitCode) << packets.out;
  const json d = VazezavTest::OnlyAnswer(packets.out);
  ASSERT_TRUE(d["packets"].contains("error")) << d.dump(2);
  EXPECT_EQ("Can't read DVD title (it ends before its first packet)", d["packets"]["error"]["description"]);
  EXPECT_EQ(0, d["packets"]["count"]);

  const Completed remux = Probe({"--remux", out / "title.mkv", title});
  EXPECT_EQ(1, remux.exitCode) << remux.out << remux.err;
  EXPECT_TRUE(out.Names().empty()) << *out.Names().begin();
}

// The map's first entry spoilt: title 1 (4 s) reads to 1.8 s and ends there. The
// packets say how far they got.
TEST(DamagedTitle, ReadFarShortOfItsLengthSaysHowFarItGot) {
  ScratchDir scratch;
  const std::string title = TitleOf(DamagedAddressMap(scratch, 4, 7, '\xff'), 1);
  const json d = VazezavTest::ProbeAnswer({"--packets", title}, 0);
  ASSERT_TRUE(d["packets"].contains("warning")) << d.dump(2);
  EXPECT_NE(std::string::npos, d["packets"]["warning"].get<std::string>().find("of its 4.000 s")) << d["packets"];
  // The remux writes what there is and says the same.
  ScratchDir out;
  const json remux = VazezavTest::ProbeAnswer({"--remux", out / "title.mkv", title}, 0);
  ASSERT_TRUE(remux.contains("warning")) << remux.dump(2);
  EXPECT_NE(std::string::npos, remux["warning"].get<std::string>().find("of its 4.000 s")) << remux;
  // The undamaged disc reads whole and says nothing of the kind.
  const json whole = VazezavTest::ProbeAnswer({"--packets", TitleOf(Fixture("dvd-three"), 1)}, 0);
  EXPECT_FALSE(whole["packets"].contains("warning")) << whole["packets"];
}

}  // namespace
