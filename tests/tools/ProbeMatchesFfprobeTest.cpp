// Every file fixture's packets as the probe lists them (--show-packets), held
// packet by packet against `ffprobe -show_packets` of the same file, with
// ffprobe's times moved onto the plug-in's time line (its start taken off).
// What still differs is a repair the plug-in makes on purpose, each listed
// below with its reason; anything else that differs fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProbeRun.h"

namespace {

using nlohmann::json;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;

// A difference the plug-in makes on purpose: in `field` ("pts", "dts", "time
// presence", "pos", "count") of stream `stream` (-1: any stream) of `file`.
struct Repair {
  // Compared byte for byte with the fixture's file name, so restart.vob and restart.VOB each need
  // their own rows.
  const char* file;
  int stream;
  // Must be spelled exactly as Differences spells it; a row with any other spelling excuses
  // nothing.
  const char* field;
  const char* reason;
};

const char* const kRecordingTimeLine =
    "a recorder's program stream whose clock restarts or jumps is put on one growing time line";

const char* const kJoinedTimeLine =
    "files joined end to end, whose clock falls back or leaps at the join, are put on one growing time line";

// A row excuses one field only. Moving a stream onto a new time line shifts both its times, so
// such files have a pts row and a dts row.
const Repair kRepairs[] = {
    {"joined_earlier.ts", -1, "pts", kJoinedTimeLine},
    {"joined_earlier.ts", -1, "dts", kJoinedTimeLine},
    {"joined_equal.ts", -1, "pts", kJoinedTimeLine},
    {"joined_equal.ts", -1, "dts", kJoinedTimeLine},
    {"joined_later.ts", -1, "pts", kJoinedTimeLine},
    {"joined_later.ts", -1, "dts", kJoinedTimeLine},
    {"joined.mpg", -1, "pts", kJoinedTimeLine},
    {"joined.mpg", -1, "dts", kJoinedTimeLine},
    {"restart.vob", -1, "pts", kRecordingTimeLine},
    {"restart.vob", -1, "dts", kRecordingTimeLine},
    {"restart.VOB", -1, "pts", kRecordingTimeLine},
    {"restart.VOB", -1, "dts", kRecordingTimeLine},
    {"restart_rates.vob", -1, "pts", kRecordingTimeLine},
    {"restart_rates.vob", -1, "dts", kRecordingTimeLine},
    {"restart_same.vob", -1, "pts", kRecordingTimeLine},
    {"restart_same.vob", -1, "dts", kRecordingTimeLine},
    {"long_pause.vob", -1, "pts", kRecordingTimeLine},
    {"long_pause.vob", -1, "dts", kRecordingTimeLine},
    {"long_restarts.vob", -1, "pts", kRecordingTimeLine},
    {"long_restarts.vob", -1, "dts", kRecordingTimeLine},
    {"jump_over.vob", -1, "pts", kRecordingTimeLine},
    {"jump_over.vob", -1, "dts", kRecordingTimeLine},
    {"asf_late.wmv", 2, "pts", "a stream that gave no packet while probing starts at the demuxer's preroll"},
    {"asf_late.wmv", 2, "dts", "a stream that gave no packet while probing starts at the demuxer's preroll"},
    {"cover.m4a", 1, "time presence", "an attached picture is handed out at the start, timed 0"},
    {"cover.mp3", 1, "time presence", "an attached picture is handed out at the start, timed 0"},
    {"raw.h264", 0, "time presence", "a raw stream's first packet is timed where the reading starts (0)"},
    {"late_audio.ts", 1, "time presence",
     "the audio starts after libavformat's probing window, so the file is probed further, which also times the "
     "frames that share a PES packet"},
    {"sub_utf16le.srt", 0, "pos", "UTF-16 subtitles are read from their UTF-8 copy, whose bytes lie elsewhere"},
};

// Inputs one side refuses, and why that is right.
const std::map<std::string, const char*> kRefusedByThePlugin = {
    {"hevc.mkv", "HEVC is not supported"},
    {"j2k.mxf", "libavformat finds no parameters for JPEG 2000 in MXF"},
    {"notracks.mp4", "an ISO file without tracks has nothing to describe"},
    {"zeros.mp3", "nothing but zeros is no media"},
    {"bom_sparse.bin", "a byte-order mark and zeros are no media"},
    {"big_utf16.srt", "a subtitle file over 64 MB is refused"},
};
// ffprobe reads every byte of a zero padding (a minute for 10 GB); a padded
// file's packets are those of the content it pads.
const std::map<std::string, const char*> kComparedWithContent = {
    {"padded.vob", "ps_b.vob"},
    {"padded.mpg", "ps_b.vob"},
};
// Inputs whose listing alone would take minutes: 5 GB of PCM is 300,000
// packets, and its first 20 s are silent_tail.wav's, which is compared.
const std::map<std::string, const char*> kNotListed = {
    {"rf64_5g.wav", "silent_tail.wav"},
};
// Consulted only once the plug-in has read the file: if ffprobe then gives no listing, the name
// must be here or the test fails.
const std::map<std::string, const char*> kUnreadByFfprobe = {
    {"sub_utf16be.srt", "libavformat reads no UTF-16BE subtitles; the plug-in reads them from a UTF-8 copy"},
};

// The common form both listings are brought into before they are compared. An empty optional means
// that side gave no value, which is not the same as 0.
struct Packet {
  int64_t size = 0;
  std::optional<int64_t> pos, pts, dts;  // microseconds for the times
  bool key = false;
};

// Takes ffprobe's decimal seconds, which it prints as a string, and gives microseconds counted
// from `start`. Rounding rather than truncating matters: 1.433367 less 1.4 may come out a hair
// under 0.033367 in a double, and truncation would then give 33366 instead of 33367.
std::optional<int64_t> Micros(const json& seconds, double start) {
  if (!seconds.is_string() || seconds == "N/A") return std::nullopt;
  return std::llround((std::stod(seconds.get<std::string>()) - start) * 1e6);
}

// Accepts a JSON integer or a string of digits, since ffprobe's JSON writes some numbers as
// strings. "N/A" and every other type become no value.
std::optional<int64_t> Number(const json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string() && value != "N/A") return std::stoll(value.get<std::string>());
  return std::nullopt;
}

