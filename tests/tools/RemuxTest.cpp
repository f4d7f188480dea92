// vazezav-probe --remux run as a user runs it: the Matroska files it writes,
// read back with ffprobe and ffmpeg, against the packets the plug-in hands out
// when this test loads it itself. Also the two rules the remux decides alone:
// how packet times are placed and how languages are named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "FormatReport.h"
#include "PluginLoader.h"
#include "ProbeRun.h"
#include "Proc/DVDReader.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "ScratchDir.h"
#include "Subprocess.h"
#include "remux/RemuxLanguage.h"
#include "remux/RemuxTimes.h"

namespace {

using nlohmann::json;
using Talvek::Conf::IFormatCodec;
using VazezavTest::Completed;
using VazezavTest::Fixture;
using VazezavTest::Probe;
using vztest::ScratchDir;

namespace fs = std::filesystem;

std::string DvdTitle(const std::string& disc, int title) {
  return Talvek::Proc::IDVDReader::DVD_PATH_PREFIX + Fixture(disc) + Talvek::Proc::IDVDReader::DVD_TITLE_PREFIX +
         std::to_string(title);
}

// --- what the plug-in hands out, read here through the plug-in itself -----------

struct ParserStream {
  IFormatCodec::Kind kind = IFormatCodec::Kind::Plain;
  std::string language;
  std::vector<int64_t> pts;  // per packet in read order, microseconds; AV_NOPTS_VALUE when unset
};

std::vector<ParserStream> ReadThroughPlugin(const std::string& input) {
  static VazezavProbe::RecordingRegistry registry;
  static const bool loaded = (VazezavProbe::LoadPlugin(VAZEZAV_PLUGIN_PATH, registry), true);
  (void)loaded;
  const boost::intrusive_ptr<Talvek::Proc::IParser> parser =
      registry.ParserFactory()(Talvek::FileDataInput::Create(input));
  std::vector<ParserStream> streams(parser->GetStreamCount());
  for (unsigned i = 0; i < streams.size(); ++i) {
    const auto format = parser->GetStreamFormat(i);
    streams[i].kind = format->GetKind();
    streams[i].language = format->GetLanguage();
  }
  while (const auto packet = parser->ReadPacket()) {
    streams.at(static_cast<size_t>(packet->GetStreamIndex())).pts.push_back(packet->GetPTS());
  }
  return streams;
}

// --- what the file holds, read back with ffprobe -----------------------------------

struct FileStream {
  std::string kind, language;    // codec_type; the language tag, "" for none or "und"
  std::vector<double> pts, dts;  // seconds, per packet in file order; NAN when ffprobe shows none
};

struct FileContents {
  std::string title;
  double duration = NAN;
  std::vector<FileStream> streams;
};

double Seconds(const json& packet, const char* key) {
  return packet.contains(key) ? std::stod(packet[key].get<std::string>()) : NAN;
}

FileContents ReadBack(const std::string& path) {
  const Completed run = VazezavTest::Run(
      {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_packets", "-of", "json", path});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  FileContents file;
  json probe;
  try {
    probe = json::parse(run.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "ffprobe gave no JSON: " << e.what() << "\n" << run.err;
    return file;
  }
  const json& format = probe["format"];
  file.duration = std::stod(format.value("duration", std::string("nan")));
  if (format.contains("tags")) file.title = format["tags"].value("title", "");
  for (const json& stream : probe["streams"]) {
    FileStream s;
    s.kind = stream.value("codec_type", "");
    if (stream.contains("tags")) s.language = stream["tags"].value("language", "");
    if (s.language == "und") s.language.clear();
    file.streams.push_back(s);
  }
  for (const json& packet : probe["packets"]) {
    FileStream& s = file.streams.at(packet["stream_index"].get<size_t>());
    s.pts.push_back(Seconds(packet, "pts_time"));
    s.dts.push_back(Seconds(packet, "dts_time"));
  }
  return file;
}

json RemuxJson(const std::vector<std::string>& args, int expectedExit, Completed* run = nullptr) {
  std::vector<std::string> all = {"--json"};
  all.insert(all.end(), args.begin(), args.end());
  const Completed done = Probe(all);
  if (run) *run = done;
  EXPECT_EQ(done.exitCode, expectedExit) << "stderr:\n" << done.err << "stdout:\n" << done.out;
  const json answer = VazezavTest::OnlyAnswer(done.out);
  if (!answer.is_object()) ADD_FAILURE() << "stderr:\n" << done.err;
  return answer.is_object() ? answer : json::object();
}

// --- the remux of media authored the ways real sources are ---------------------------

struct RemuxCase {
  const char* name;
  std::string (*input)();
  std::vector<std::string> streams;  // "kind:language" of the file's streams, in order
  double seconds;                    // what the file holds
  // When not 0: the video's pictures show this many seconds apart, each at a time of its own.
  double pictureStep = 0;
};

void PrintTo(const RemuxCase& c, std::ostream* os) { *os << c.name; }

// A clock going on past each packet's time by this much is a time line out of step.
constexpr double kTimeTolerance = 0.1;
constexpr double kDurationTolerance = 0.5;

const RemuxCase kRemuxCases[] = {
    // Two recordings in one program stream: the clock falls back in the middle.
    {"RestartingRecording", [] { return Fixture("restart.vob"); }, {"video:", "audio:"}, 7.0},
    {"DvdTitleWithTwoLanguagesAndASubpicture",
     [] { return DvdTitle("dvd-three", 1); },
     {"video:", "audio:eng", "audio:ger", "subtitle:eng"},
     4.0},
    {"DvdTitleWithLateAndUnannouncedSubpictures",
     [] { return DvdTitle("dvd-late", 1); },
     {"video:", "audio:eng", "subtitle:eng", "subtitle:"},
     10.0},
    // DTS stream 0 and AC-3 streams 0 and 1 are the disc's logical streams 0, 1 and 2.
    {"DvdTitleWithDtsAndTwoAc3Streams",
     [] { return DvdTitle("dvd-mixed-audio", 2); },
     {"video:", "audio:eng", "audio:fre", "audio:ger"},
     3.0},
    // Its only stream, AC-3 stream 0, is the logical stream 1.
    {"DvdTitleWhoseOnlyAc3StreamIsTheSecondLogical",
     [] { return DvdTitle("dvd-mixed-audio", 3); },
     {"video:", "audio:fre"},
     3.0},
    // Most P-frames come with a decoding time alone, and show after the B-frames decoded after them.
    {"DvdTitleOfSmallReorderedPictures",
     [] { return DvdTitle("dvd-bframes", 1); },
     {"video:", "audio:eng"},
     6.0,
     0.040},
    {"DvdTitleOfNtscFilm", [] { return DvdTitle("dvd-film", 1); }, {"video:", "audio:eng"}, 4.0},
    {"Mp4WithStartOffset", [] { return Fixture("offset10.mp4"); }, {"video:", "audio:"}, 4.0},
    {"MatroskaWithSubtitles", [] { return Fixture("sub.mkv"); }, {"video:", "audio:eng", "subtitle:ger"}, 2.0},
};

class RemuxOf : public testing::TestWithParam<RemuxCase> {};

TEST_P(RemuxOf, WritesAFileThatPlaysOnTheParsersTimeLine) {
  const RemuxCase& c = GetParam();
  const std::string input = c.input();
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  Completed run;
  const json record = RemuxJson({"--remux", out, input}, 0, &run);
  // Navigation streams go unmentioned; nothing else here is left out.
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(record.value("ok", false)) << record.dump(2);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"out.mkv"});

  const FileContents file = ReadBack(out);
  const double reported = record["duration_us"].get<double>() / 1e6;
  EXPECT_NEAR(file.duration, reported, kDurationTolerance);
  EXPECT_NEAR(file.duration, c.seconds, kDurationTolerance);

  std::vector<std::string> kinds;
  for (const FileStream& s : file.streams) kinds.push_back(s.kind + ":" + s.language);
  EXPECT_EQ(kinds, c.streams);

  const Completed decode = VazezavTest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.out + decode.err, "") << "ffmpeg found errors decoding the file";

  // The file's streams are the parser's, navigation data left out, in order.
  std::vector<ParserStream> parser;
  std::vector<std::string> parserKinds;
  for (ParserStream& s : ReadThroughPlugin(input)) {
    if (s.kind == IFormatCodec::Kind::Plain) continue;
    parserKinds.push_back(std::string(VazezavProbe::KindName(s.kind)) + ":" +
                          VazezavProbe::MatroskaLanguage(s.language));
    parser.push_back(std::move(s));
  }
  EXPECT_EQ(parserKinds, c.streams);
  ASSERT_EQ(file.streams.size(), parser.size());

  for (size_t i = 0; i < parser.size(); ++i) {
    SCOPED_TRACE("output stream " + std::to_string(i) + " (" + file.streams[i].kind + ")");
    const FileStream& written = file.streams[i];
    const std::vector<int64_t>& handedOut = parser[i].pts;
    ASSERT_EQ(written.pts.size(), handedOut.size()) << "packets written against packets the parser handed out";

    double previous = -INFINITY;
    for (size_t p = 0; p < written.pts.size(); ++p) {
      const double time = std::isnan(written.dts[p]) ? written.pts[p] : written.dts[p];
      ASSERT_FALSE(std::isnan(time)) << "packet " << p << " has no time";
      EXPECT_GE(time, previous) << "packet " << p << " goes back in time";
      previous = time;
    }
    if (parser[i].kind == IFormatCodec::Kind::Video && c.pictureStep > 0) {
      std::vector<double> shown = written.pts;
      std::sort(shown.begin(), shown.end());
      for (size_t p = 1; p < shown.size(); ++p)
        EXPECT_NEAR(shown[p] - shown[p - 1], c.pictureStep, 0.001)
            << "pictures shown at " << shown[p - 1] << " and " << shown[p];
    }
    if (parser[i].kind == IFormatCodec::Kind::Subtitle) continue;
    // Where the parser gave a time, the file has it (the first and the last of
    // them included); packets it gave none keep their place between them.
    std::optional<size_t> first, last;
    for (size_t p = 0; p < handedOut.size(); ++p) {
      if (handedOut[p] == AV_NOPTS_VALUE) continue;
      if (!first) first = p;
      last = p;
      EXPECT_NEAR(written.pts[p], handedOut[p] / 1e6, kTimeTolerance) << "packet " << p;
    }
    ASSERT_TRUE(first && last) << "the parser gave no time at all";
  }

  // The record counts what the file holds.
  size_t kept = 0;
  for (const json& s : record["streams"]) {
    if (s["output_index"].is_null()) continue;
    ASSERT_LT(kept, file.streams.size());
    EXPECT_EQ(s["packets"].get<size_t>(), file.streams[kept].pts.size()) << s.dump();
    ++kept;
  }
  EXPECT_EQ(kept, file.streams.size());
}

INSTANTIATE_TEST_SUITE_P(Media, RemuxOf, testing::ValuesIn(kRemuxCases),
                         [](const testing::TestParamInfo<RemuxCase>& info) { return std::string(info.param.name); });

// --- ordinary files: the same packets as ffmpeg's stream copy --------------------------

struct CopiedStream {
  std::string kind;
  std::vector<int> sizes;
  std::vector<int64_t> pts;  // microseconds from the file's first presentation time
};

// Each stream's packets as ffprobe reads `path`, with times from the earliest of any stream.
std::vector<CopiedStream> PacketsOf(const std::string& path) {
  const Completed run =
      VazezavTest::Run({"ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", path});
  std::vector<CopiedStream> streams;
  if (run.exitCode != 0) return streams;
  const json probe = json::parse(run.out, nullptr, false);
  if (probe.is_discarded()) return streams;
  for (const json& stream : probe["streams"]) streams.push_back({stream.value("codec_type", ""), {}, {}});
  int64_t start = INT64_MAX;
  for (const json& packet : probe["packets"]) {
    CopiedStream& s = streams.at(packet["stream_index"].get<size_t>());
    s.sizes.push_back(std::stoi(packet["size"].get<std::string>()));
    const int64_t us =
        packet.contains("pts_time") ? std::llround(std::stod(packet["pts_time"].get<std::string>()) * 1e6) : INT64_MIN;
    s.pts.push_back(us);
    if (us != INT64_MIN) start = std::min(start, us);
  }
  for (CopiedStream& s : streams)
    for (int64_t& t : s.pts)
      if (t != INT64_MIN) t -= start;
  return streams;
}

class RemuxLikeStreamCopy : public testing::TestWithParam<const char*> {};

// On a file ffmpeg copies into Matroska as it is, the remux writes the same
// packets with the same presentation times on the parser's time line (from 0):
// no time moved, held or derived, and a file ffmpeg decodes without a word.
TEST_P(RemuxLikeStreamCopy, WritesTheSamePacketsWithTheirOwnTimes) {
  const std::string input = Fixture(GetParam());
  const ScratchDir dir;
  const std::string copied = dir / "copy.mkv";
  const Completed copy = VazezavTest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", input, "-map", "0:v?", "-map",
                                           "0:a?", "-map", "0:s?", "-c", "copy", "-f", "matroska", copied});
  ASSERT_EQ(copy.exitCode, 0) << "ffmpeg could not copy it: " << copy.err;
  const std::string out = dir / "out.mkv";
  const json record = RemuxJson({"--remux", out, input}, 0);
  ASSERT_TRUE(record.value("ok", false)) << record.dump(2);
  for (const json& s : record["streams"]) {
    if (s["output_index"].is_null()) continue;
    EXPECT_EQ(s["moved_us"], 0) << s.dump();
    EXPECT_EQ(s["held_times"], 0) << s.dump();
    EXPECT_EQ(s["derived_times"], 0) << s.dump();
  }
  const Completed decode = VazezavTest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(decode.out + decode.err, "") << "ffmpeg found errors decoding the file";

  const std::vector<CopiedStream> expected = PacketsOf(copied);
  const std::vector<CopiedStream> written = PacketsOf(out);
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i) + " (" + expected[i].kind + ")");
    EXPECT_EQ(written[i].kind, expected[i].kind);
    EXPECT_EQ(written[i].sizes, expected[i].sizes);
    EXPECT_EQ(written[i].pts, expected[i].pts);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RemuxLikeStreamCopy,
                         testing::Values("bframes.mkv", "av.mp4", "av.webm", "sub.mkv", "offset10.mkv", "offset10.mp4",
                                         "av.avi", "av.flv", "audio.m4a", "short_aac.mp4", "av_upper.MOV", "fps50.mkv",
                                         "h264.flv", "tags.opus", "av.ts"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// What ffprobe says of a file's streams (kind, title, default, forced, an
// attachment's file name) and chapters (start, end, title), one line each.
std::vector<std::string> Extras(const std::string& path) {
  const Completed run =
      VazezavTest::Run({"ffprobe", "-v", "error", "-show_streams", "-show_chapters", "-of", "json", path});
  std::vector<std::string> lines;
  const json probe = json::parse(run.out, nullptr, false);
  if (run.exitCode != 0 || probe.is_discarded()) return lines;
  for (const json& st : probe["streams"]) {
    const json tags = st.value("tags", json::object());
    const json disposition = st.value("disposition", json::object());
    lines.push_back(st.value("codec_type", "") + " title=" + tags.value("title", "") +
                    " default=" + std::to_string(disposition.value("default", 0)) + " forced=" +
                    std::to_string(disposition.value("forced", 0)) + " file=" + tags.value("filename", ""));
  }
  for (const json& chapter : probe["chapters"])
    lines.push_back("chapter " + chapter.value("start_time", "") + " " + chapter.value("end_time", "") + " " +
                    chapter.value("tags", json::object()).value("title", ""));
  return lines;
}

// A rip's extras go with it: chapters with their titles, stream titles, the
// default and forced flags, and the fonts an ASS subtitle needs.
TEST(Remux, KeepsChaptersTitlesFlagsAndAttachments) {
  const std::string input = Fixture("dressed.mkv");
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  const json record = RemuxJson({"--remux", out, input}, 0);
  ASSERT_TRUE(record.value("ok", false)) << record.dump(2);
  const std::vector<std::string> expected = Extras(input);
  ASSERT_EQ(expected.size(), 6u) << "three streams, a font and two chapters";
  EXPECT_EQ(Extras(out), expected);
  // The attachment's bytes are the font's.
  const Completed font = VazezavTest::Run(
      {"ffmpeg", "-nostdin", "-v", "error", "-dump_attachment:t:0", dir / "font.ttf", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(VazezavTest::FileContents(dir / "font.ttf"), "a font for the subtitle\n") << font.err;
}

TEST(Remux, CarriesTheContainerTitle) {
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  RemuxJson({"--remux", out, Fixture("meta.mp4")}, 0);
  EXPECT_EQ(ReadBack(out).title, "Title One");
}

TEST(Remux, NamesTheStreamsItLeavesOut) {
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  Completed run;
  const json record = RemuxJson({"--remux", out, Fixture("movtext.mp4")}, 0, &run);
  EXPECT_NE(run.err.find("stream #2 (subtitle) left out"), std::string::npos) << run.err;
  EXPECT_TRUE(record["streams"][2]["output_index"].is_null());
  EXPECT_FALSE(record["streams"][2]["left_out"].is_null());
  const FileContents file = ReadBack(out);
  ASSERT_EQ(file.streams.size(), 2u);
  EXPECT_EQ(file.streams[0].kind, "video");
  EXPECT_EQ(file.streams[1].kind, "audio");
}

// Matroska text tracks are UTF-8 whatever the subtitle file was written in.
TEST(Remux, SubtitleTextBecomesUtf8) {
  for (const char* name : {"sub_cp1252.srt", "sub_utf16le.srt", "sub.srt"}) {
    SCOPED_TRACE(name);
    const ScratchDir dir;
    const std::string out = dir / "out.mkv";
    RemuxJson({"--remux", out, Fixture(name)}, 0);
    const Completed text =
        VazezavTest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0:s", "-f", "srt", "-"});
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("\u201eGr\u00fc\u00dfe aus M\u00fcnchen\u201c \u2013 5 \u20ac"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Das M\u00e4dchen l\u00e4uft \u00fcber die Stra\u00dfe\u2026"), std::string::npos)
        << text.out;
  }
}

TEST(Remux, ForceReplacesAnExistingFile) {
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  std::ofstream(out) << "an older file";
  RemuxJson({"--remux", out, "--force", Fixture("av.mp4")}, 0);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"out.mkv"});
  EXPECT_EQ(ReadBack(out).streams.size(), 2u);
}

// --- failures leave nothing behind ----------------------------------------------------

// A folder no file can be made in, also for root, who may write into any
// folder whatever its mode: sysfs refuses new files to everyone.
std::string UnwritableFolder(const ScratchDir& dir) {
  if (geteuid() == 0) return "/sys";
  const std::string locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  return locked;
}

struct FailureCase {
  const char* name;
  // Sets the scene in the folder and gives the probe's arguments after --json.
  std::vector<std::string> (*scene)(const ScratchDir&);
  std::string errorText;  // in the error's description
  int code = 0;           // the error's code
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"ExistingOutput",
     [](const ScratchDir& dir) -> std::vector<std::string> {
       std::ofstream(dir / "out.mkv") << "keep me";
       return {"--remux", dir / "out.mkv", Fixture("av.mp4")};
     },
     "exists"},
    {"UnwritableFolder",
     [](const ScratchDir& dir) -> std::vector<std::string> {
       return {"--remux", UnwritableFolder(dir) + "/remux-test-out.mkv", Fixture("av.mp4")};
     },
     "cannot make a file in"},
    {"InputThatFailsToOpen",
     [](const ScratchDir& dir) -> std::vector<std::string> {
       return {"--remux", dir / "out.mkv", std::string(VAZEZAV_FIXTURE_DIR) + "/no-such-file.mp4"};
     },
     "", 28},
    {"InputNoStreamOfWhichMatroskaHolds",
     [](const ScratchDir& dir) -> std::vector<std::string> {
       return {"--remux", dir / "out.mkv", Fixture("gif1.gif")};
     },
     "no stream"},
};

class RemuxFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RemuxFailure, ReportsItAndLeavesNoFile) {
  const FailureCase& c = GetParam();
  const ScratchDir dir;
  const std::vector<std::string> args = c.scene(dir);
  const std::set<std::string> before = dir.Names();
  const std::string out = args[1];
  const bool existed = fs::exists(out);
  const json record = RemuxJson(args, 1);
  EXPECT_FALSE(record.value("ok", true));
  ASSERT_TRUE(record.contains("error")) << record.dump(2);
  EXPECT_NE(record["error"]["description"].get<std::string>().find(c.errorText), std::string::npos)
      << record["error"].dump();
  EXPECT_EQ(record["error"]["code"], c.code);
  EXPECT_EQ(dir.Names(), before);
  if (existed) {
    EXPECT_EQ(vztest::ReadFile(out), "keep me");
  } else {
    EXPECT_FALSE(fs::exists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RemuxFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// How the probe starts as a child of this test.
struct ChildSetting {
  rlim_t maxFileBytes = 0;   // > 0 caps the size of every file it writes, as a full disk would
  std::vector<int> ignored;  // signals it starts with ignored, as nohup starts a program
};

// The probe as a child of this test, its output in `log`. It never dumps a
// core: a core file would be something left behind.
pid_t StartProbe(const std::vector<std::string>& args, const std::string& log, const ChildSetting& setting = {}) {
  std::vector<std::string> all = {VAZEZAV_PROBE_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (setting.maxFileBytes > 0) {
      const rlimit limit{setting.maxFileBytes, setting.maxFileBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const int signal : setting.ignored) std::signal(signal, SIG_IGN);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(Remux, AWriteThatFailsPartWayLeavesNoFile) {
  const ScratchDir dir, logs;
  const std::string out = dir / "out.mkv";
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG.
  const int status =
      WaitFor(StartProbe({"--json", "--remux", out, Fixture("restart.vob")}, logs / "log", {20000, {SIGXFSZ}}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << vztest::ReadFile(logs / "log");
  EXPECT_NE(vztest::ReadFile(logs / "log").find("File too large"), std::string::npos) << vztest::ReadFile(logs / "log");
  EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

// Without, the write past the limit ends the probe by SIGXFSZ, which must take the partial file with it.
TEST(Remux, AWriteThatEndsTheProbePartWayLeavesNoFile) {
  const ScratchDir dir, logs;
  const int status =
      WaitFor(StartProbe({"--json", "--remux", dir / "out.mkv", Fixture("restart.vob")}, logs / "log", {20000, {}}));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status << "\n"
                                                                  << vztest::ReadFile(logs / "log");
  EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

// The name of a file made in the folder watched by `watch`, waiting up to 10 s.
std::optional<std::string> NextCreated(int watch) {
  pollfd ready{watch, POLLIN, 0};
  if (poll(&ready, 1, 10000) <= 0) return std::nullopt;
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = read(watch, buffer, sizeof buffer);
  if (n < static_cast<ssize_t>(sizeof(inotify_event))) return std::nullopt;
  const auto* event = reinterpret_cast<const inotify_event*>(buffer);
  return event->len > 0 ? std::optional<std::string>(event->name) : std::nullopt;
}

// A remux of a DVD title into `dir`, stopped (SIGSTOP) the moment its partial
// file appears; nullopt when it finished first. Stopping it in time is a race
// with a short remux, lost seldom: the caller tries again.
std::optional<pid_t> StoppedRemux(const ScratchDir& dir, const std::string& log, const ChildSetting& setting = {},
                                  const std::string& title = DvdTitle("dvd-three", 3)) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    if (watch >= 0) close(watch);
    return std::nullopt;
  }
  const pid_t pid = StartProbe({"--json", "--remux", dir / "out.mkv", title}, log, setting);
  const std::optional<std::string> created = NextCreated(watch);
  kill(pid, SIGSTOP);
  close(watch);
  if (created && fs::exists(dir / *created) && !fs::exists(dir / "out.mkv")) return pid;
  kill(pid, SIGKILL);
  WaitFor(pid);
  fs::remove(dir / "out.mkv");
  return std::nullopt;
}

constexpr int kAttempts = 20;

struct Interruption {
  const char* name;
  int signal;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class RemuxInterrupted : public testing::TestWithParam<Interruption> {};

// Every signal that ends the probe must end it as that signal and take the partial file with it.
TEST_P(RemuxInterrupted, EndsByTheSignalAndLeavesNoFile) {
  const int signal = GetParam().signal;
  const ScratchDir dir, logs;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::optional<pid_t> pid = StoppedRemux(dir, logs / "log");
    if (!pid) continue;
    kill(*pid, signal);
    kill(*pid, SIGCONT);
    const int status = WaitFor(*pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n"
                                                                   << vztest::ReadFile(logs / "log");
    EXPECT_EQ(dir.Names(), std::set<std::string>{});
    return;
  }
  FAIL() << "the remux always finished before it could be stopped";
}

INSTANTIATE_TEST_SUITE_P(Signals, RemuxInterrupted,
                         testing::Values(Interruption{"SIGINT", SIGINT}, Interruption{"SIGTERM", SIGTERM},
                                         Interruption{"SIGHUP", SIGHUP}, Interruption{"SIGQUIT", SIGQUIT},
                                         Interruption{"SIGPIPE", SIGPIPE}, Interruption{"SIGUSR1", SIGUSR1},
                                         Interruption{"SIGALRM", SIGALRM}, Interruption{"SIGABRT", SIGABRT}),
                         [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// Ignored from the start (nohup), a signal ends nothing: the remux goes on to its file.
TEST(Remux, AnIgnoredSignalLetsItFinish) {
  const ScratchDir dir, logs;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::optional<pid_t> pid = StoppedRemux(dir, logs / "log", {0, {SIGHUP}});
    if (!pid) continue;
    kill(*pid, SIGHUP);
    kill(*pid, SIGCONT);
    const int status = WaitFor(*pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                               << vztest::ReadFile(logs / "log");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"out.mkv"});
    return;
  }
  FAIL() << "the remux always finished before it could be stopped";
}

// The children of process `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// A title that cannot be read to its end (its navigation helper killed part
// way) is a failed remux, not a shorter file.
TEST(Remux, ATitleWhoseReadingFailsPartWayLeavesNoFile) {
  const ScratchDir dir, logs;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A title of 3 MB: more than the blocks the client and the socket hold ahead
    // when the remux is stopped, so the helper's death is met while reading.
    const std::optional<pid_t> pid = StoppedRemux(dir, logs / "log", {}, DvdTitle("dvd-authored", 5));
    if (!pid) continue;
    const std::vector<pid_t> helpers = ChildrenOf(*pid);
    for (const pid_t helper : helpers) kill(helper, SIGKILL);
    kill(*pid, SIGCONT);
    const int status = WaitFor(*pid);
    ASSERT_FALSE(helpers.empty()) << "no navigation helper beside the remux";
    const std::string log = vztest::ReadFile(logs / "log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << log;
    EXPECT_NE(log.find("\"ok\": false"), std::string::npos) << log;
    EXPECT_EQ(dir.Names(), std::set<std::string>{});
    return;
  }
  FAIL() << "the remux always finished before it could be stopped";
}

TEST(RemuxOptions, AreRefusedInOtherCombinations) {
  const ScratchDir dir;
  const std::string out = dir / "out.mkv";
  const std::vector<std::vector<std::string>> refused = {
      {"--remux", out},
      {"--remux", out, Fixture("av.mp4"), Fixture("sub.mkv")},
      {"--remux", out, "--packets", Fixture("av.mp4")},
      {"--remux", out, "--dvd", Fixture("dvd-three")},
      {"--force", Fixture("av.mp4")},
      {"--remux", "-", Fixture("av.mp4")},
      {"--remux-all", dir.Path(), Fixture("av.mp4")},
      {"--remux-all", dir.Path(), "--dvd", Fixture("dvd-three"), "--html", dir / "page.html"},
      {"--remux-all", dir.Path(), "--dvd", Fixture("dvd-three"), "--preview-dir", dir.Path(), "--describe", "1"},
      {"--remux-all", dir.Path(), "--remux", out, "--dvd", Fixture("dvd-three")},
  };
  for (const auto& args : refused) {
    const Completed run = Probe(args);
    EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1] << "\n" << run.err;
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

// --- a whole disc ---------------------------------------------------------------------

// Every title (or those of --describe) into its own file, each as --remux writes a
// title; a title that cannot be written (its file exists) fails alone.
TEST(RemuxAll, WritesEveryTitleOfTheDiscIntoItsOwnFile) {
  const ScratchDir dir;
  const std::string disc = Fixture("dvd-three");
  const json all = RemuxJson({"--dvd", disc, "--remux-all", dir.Path()}, 0);
  EXPECT_EQ(all["ok"], true) << all.dump(2);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"title-01.mkv", "title-02.mkv", "title-03.mkv"}));
  const double seconds[] = {4, 2, 6};
  ASSERT_EQ(all["remuxes"].size(), 3u);
  for (unsigned t = 1; t <= 3; ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    const json& record = all["remuxes"][t - 1];
    EXPECT_EQ(record["input"], "dvd://" + disc + ":title=" + std::to_string(t));
    EXPECT_EQ(record["ok"], true);
    const FileContents file = ReadBack(record["output"].get<std::string>());
    EXPECT_NEAR(file.duration, seconds[t - 1], kDurationTolerance);
    std::vector<std::string> kinds;
    for (const FileStream& s : file.streams) kinds.push_back(s.kind + ":" + s.language);
    EXPECT_EQ(kinds, (std::vector<std::string>{"video:", "audio:eng", "audio:ger", "subtitle:eng"}));
    const Completed decode = VazezavTest::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", record["output"].get<std::string>(), "-f", "null", "-"});
    EXPECT_EQ(decode.out + decode.err, "") << "ffmpeg found errors decoding the file";
  }

  // Title 2's file is there now: without --force it stays, and title 3 is written again.
  std::filesystem::remove(dir / "title-03.mkv");
  const json some = RemuxJson({"--dvd", disc, "--remux-all", dir.Path(), "--describe", "3,2"}, 1);
  EXPECT_EQ(some["ok"], false);
  ASSERT_EQ(some["remuxes"].size(), 2u);
  EXPECT_EQ(some["remuxes"][0]["ok"], true);
  EXPECT_EQ(some["remuxes"][1]["ok"], false);
  EXPECT_NE(some["remuxes"][1]["error"]["description"].get<std::string>().find("exists"), std::string::npos);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"title-01.mkv", "title-02.mkv", "title-03.mkv"}));
  EXPECT_EQ(RemuxJson({"--dvd", disc, "--remux-all", dir.Path(), "--describe", "2", "--force"}, 0)["ok"], true);
}

// The mean colour of the picture ffmpeg decodes at `seconds` into `path`.
std::vector<int> ColourAt(const std::string& path, const char* seconds) {
  const Completed run = VazezavTest::Run({"ffmpeg", "-nostdin", "-v", "error", "-ss", seconds, "-i", path, "-frames:v",
                                          "1", "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  std::vector<int> rgb;
  for (unsigned char c : run.out) rgb.push_back(c);
  return rgb;
}

// A title with a block of two angles (dvd-angles: red, then green or blue, then
// white) goes into one file per angle, each with its own pictures in the block.
TEST(RemuxAll, WritesEachAngleOfATitle) {
  const ScratchDir dir;
  const json all = RemuxJson({"--dvd", Fixture("dvd-angles"), "--remux-all", dir.Path()}, 0);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"title-01.mkv", "title-01-angle-2.mkv"}));
  ASSERT_EQ(all["remuxes"].size(), 2u) << all.dump(2);
  EXPECT_EQ(all["remuxes"][0]["angles"], 2);
  EXPECT_EQ(all["remuxes"][1]["input"], "dvd://" + Fixture("dvd-angles") + ":title=1:angle=2");
  const struct {
    const char* file;
    const char* at;
    int channel;  // the one that is bright there
  } colours[] = {{"title-01.mkv", "1", 0},
                 {"title-01.mkv", "3", 1},
                 {"title-01-angle-2.mkv", "1", 0},
                 {"title-01-angle-2.mkv", "3", 2}};
  for (const auto& c : colours) {
    const std::vector<int> rgb = ColourAt(dir / c.file, c.at);
    ASSERT_EQ(rgb.size(), 3u) << c.file << " at " << c.at;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(rgb[k] > 100, k == c.channel) << c.file << " at " << c.at << " s: channel " << k << " is " << rgb[k];
  }
}

TEST(RemuxAll, ADiscThatDoesNotOpenWritesNothing) {
  const ScratchDir dir;
  const json record = RemuxJson({"--dvd", dir / "no-disc", "--remux-all", dir / "out"}, 1);
  EXPECT_EQ(record["ok"], false);
  EXPECT_TRUE(record.contains("error")) << record.dump(2);
  EXPECT_EQ(record["remuxes"], json::array());
  EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

// --- how packet times are placed -------------------------------------------------------

constexpr int64_t kNone = AV_NOPTS_VALUE;

struct Given {
  int64_t pts, dts, duration;
  bool key;
};
struct Placed {
  int64_t pts, dts;
};

struct TimesCase {
  const char* name;
  VazezavProbe::StreamTimes::Kind kind;
  std::vector<Given> in;
  std::vector<Placed> out;
  int64_t derived, held, moved;
};

void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

// Times in milliseconds, as a Matroska file counts them.
constexpr int64_t ms = 1000;
constexpr auto kVideo = VazezavProbe::StreamTimes::Kind::Video;
constexpr auto kAudio = VazezavProbe::StreamTimes::Kind::Audio;
constexpr auto kSubtitle = VazezavProbe::StreamTimes::Kind::Other;

const TimesCase kTimesCases[] = {
    {"GivenTimesStayAsTheyAre",
     kVideo,
     {{40 * ms, 0, 40 * ms, true}, {120 * ms, 40 * ms, 40 * ms, false}, {80 * ms, 80 * ms, 40 * ms, false}},
     {{40 * ms, 0}, {120 * ms, 40 * ms}, {80 * ms, 80 * ms}},
     0,
     0,
     0},
    // A program stream's video often gives only the decoding time.
    {"MissingPresentationTimeKeepsTheStreamsDelay",
     kVideo,
     {{40 * ms, 0, 40 * ms, true}, {kNone, 40 * ms, 40 * ms, false}, {kNone, 80 * ms, 40 * ms, false}},
     {{40 * ms, 0}, {80 * ms, 40 * ms}, {120 * ms, 80 * ms}},
     2,
     0,
     0},
    {"NoTimeAtAllFollowsThePreviousPacket",
     kAudio,
     {{0, 0, 24 * ms, true}, {kNone, kNone, 24 * ms, true}, {kNone, kNone, 24 * ms, true}},
     {{0, 0}, {24 * ms, 24 * ms}, {48 * ms, 48 * ms}},
     2,
     0,
     0},
    {"FirstPacketWithoutTimeGoesWhereTheOthersAre",
     kAudio,
     {{kNone, kNone, 24 * ms, true}, {1024 * ms, 1024 * ms, 24 * ms, true}},
     {{1000 * ms, 1000 * ms}, {1024 * ms, 1024 * ms}},
     1,
     0,
     0},
    // Two recordings spliced: the second starts 30 ms before the first ends.
    {"OverlapMovesTheRestOfTheStreamBehindItsLastPacket",
     kAudio,
     {{0, 0, 24 * ms, true},
      {24 * ms, 24 * ms, 24 * ms, true},
      {18 * ms, 18 * ms, 24 * ms, true},
      {42 * ms, 42 * ms, 24 * ms, true}},
     {{0, 0}, {24 * ms, 24 * ms}, {48 * ms, 48 * ms}, {72 * ms, 72 * ms}},
     0,
     0,
     30 * ms},
    // A key frame shown before a frame already shown: the splice is in display order only.
    {"KeyFrameShownTooEarlyMovesTheStream",
     kVideo,
     {{160 * ms, 80 * ms, 40 * ms, false}, {100 * ms, 100 * ms, 40 * ms, true}},
     {{160 * ms, 80 * ms}, {200 * ms, 200 * ms}},
     0,
     0,
     100 * ms},
    // The same where the spliced recordings overlap by less than a frame.
    {"KeyFrameSqueezedAgainstTheLastShownMovesTheStream",
     kVideo,
     {{965 * ms, 925 * ms, 40 * ms, false}, {973 * ms, 933 * ms, 40 * ms, true}},
     {{965 * ms, 925 * ms}, {1005 * ms, 965 * ms}},
     0,
     0,
     32 * ms},
    // Frames of different lengths are no splice.
    {"KeyFrameAfterAShorterFrameStays",
     kVideo,
     {{100 * ms, 60 * ms, 40 * ms, false}, {133 * ms, 100 * ms, 33 * ms, true}},
     {{100 * ms, 60 * ms}, {133 * ms, 100 * ms}},
     0,
     0,
     0},
    // libavformat gives an AC-3 frame in a program stream its neighbour's time now and then.
    {"OneFrameBackHoldsThatPacketAlone",
     kAudio,
     {{0, 0, 32 * ms, true},
      {32 * ms, 32 * ms, 32 * ms, true},
      {32 * ms, 32 * ms, 32 * ms, true},
      {96 * ms, 96 * ms, 32 * ms, true}},
     {{0, 0}, {32 * ms, 32 * ms}, {33 * ms, 33 * ms}, {96 * ms, 96 * ms}},
     0,
     1,
     0},
    // Far further back than a splice overlaps: a damaged time, placed as a missing one.
    {"TimeAClockWrapBackIsDerived",
     kVideo,
     {{100000 * ms, 100000 * ms, 40 * ms, true},
      {-95000000 * ms, -95000000 * ms, 40 * ms, false},
      {100080 * ms, 100080 * ms, 40 * ms, false}},
     {{100000 * ms, 100000 * ms}, {100040 * ms, 100040 * ms}, {100080 * ms, 100080 * ms}},
     1,
     0,
     0},
    {"SubtitlesMayStartTogether",
     kSubtitle,
     {{500 * ms, 500 * ms, 700 * ms, true}, {500 * ms, 500 * ms, 300 * ms, true}, {400 * ms, 400 * ms, 100 * ms, true}},
     {{500 * ms, 500 * ms}, {500 * ms, 500 * ms}, {500 * ms, 500 * ms}},
     0,
     1,
     0},
};

class PacketPlacing : public testing::TestWithParam<TimesCase> {};

TEST_P(PacketPlacing, FollowsTheStreamsRules) {
  const TimesCase& c = GetParam();
  VazezavProbe::StreamTimes times(c.kind);
  ASSERT_EQ(c.in.size(), c.out.size());
  for (size_t i = 0; i < c.in.size(); ++i) {
    const VazezavProbe::PacketTimes placed =
        times.Place({c.in[i].pts, c.in[i].dts, c.in[i].duration}, c.in[i].key, 1000 * ms);
    EXPECT_EQ(placed.pts, c.out[i].pts) << "packet " << i;
    EXPECT_EQ(placed.dts, c.out[i].dts) << "packet " << i;
  }
  EXPECT_EQ(times.Derived(), c.derived);
  EXPECT_EQ(times.Held(), c.held);
  EXPECT_EQ(times.Moved(), c.moved);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketPlacing, testing::ValuesIn(kTimesCases),
                         [](const testing::TestParamInfo<TimesCase>& info) { return std::string(info.param.name); });

TEST(MatroskaLanguage, IsIso639Part2) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"zh", "chi"},   {"zu", "zul"},
      {"aa", "aar"}, {"iw", "heb"}, {"EN", "eng"}, {"eng", "eng"},  {"deu", "deu"},
      {"und", ""},   {"", ""},      {"e1", ""},    {"english", ""}, {"xx", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(VazezavProbe::MatroskaLanguage(in), out) << in;
}

}  // namespace
