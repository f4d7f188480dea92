// vazezav-probe --show-packets: the command line of the listing, parsed in
// process, and the listing itself on real media, held against what --packets
// and --seek say of the same input, read to its end, cut by a stream selection
// or an interval, and broken off by a navigation helper that dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Options.h"
#include "ProbeRun.h"
#include "ScopedEnv.h"
#include "ScratchDir.h"

namespace {

using nlohmann::json;
using VazezavProbe::ReadInterval;
using VazezavProbe::StreamSelection;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using VazezavTest::ProbeAnswer;
using Kind = StreamSelection::Kind;

// --- the command line -------------------------------------------------------------

struct OptionCase {
  std::vector<std::string> args;  // an input is put after them
  const char* error;              // a part of the usage error's message; null: accepted
  std::optional<StreamSelection> selection = std::nullopt;
  std::optional<ReadInterval> interval = std::nullopt;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << " ";
}

std::optional<StreamSelection> Select(Kind kind, std::optional<int> number) { return StreamSelection{kind, number}; }

constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

std::optional<ReadInterval> Interval(int64_t startUs, int64_t endUs, bool endFromFirstPacket = false) {
  ReadInterval interval;
  if (startUs != kNone) interval.startUs = startUs;
  if (endUs != kNone) interval.endUs = endUs;
  interval.endFromFirstPacket = endFromFirstPacket;
  return interval;
}

const std::string kShow = "--show-packets";

const OptionCase kOptionCases[] = {
    // Streams picked as ffprobe picks them.
    {{kShow, "--select-streams", "1"}, nullptr, Select(Kind::kIndex, 1)},
    {{kShow, "--select-streams", "0"}, nullptr, Select(Kind::kIndex, 0)},
    {{kShow, "--select-streams", "v"}, nullptr, Select(Kind::kVideo, std::nullopt)},
    {{kShow, "--select-streams", "a:0"}, nullptr, Select(Kind::kAudio, 0)},
    {{kShow, "--select-streams=s:12"}, nullptr, Select(Kind::kSubtitle, 12)},
    {{kShow, "--select-streams", "x"}, "--select-streams wants a stream index"},
    {{kShow, "--select-streams", "V"}, "not 'V'"},
    {{kShow, "--select-streams", "v:"}, "not 'v:'"},
    {{kShow, "--select-streams", "v:-1"}, "not 'v:-1'"},
    {{kShow, "--select-streams", "v0"}, "not 'v0'"},
    {{kShow, "--select-streams", "v:1:2"}, "not 'v:1:2'"},
    {{kShow, "--select-streams", "-1"}, "not '-1'"},
    {{kShow, "--select-streams", " 1"}, "not ' 1'"},
    {{kShow, "--select-streams", "99999999999"}, "not '99999999999'"},
    {{kShow, "--select-streams="}, "not ''"},
    // Intervals: seconds or a clock's time, either side open, END relative.
    {{kShow, "--read-interval", "1.5%3"}, nullptr, std::nullopt, Interval(1500000, 3000000)},
    {{kShow, "--read-interval", "%2"}, nullptr, std::nullopt, Interval(kNone, 2000000)},
    {{kShow, "--read-interval", "1%"}, nullptr, std::nullopt, Interval(1000000, kNone)},
    {{kShow, "--read-interval", "%"}, nullptr, std::nullopt, Interval(kNone, kNone)},
    {{kShow, "--read-interval", "7"}, nullptr, std::nullopt, Interval(7000000, kNone)},
    {{kShow, "--read-interval", "01:02%1:02:03.25"}, nullptr, std::nullopt, Interval(62000000, 3723250000)},
    {{kShow, "--read-interval", "1:30.1234567%"}, nullptr, std::nullopt, Interval(90123456, kNone)},
    {{kShow, "--read-interval", "10%+5"}, nullptr, std::nullopt, Interval(10000000, 15000000)},
    {{kShow, "--read-interval", "%+0:05"}, nullptr, std::nullopt, Interval(kNone, 5000000, true)},
    {{kShow, "--read-interval", "2%2"}, nullptr, std::nullopt, Interval(2000000, 2000000)},
    {{kShow, "--read-interval", "24:00:00%"}, nullptr, std::nullopt, Interval(86400000000, kNone)},
    {{kShow, "--read-interval", "2%1"}, "END is before START in '2%1'"},
    {{kShow, "--read-interval", "1:00%0:59.5"}, "END is before START"},
    {{kShow, "--read-interval", "1:60%"}, "wants START%END"},
    {{kShow, "--read-interval", "60:00%"}, "wants START%END"},
    {{kShow, "--read-interval", "1:2:3:4%"}, "wants START%END"},
    {{kShow, "--read-interval", "1.5.2%"}, "wants START%END"},
    {{kShow, "--read-interval", ".5%"}, "wants START%END"},
    {{kShow, "--read-interval", "1e3%"}, "wants START%END"},
    {{kShow, "--read-interval", "-1%2"}, "wants START%END"},
    {{kShow, "--read-interval", "soon%"}, "wants START%END"},
    {{kShow, "--read-interval", "1%2%3"}, "wants START%END"},
    {{kShow, "--read-interval", "1%+"}, "wants START%END"},
    {{kShow, "--read-interval", "+1%2"}, "only END may be +DURATION"},
    {{kShow, "--read-interval", "1%2,3%4"}, "one interval, not a list"},
    {{kShow, "--read-interval", "86401%"}, "times from 0 to 86400 s"},
    {{kShow, "--read-interval", "%25:00:00"}, "times from 0 to 86400 s"},
    {{kShow, "--read-interval="}, "--read-interval wants START%END"},
    // What the listing's options need, and what they are refused with.
    {{"--select-streams", "1"}, "need --show-packets"},
    {{"--read-interval", "1%2"}, "need --show-packets"},
    {{"--packets", "--seek", "1", kShow, "--read-interval", "1%2"}, nullptr, std::nullopt, Interval(1000000, 2000000)},
};

class ProbePacketListOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ProbePacketListOptions, ParseIntoTheListingOrSayWhatIsWrong) {
  const OptionCase& c = GetParam();
  std::vector<std::string> words = {"vazezav-probe"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  words.push_back("in.mp4");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  try {
    const VazezavProbe::Options options = VazezavProbe::ParseOptions(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(c.error, nullptr) << "accepted, though it should say: " << c.error;
    EXPECT_TRUE(options.showPackets);
    ASSERT_EQ(options.selectStreams.has_value(), c.selection.has_value());
    if (c.selection) {
      EXPECT_EQ(options.selectStreams->kind, c.selection->kind);
      EXPECT_EQ(options.selectStreams->number, c.selection->number);
    }
    ASSERT_EQ(options.readInterval.has_value(), c.interval.has_value());
    if (c.interval) {
      EXPECT_EQ(options.readInterval->startUs, c.interval->startUs);
      EXPECT_EQ(options.readInterval->endUs, c.interval->endUs);
      EXPECT_EQ(options.readInterval->endFromFirstPacket, c.interval->endFromFirstPacket);
    }
  } catch (const VazezavProbe::UsageError& e) {
    ASSERT_NE(c.error, nullptr) << "refused: " << e.message;
    EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProbePacketListOptions, testing::ValuesIn(kOptionCases));

TEST(ProbePacketListOptions, AreForFilesNotForADisc) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--show-packets"},
                                             {"--show-packets", "--select-streams", "v"},
                                             {"--show-packets", "--read-interval", "1%"}}) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> args2 = {"--dvd", Fixture("dvd-three")};
    args2.insert(args2.end(), args.begin(), args.end());
    const Completed run = Probe(args2);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.err.find("are for files, not --dvd"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// --- the listing ------------------------------------------------------------------

json PacketList(const std::vector<std::string>& args) {
  const json d = ProbeAnswer(args, 0);
  EXPECT_TRUE(d.contains("packet_list") && d["packet_list"].is_array()) << d.dump(2);
  EXPECT_FALSE(d.contains("packet_list_error")) << d["packet_list_error"];
  return d.value("packet_list", json::array());
}

// A packet's place on the time line, as the interval's end is held against: pts, else dts.
std::optional<int64_t> TimeOf(const json& packet) {
  for (const char* key : {"pts_us", "dts_us"})
    if (packet[key].is_number()) return packet[key].get<int64_t>();
  return std::nullopt;
}

json Without(json answer, const char* key) {
  answer.erase(key);
  return answer;
}

// What --packets says of each stream, worked out from a listing of every packet.
json StreamsOf(const json& list, size_t described) {
  std::map<int, json> streams;
  const auto stream = [&streams](int index) -> json& {
    json& s = streams[index];
    if (s.is_null())
      s = {{"index", index}, {"count", 0}, {"first_pts_us", nullptr}, {"last_pts_us", nullptr}, {"keyframes", 0}};
    return s;
  };
  for (size_t i = 0; i < described; ++i) stream(static_cast<int>(i));
  for (const json& p : list) {
    json& s = stream(p["stream_index"].get<int>());
    s["count"] = s["count"].get<int64_t>() + 1;
    if (p["key"] == true) s["keyframes"] = s["keyframes"].get<int64_t>() + 1;
    if (p["pts_us"].is_number()) {
      if (s["first_pts_us"].is_null()) s["first_pts_us"] = p["pts_us"];
      s["last_pts_us"] = p["pts_us"];
    }
  }
  json out = json::array();
  for (auto& [index, s] : streams) out.push_back(s);
  return out;
}

struct ListedInput {
  const char* name;
  // A seek after the whole input was read lands where one on a fresh parser
  // does. A DVD title's lands a few sectors apart, with other audio packets.
  bool seeksAlikeAfterTheEnd;
};

const ListedInput kListedInputs[] = {{"av.ts", true}, {"av.mp4", true}, {"dvd-three title 1", false}};

std::string InputPath(const std::string& name) {
  if (name == "dvd-three title 1") return "dvd://" + Fixture("dvd-three") + ":title=1";
  return Fixture(name);
}

class ProbePacketList : public testing::TestWithParam<ListedInput> {};

// The listing read alone holds what --packets counts; listing beside --packets
// and --seek changes neither of them, and lists the same packets.
TEST_P(ProbePacketList, AgreesWithThePacketCountsAndLeavesThemAndTheSeekAsTheyAre) {
  const std::string input = InputPath(GetParam().name);
  const json summary = ProbeAnswer({"--packets", "--seek", "1", input}, 0);
  ASSERT_TRUE(summary.contains("packets")) << summary.dump(2);
  const json list = PacketList({"--show-packets", input});
  ASSERT_FALSE(list.empty());

  EXPECT_EQ(list.size(), summary["packets"]["count"]);
  EXPECT_EQ(StreamsOf(list, summary["streams"].size()), summary["packets"]["streams"]);
  for (const json& p : list) {
    SCOPED_TRACE(p.dump());
    EXPECT_GT(p["size"].get<int>(), 0);
    EXPECT_TRUE(p["pos"].is_null() || p["pos"].get<int64_t>() >= 0);
    EXPECT_TRUE(p["duration_us"].is_null() || p["duration_us"].get<int64_t>() >= 0);
  }

  std::vector<std::vector<std::string>> intervals = {{}};
  if (GetParam().seeksAlikeAfterTheEnd) intervals.push_back({"--read-interval", "1%"});
  for (const std::vector<std::string>& interval : intervals) {
    SCOPED_TRACE(interval.empty() ? "from the start" : "from 1 s");
    std::vector<std::string> args = {"--packets", "--seek", "1", "--show-packets"};
    args.insert(args.end(), interval.begin(), interval.end());
    args.push_back(input);
    const json both = ProbeAnswer(args, 0);
    EXPECT_EQ(Without(both, "packet_list"), summary);
    std::vector<std::string> alone = {"--show-packets"};
    alone.insert(alone.end(), interval.begin(), interval.end());
    alone.push_back(input);
    EXPECT_EQ(both["packet_list"], PacketList(alone));
  }
}

// The text form: the description as without the listing, then one line a packet.
TEST_P(ProbePacketList, TextListsEachPacketAfterTheDescription) {
  const std::string input = InputPath(GetParam().name);
  const Completed plain = Probe({input});
  const Completed listed = Probe({"--show-packets", input});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  ASSERT_EQ(listed.out.compare(0, plain.out.size(), plain.out), 0) << listed.out;
  const std::vector<std::string> lines = VazezavTest::SplitLines(listed.out.substr(plain.out.size()));
  const json list = PacketList({"--show-packets", input});
  ASSERT_EQ(lines.size(), list.size());
  const auto field = [](const json& value) { return value.is_null() ? std::string("N/A") : value.dump(); };
  for (size_t i = 0; i < lines.size(); ++i) {
    const json& p = list[i];
    EXPECT_EQ(lines[i], "packet stream=" + p["stream_index"].dump() + " key=" + (p["key"] == true ? "1" : "0") +
                            " pts_us=" + field(p["pts_us"]) + " dts_us=" + field(p["dts_us"]) + " duration_us=" +
                            field(p["duration_us"]) + " pos=" + field(p["pos"]) + " size=" + p["size"].dump());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProbePacketList, testing::ValuesIn(kListedInputs),
                         [](const testing::TestParamInfo<ListedInput>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// --- --select-streams -------------------------------------------------------------

struct SelectionCase {
  const char* file;
  const char* selection;
  std::set<int> streams;  // the indices whose packets are listed
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.file << " " << c.selection; }

// two_programs.ts: video, audio, video, audio; dvdsub.mpg: a plain stream, then
// video, audio, subtitle. The n-th stream of a kind is not the n-th stream.
const SelectionCase kSelections[] = {
    {"two_programs.ts", "2", {2}},   {"two_programs.ts", "v", {0, 2}}, {"two_programs.ts", "a", {1, 3}},
    {"two_programs.ts", "v:1", {2}}, {"two_programs.ts", "a:0", {1}},  {"two_programs.ts", "a:1", {3}},
    {"two_programs.ts", "v:2", {}},  {"two_programs.ts", "s", {}},     {"two_programs.ts", "7", {}},
    {"dvdsub.mpg", "v:0", {1}},      {"dvdsub.mpg", "a", {2}},         {"dvdsub.mpg", "s", {3}},
    {"dvdsub.mpg", "s:0", {3}},      {"dvdsub.mpg", "3", {3}},
};

class ProbePacketSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(ProbePacketSelection, ListsThePacketsOfTheChosenStreamsAlone) {
  const SelectionCase& c = GetParam();
  const std::string path = Fixture(c.file);
  json expected = json::array();
  for (const json& p : PacketList({"--show-packets", path}))
    if (c.streams.count(p["stream_index"].get<int>())) expected.push_back(p);
  if (!c.streams.empty()) {
    ASSERT_FALSE(expected.empty()) << "the fixture has no packets of these streams";
  }
  EXPECT_EQ(PacketList({"--show-packets", "--select-streams", c.selection, path}), expected);
}

INSTANTIATE_TEST_SUITE_P(Selections, ProbePacketSelection, testing::ValuesIn(kSelections));

// --- --read-interval --------------------------------------------------------------

struct IntervalCase {
  const char* file;
  const char* interval;
  const char* start;  // what --seek is given for the same START; null: no START
  int64_t endUs;      // kNone: to the end
  bool endFromFirstPacket;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.file << " " << c.interval; }

// av.mp4 has key frames at 0 s and 1 s and an audio packet before 0; av.ts
// starts at 21 ms and its seeks land where there is no key frame.
const IntervalCase kIntervals[] = {
    {"av.mp4", "1%1.2", "1", 1200000, false},   {"av.mp4", "0:01%", "1", kNone, false},
    {"av.mp4", "%0.5", nullptr, 500000, false}, {"av.mp4", "%+0.5", nullptr, 500000, true},
    {"av.mp4", "1%+0.2", "1", 1200000, false},  {"av.ts", "0.5%+0.3", "0.5", 800000, false},
    {"av.ts", "1%1.5", "1", 1500000, false},    {"av.ts", "%+0.5", nullptr, 500000, true},
    {"av.ts", "%", nullptr, kNone, false},
};

class ProbePacketInterval : public testing::TestWithParam<IntervalCase> {};

// The listing of an interval is a piece of the whole input's: from where a seek
// to START lands (the start without one) to the last packet before the first
// packet, of any stream, past END.
TEST_P(ProbePacketInterval, ListsFromWhereTheSeekLandsToTheFirstPacketPastTheEnd) {
  const IntervalCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const json whole = PacketList({"--show-packets", path});
  ASSERT_FALSE(whole.empty());
  const json got = PacketList({"--show-packets", "--read-interval", c.interval, path});
  ASSERT_FALSE(got.empty());

  size_t first = 0;
  if (c.start) {
    const json seek = ProbeAnswer({"--seek", c.start, path}, 0)["seek"];
    ASSERT_TRUE(seek["first_pts_us"].is_number()) << seek;
    const int main = seek["stream"];
    const auto landing = std::find_if(got.begin(), got.end(), [&](const json& p) { return p["stream_index"] == main; });
    ASSERT_NE(landing, got.end()) << got.dump();
    EXPECT_EQ((*landing)["pts_us"], seek["first_pts_us"]) << "the listing starts elsewhere than --seek " << c.start;
    first = std::find(whole.begin(), whole.end(), got.front()) - whole.begin();
    ASSERT_LT(first, whole.size()) << got.front() << " is in no listing of the whole input";
  }
  int64_t end = c.endUs;
  if (c.endFromFirstPacket) {
    const auto timed = std::find_if(whole.begin(), whole.end(), [](const json& p) { return TimeOf(p).has_value(); });
    ASSERT_NE(timed, whole.end());
    end += *TimeOf(*timed);
  }
  size_t last = first;
  while (last < whole.size() && (end == kNone || !TimeOf(whole[last]) || *TimeOf(whole[last]) <= end)) ++last;
  if (end != kNone) {
    ASSERT_LT(last, whole.size()) << "the case's END is past the input's end";
  }
  EXPECT_EQ(got, json(std::vector<json>(whole.begin() + first, whole.begin() + last)));
}

INSTANTIATE_TEST_SUITE_P(Intervals, ProbePacketInterval, testing::ValuesIn(kIntervals));

// With --select-streams the chosen streams alone end the interval, as in ffprobe: in
// a program stream a picture is complete only after audio muxed beside it that may
// lie past the end already.
struct SelectedIntervalCase {
  const char* name;
  std::string (*input)();
  const char* start;
  int64_t endUs;
  const char* selection;
  int stream;  // the one stream the selection chooses
};

void PrintTo(const SelectedIntervalCase& c, std::ostream* os) { *os << c.name; }

const SelectedIntervalCase kSelectedIntervals[] = {
    {"Mp4Audio", [] { return Fixture("av.mp4"); }, "1", 1500000, "a", 1},
    // The key frame at 3 s, the first of the title's second program chain, is 26 KB.
    {"DvdTitleVideo", [] { return "dvd://" + Fixture("dvd-chains") + ":title=1"; }, "3", 3050000, "v", 0},
};

class ProbePacketSelectedInterval : public testing::TestWithParam<SelectedIntervalCase> {};

TEST_P(ProbePacketSelectedInterval, ListsTheChosenStreamsUpToTheFirstOfThemPastTheEnd) {
  const SelectedIntervalCase& c = GetParam();
  const std::string input = c.input();
  const std::string end = std::to_string(c.endUs / 1e6);
  // Everything from where the seek lands, of the chosen stream, to its first packet past END.
  json expected = json::array();
  for (const json& p : PacketList({"--show-packets", "--read-interval", std::string(c.start) + "%", input})) {
    if (p["stream_index"] != c.stream) continue;
    if (TimeOf(p) && *TimeOf(p) > c.endUs) break;
    expected.push_back(p);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected.front()["key"], true);
  EXPECT_EQ(PacketList({"--show-packets", "--read-interval", std::string(c.start) + "%" + end, "--select-streams",
                        c.selection, input}),
            expected);
}

INSTANTIATE_TEST_SUITE_P(Intervals, ProbePacketSelectedInterval, testing::ValuesIn(kSelectedIntervals),
                         [](const testing::TestParamInfo<SelectedIntervalCase>& info) {
                           return std::string(info.param.name);
                         });

// --- a read that fails --------------------------------------------------------------

// The navigation helper that dies at one read (tests/dvd/FakeHelper.cpp), in
// front of the real one on a real disc, for the probes started meanwhile.
class DyingHelper {
 public:
  explicit DyingHelper(const vztest::ScratchDir& scratch)
      : helper_("VAZEZAV_DVDNAV_HELPER", VAZEZAV_FAKE_HELPER_PATH),
        real_("VAZEZAV_FAKE_HELPER_REAL", VAZEZAV_REAL_HELPER_PATH),
        log_(scratch / "requests"),
        logEnv_("VAZEZAV_FAKE_HELPER_LOG", log_),
        deadline_("VAZEZAV_DVDNAV_DEADLINE", "1") {}

  // The requests of a run that passes everything, one letter each (R a read).
  std::string Requests(const std::vector<std::string>& args) {
    std::remove(log_.c_str());
    vztest::ScopedEnv pass("VAZEZAV_FAKE_HELPER", "pass");
    const Completed run = Probe(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The run with the helper dying at request `at`.
  Completed DyingAt(long at, const std::vector<std::string>& args) {
    vztest::ScopedEnv fault("VAZEZAV_FAKE_HELPER", "die-reading");
    vztest::ScopedEnv where("VAZEZAV_FAKE_HELPER_AT", std::to_string(at));
    return Probe(args);
  }

 private:
  vztest::ScopedEnv helper_, real_;
  std::string log_;
  vztest::ScopedEnv logEnv_, deadline_;
};

// The listing keeps what was read before the failure, says why it stopped, and
// the probe fails; alone on its pass and on the pass of --packets alike.
TEST(ProbePacketListFailure, KeepsThePacketsReadBeforeAReadFailsAndFailsTheInput) {
  const std::string title = "dvd://" + Fixture("dvd-three") + ":title=3";
  vztest::ScratchDir scratch;
  DyingHelper helper(scratch);
  const std::string opening = helper.Requests({"--json", title});
  const std::string reading = helper.Requests({"--json", "--show-packets", title});
  ASSERT_EQ(reading.compare(0, opening.size(), opening), 0) << opening << " does not begin " << reading;
  // A read half way through what the listing reads after the title's opening.
  long at = static_cast<long>(opening.size() + (reading.size() - opening.size()) / 2);
  while (at < static_cast<long>(reading.size()) && reading[at] != 'R') ++at;
  ASSERT_LT(at, static_cast<long>(reading.size())) << reading;
  const json whole = PacketList({"--show-packets", title});

  for (const bool withCounts : {false, true}) {
    SCOPED_TRACE(withCounts ? "beside --packets" : "alone");
    std::vector<std::string> args = {"--json", "--show-packets", title};
    if (withCounts) args.insert(args.begin(), "--packets");
    const Completed run = helper.DyingAt(at, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json d = VazezavTest::OnlyAnswer(run.out);
    ASSERT_TRUE(d.is_object()) << run.out;
    EXPECT_EQ(d["ok"], true) << d.dump(2);
    ASSERT_TRUE(d["packet_list_error"].is_object()) << d.dump(2);
    EXPECT_FALSE(d["packet_list_error"]["description"].get<std::string>().empty());
    const json& list = d["packet_list"];
    ASSERT_GT(list.size(), 1u);
    ASSERT_LT(list.size(), whole.size());
    // The last packet may be one libavformat cut short when its input broke off.
    EXPECT_EQ(json(std::vector<json>(list.begin(), list.end() - 1)),
              json(std::vector<json>(whole.begin(), whole.begin() + static_cast<long>(list.size()) - 1)));
    if (withCounts) {
      EXPECT_EQ(d["packets"]["error"], d["packet_list_error"]);
      EXPECT_EQ(d["packets"]["count"], list.size());
    }
  }

  const Completed text = helper.DyingAt(at, {"--show-packets", title});
  EXPECT_EQ(text.exitCode, 1) << text.err;
  const std::vector<std::string> lines = VazezavTest::SplitLines(text.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("packet list: read failed: ", 0), 0u) << text.out;
  EXPECT_EQ(lines[lines.size() - 2].rfind("packet stream=", 0), 0u) << text.out;
}

// A listing from START needs the seek there: one the input refuses leaves no listing to give.
TEST(ProbePacketListFailure, ASeekTheInputRefusesFailsTheListing) {
  const json d = ProbeAnswer({"--show-packets", "--read-interval", "1%", Fixture("image.png")}, 1);
  EXPECT_EQ(d["ok"], true) << d.dump(2);
  EXPECT_TRUE(d["packet_list"].empty()) << d["packet_list"];
  ASSERT_TRUE(d["packet_list_error"].is_object()) << d.dump(2);
  EXPECT_FALSE(d["packet_list_error"]["description"].get<std::string>().empty());
}

}  // namespace