struct Listing {
  // Keyed by stream index, packets in the order ffprobe listed them. A stream without packets has
  // no entry here, though it may have one in tickUs.
  std::map<int, std::vector<Packet>> streams;
  std::map<int, int64_t> tickUs;  // one tick of each stream's time base, rounded up
};

// Runs ffprobe once for format, streams and packets. Gives no value when it exits with an error,
// prints something that is not JSON, or lists no "packets" at all.
std::optional<Listing> Ffprobe(const std::string& file) {
  const Completed run = VazezavTest::Run(
      {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_packets", "-of", "json", file});
  if (run.exitCode != 0) return std::nullopt;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests for.
  const json probe = json::parse(run.out, nullptr, false);
  if (probe.is_discarded() || !probe.contains("packets")) return std::nullopt;
  // `probe` is const, so [] must not be used on a key that is absent. "format" and "streams" are
  // there because the command asks for them with -show_format and -show_streams.
  const json& format = probe["format"];
  // A file without a known start time has nothing taken off its times.
  const double start = format.contains("start_time") && format["start_time"] != "N/A"
                           ? std::stod(format["start_time"].get<std::string>())
                           : 0;
  Listing listing;
  for (const json& stream : probe["streams"]) {
    int num = 0, den = 0;
    // The default "0/0" fails the checks, so such a stream gets no tick. Otherwise the division
    // rounds up: 1/90000 gives (1000000 + 89999) / 90000 = 12 µs for a tick of 11.1 µs.
    if (std::sscanf(stream.value("time_base", "0/0").c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0)
      listing.tickUs[stream["index"].get<int>()] = (int64_t{1000000} * num + den - 1) / den;
  }
  for (const json& p : probe["packets"]) {
    Packet packet;
    packet.size = *Number(p["size"]);
    packet.pos = Number(p.value("pos", json("N/A")));
    packet.pts = Micros(p.value("pts_time", json("N/A")), start);
    packet.dts = Micros(p.value("dts_time", json("N/A")), start);
    packet.key = p.value("flags", "").find('K') != std::string::npos;
    listing.streams[p["stream_index"].get<int>()].push_back(packet);
  }
  return listing;
}

// For the probe's own JSON, where times and positions are plain integers. Unlike Number, it takes
// a string for no value.
std::optional<int64_t> OrNone(const json& value) {
  return value.is_number_integer() ? std::optional<int64_t>(value.get<int64_t>()) : std::nullopt;
}

// The differences of one stream, as field names.
std::set<std::string> Differences(const std::vector<Packet>& ours, const std::vector<Packet>& theirs, int64_t tickUs) {
  // A set, so a field is named once however many packets differ in it.
  std::set<std::string> found;
  // Lists of unequal length are still compared over their common part, index by index. A packet
  // missing in the middle therefore shifts all later pairs and can bring up other fields as well.
  if (ours.size() != theirs.size()) found.insert("count");
  // The container's start comes off in each stream's own ticks: a start that
  // falls between two ticks moves the stream's times by less than one.
  const int64_t tolerance = std::max<int64_t>(tickUs, 1);
  // The bound is inclusive: with a tick of 12 µs, 33367 and 33355 agree, while 33367 and 33354 do
  // not.
  auto near = [tolerance](int64_t a, int64_t b) { return std::llabs(a - b) <= tolerance; };
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    const Packet& a = ours[i];
    const Packet& b = theirs[i];
    if (a.size != b.size) found.insert("size");
    if (a.pos != b.pos) found.insert("pos");
    if (a.key != b.key) found.insert("key");
    // A time that only one side has is reported here alone; the two checks below need both values.
    if (a.pts.has_value() != b.pts.has_value() || a.dts.has_value() != b.dts.has_value()) found.insert("time presence");
    if (a.pts && b.pts && !near(*a.pts, *b.pts)) found.insert("pts");
    if (a.dts && b.dts && !near(*a.dts, *b.dts)) found.insert("dts");
  }
  return found;
}

bool Allowed(const std::string& file, int stream, const std::string& field) {
  for (const Repair& r : kRepairs)
    if (file == r.file && (r.stream < 0 || r.stream == stream) && field == r.field) return true;
  return false;
}

// Finds the folder through one known fixture and takes what lies directly in it, so a new file is
// tested without being registered. Folders and .iso images are left out.
std::vector<std::string> FileFixtures() {
  const std::filesystem::path dir = std::filesystem::path(Fixture("av.mp4")).parent_path();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".iso") continue;
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order; sorting keeps the order of the runs and their messages
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProbeMatchesFfprobe, EveryFileFixturePacketByPacketButForItsRepairs) {
  const std::vector<std::string> names = FileFixtures();
  // Without this, an empty folder would let the loop pass having compared nothing.
  ASSERT_GT(names.size(), 50u) << "the fixture folder is nearly empty: run scripts/make-fixtures";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (kNotListed.count(name)) continue;
    const std::string file = Fixture(name);
    const Completed run = Probe({"--json", "--show-packets", "-q", file});
    const json answer = VazezavTest::OnlyAnswer(run.out);
    ASSERT_TRUE(answer.is_object()) << run.out << run.err;
    // An answer without "ok" counts as a refusal.
    if (!answer.value("ok", false)) {
      EXPECT_TRUE(kRefusedByThePlugin.count(name)) << "refused: " << answer.dump();
      continue;
    }
    // The table holds both ways: an input that starts being read must be taken off it.
    EXPECT_FALSE(kRefusedByThePlugin.count(name)) << "listed as refused, but read";
    const auto content = kComparedWithContent.find(name);
    // For a padded file the plug-in reads the padded one and ffprobe the bare content, so
    // positions are compared too.
    const std::optional<Listing> theirs =
        Ffprobe(content != kComparedWithContent.end() ? Fixture(content->second) : file);
    if (!theirs) {
      EXPECT_TRUE(kUnreadByFfprobe.count(name)) << "ffprobe could not read it";
      continue;
    }
    // A listing that broke off would be short. The message is evaluated only on failure, when the
    // key exists.
    EXPECT_FALSE(answer.contains("packet_list_error")) << answer["packet_list_error"].dump();
    std::map<int, std::vector<Packet>> ours;
    for (const json& p : answer["packet_list"]) {
      Packet packet;
      packet.size = p["size"].get<int64_t>();
      packet.pos = OrNone(p["pos"]);
      packet.pts = OrNone(p["pts_us"]);
      packet.dts = OrNone(p["dts_us"]);
      packet.key = p["key"].get<bool>();
      ours[p["stream_index"].get<int>()].push_back(packet);
    }
    // The union of both sides' indices, so that a stream only one side lists is compared with an
    // empty list and shows up as "count".
    std::set<int> streams;
    for (const auto& [index, packets] : ours) streams.insert(index);
    for (const auto& [index, packets] : theirs->streams) streams.insert(index);
    for (int stream : streams) {
      // A stream whose tick is unknown is held to 1 µs.
      const auto tick = theirs->tickUs.find(stream);
      for (const std::string& field :
           Differences(ours[stream], theirs->streams.count(stream) ? theirs->streams.at(stream) : std::vector<Packet>{},
                       tick != theirs->tickUs.end() ? tick->second : 1))
        EXPECT_TRUE(Allowed(name, stream, field)) << "stream " << stream << " differs in " << field;
    }
  }
}

}  // namespace
