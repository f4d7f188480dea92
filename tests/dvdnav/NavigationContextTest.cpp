// Opening a navigation context on real discs: the title table, the measuring
// fallbacks, re-opening and closing, and what the helper's server answers of a
// disc and its titles when asked as the plug-in asks it.
#include <glog/logging.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvdTestSupport.h"
#include "dvdnav/InfoFiles.h"
#include "dvdnav/NavigationServer.h"
#include "navproto/MpegClock.h"
#include "navproto/Protocol.h"

using namespace dvdtest;
using navproto::Message;

namespace {

// The helper's server in process, asked in the protocol's messages as the plug-in
// asks it. A request it refuses or a reply that does not decode fails the test.
class Conversation {
 public:
  navproto::OpenedReply Open(const std::string& path, int title = 0) {
    return Ask<navproto::OpenedReply>(Message::Open, navproto::Encode(navproto::OpenRequest{path, title}),
                                      Message::Opened);
  }
  navproto::RestartedReply Restart(int title) {
    return Ask<navproto::RestartedReply>(Message::Restart, navproto::Encode(navproto::RestartRequest{title}),
                                         Message::Restarted);
  }
  navproto::StreamTablesReply Streams() {
    return Ask<navproto::StreamTablesReply>(Message::Streams, "", Message::StreamTables);
  }
  navproto::ChapterStartsReply Chapters(int title) {
    return Ask<navproto::ChapterStartsReply>(Message::Chapters, navproto::Encode(navproto::ChaptersRequest{title}),
                                             Message::ChapterStarts);
  }

 private:
  template <typename Reply>
  Reply Ask(Message type, const std::string& request, Message expected) {
    Message replyType{};
    std::string payload;
    Reply reply;
    const int asked = static_cast<int>(type);
    EXPECT_TRUE(server_.Answer(type, request, &replyType, &payload)) << "request " << asked << " refused";
    EXPECT_EQ(static_cast<int>(expected), static_cast<int>(replyType)) << "request " << asked;
    EXPECT_TRUE(navproto::Decode(payload, &reply)) << "the reply to request " << asked << " does not decode";
    return reply;
  }

  NavigationServer server_;
};

void ExpectTitle(const navproto::Disc& disc, int title, const TitleFacts& facts) {
  ASSERT_LE(title, disc.title_count);
  const TitleEntry& entry = disc.titles[title - 1];
  EXPECT_NEAR(Micros(facts.seconds), entry.duration, kDurationTolerance) << "title " << title;
  EXPECT_EQ(facts.chapters, entry.chapter_count) << "title " << title;
}

int64_t SumOfTitles(const navproto::Disc& disc) {
  int64_t sum = 0;
  for (int t = 1; t <= disc.title_count; ++t) sum += disc.titles[t - 1].duration;
  return sum;
}

// The disc lists exactly `titles`, each with its length and chapters, and its total is their sum.
void ExpectListedTitles(const navproto::Disc& disc, const std::vector<TitleFacts>& titles) {
  ASSERT_EQ(static_cast<int>(titles.size()), disc.title_count);
  for (int t = 1; t <= disc.title_count; ++t) ExpectTitle(disc, t, titles[t - 1]);
  EXPECT_EQ(SumOfTitles(disc), disc.total_duration);
}

// A table past its last title holds nothing: no number beyond the disc's is described.
void ExpectNothingPast(const navproto::Disc& disc, int lastTitle) {
  for (int t = lastTitle + 1; t <= kDvdTitleTableSize; ++t) {
    EXPECT_EQ(0, disc.titles[t - 1].duration) << "title " << t;
    EXPECT_EQ(0, disc.titles[t - 1].chapter_count) << "title " << t;
  }
}

std::string Letters(uint16_t language) {
  return {static_cast<char>(language >> 8), static_cast<char>(language & 0xFF)};
}

// The logical audio streams the tables name a carrying stream for, in order.
std::vector<int> LogicalAudioStreams(const StreamTables& tables) {
  std::vector<int> logical;
  for (const StreamTables::Audio& audio : tables.audio)
    if (audio.logical >= 0) logical.push_back(audio.logical);
  std::sort(logical.begin(), logical.end());
  return logical;
}

// The language of logical audio stream `logical`; empty when no stream carries it.
std::string AudioLanguage(const StreamTables& tables, int logical) {
  for (const StreamTables::Audio& audio : tables.audio)
    if (audio.logical == logical) return Letters(audio.language);
  return "";
}

class ThreeTitleDisc : public ::testing::TestWithParam<const char*> {};

TEST_P(ThreeTitleDisc, TableIsWhatTheAuthoringAskedFor) {
  DVD_REQUIRE_DISC(GetParam());
  Conversation helper;
  const navproto::OpenedReply opened = helper.Open(Disc(GetParam()));
  ASSERT_TRUE(opened.ok);
  ExpectListedTitles(opened.disc, kThreeTitles);
  // Different durations: nothing was played to measure them. The reply carries only
  // part of the context's state, so a context is asked for the rest.
  Context ctx = Open(Disc(GetParam()));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(0, ctx->current_title);
  EXPECT_EQ(-1, ctx->title_size);
  EXPECT_EQ(DVD_READ_NEED_BLOCK, ctx->read_state);
  EXPECT_FALSE(ctx->stopped);
  EXPECT_FALSE(ctx->css_scrambled);
  EXPECT_EQ(-1, ctx->current_time);
  EXPECT_EQ(-1, ctx->last_cell_position);
}

TEST_P(ThreeTitleDisc, PlayedTitleCarriesItsStreamsAndLanguages) {
  DVD_REQUIRE_DISC(GetParam());
  Conversation helper;
  ASSERT_TRUE(helper.Open(Disc(GetParam())).ok);
  const navproto::RestartedReply restarted = helper.Restart(3);
  ASSERT_TRUE(restarted.played);
  EXPECT_EQ(3, restarted.place.current_title);
  EXPECT_GT(restarted.place.title_size, 0);
  EXPECT_EQ(0, restarted.place.title_size % kDvdBlockSize);
  EXPECT_NEAR(Micros(kThreeTitles[2].seconds), ticks_to_microseconds(restarted.place.pgc_length), kDurationTolerance);
  const navproto::StreamTablesReply streams = helper.Streams();
  ASSERT_TRUE(streams.known);
  EXPECT_EQ(2, streams.tables.audioCount);
  EXPECT_EQ(1, streams.tables.subpictureCount);
  EXPECT_EQ((std::vector<int>{0, 1}), LogicalAudioStreams(streams.tables)) << "no other logical stream is enabled";
  EXPECT_EQ("en", AudioLanguage(streams.tables, 0));
  EXPECT_EQ("de", AudioLanguage(streams.tables, 1));
}

INSTANTIATE_TEST_SUITE_P(FolderAndImage, ThreeTitleDisc, ::testing::Values("dvd-three", "dvd-three.iso"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "dvd-three" ? "Folder" : "Image";
                         });

// dvd-mixed-audio's program chains: which MPEG stream carries each logical audio
// stream (a coding's streams are numbered from 0 on their own) and its language.
struct LogicalAudio {
  int key;  // DvdAudioKey of the carrying stream
  int logical;
  const char* language;
};

struct MixedAudioChain {
  int title;
  std::vector<LogicalAudio> streams;
};

void PrintTo(const MixedAudioChain& c, std::ostream* os) { *os << "title " << c.title; }

class MixedAudioDisc : public ::testing::TestWithParam<MixedAudioChain> {};

TEST_P(MixedAudioDisc, EachCodingsStreamNamesItsLogicalStream) {
  DVD_REQUIRE_DISC("dvd-mixed-audio");
  const MixedAudioChain& c = GetParam();
  Conversation helper;
  ASSERT_TRUE(helper.Open(Disc("dvd-mixed-audio")).ok);
  ASSERT_TRUE(helper.Restart(c.title).played);
  const navproto::StreamTablesReply streams = helper.Streams();
  ASSERT_TRUE(streams.known);
  const StreamTables& tables = streams.tables;
  EXPECT_EQ(static_cast<int>(c.streams.size()), tables.audioCount);
  std::vector<int> keyed;
  for (int key = 0; key < kDvdAudioNumbers; ++key)
    if (tables.audio[key].logical >= 0) keyed.push_back(key);
  std::vector<int> expectedKeys;
  for (const LogicalAudio& a : c.streams) expectedKeys.push_back(a.key);
  std::sort(expectedKeys.begin(), expectedKeys.end());
  EXPECT_EQ(expectedKeys, keyed) << "no other stream stands for a logical stream";
  for (const LogicalAudio& a : c.streams) {
    SCOPED_TRACE("stream 0x" + (std::ostringstream() << std::hex << a.key).str());
    const StreamTables::Audio& audio = tables.audio[a.key];
    EXPECT_EQ(a.logical, audio.logical);
    EXPECT_TRUE(audio.attributesKnown);
    EXPECT_EQ(a.language, Letters(audio.language));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, MixedAudioDisc,
    ::testing::Values(
        MixedAudioChain{
            1, {{0x80, 0, "en"}, {0xC0, 1, "de"}, {0xA0, 2, "fr"}}},  // AC-3, MP2, LPCM
                                                                      // DTS, AC-3, AC-3; title 3 carries only AC-3
                                                                      // stream 0, but its chain enables all three.
        MixedAudioChain{2, {{0x88, 0, "en"}, {0x80, 1, "fr"}, {0x81, 2, "de"}}},
        MixedAudioChain{3, {{0x88, 0, "en"}, {0x80, 1, "fr"}, {0x81, 2, "de"}}}),
    [](const auto& info) { return "title" + std::to_string(info.param.title); });

// Which subpicture stream carries each logical stream for a widescreen display, and
// which others carry it for the other displays of a 16:9 title (letterbox, pan-scan).
struct LogicalSubpicture {
  int widescreen;
  uint32_t otherVariants;
  const char* language;
};

struct SubpictureChain {
  const char* disc;
  int title;
  std::vector<LogicalSubpicture> streams;
};

void PrintTo(const SubpictureChain& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class SubpictureVariants : public ::testing::TestWithParam<SubpictureChain> {};

TEST_P(SubpictureVariants, EachLogicalStreamNamesItsDisplaysStreams) {
  const SubpictureChain& c = GetParam();
  DVD_REQUIRE_DISC(c.disc);
  Context ctx = Open(Disc(c.disc));
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(play_title(ctx.get(), c.title));
  auto tables = std::make_unique<StreamTables>();
  ASSERT_TRUE(describe_streams(ctx.get(), tables.get()));
  EXPECT_EQ(static_cast<int>(c.streams.size()), tables->subpictureCount);
  for (int j = 0; j < kDvdSubpictureNumbers; ++j) {
    SCOPED_TRACE("logical stream " + std::to_string(j));
    const StreamTables::Subpicture& subpicture = tables->subpictures[j];
    if (j >= static_cast<int>(c.streams.size())) {
      EXPECT_EQ(-1, subpicture.logical);
      EXPECT_EQ(0u, subpicture.otherVariants);
      continue;
    }
    EXPECT_EQ(c.streams[j].widescreen, subpicture.logical);
    EXPECT_EQ(c.streams[j].otherVariants, subpicture.otherVariants);
    const char coded[3] = {static_cast<char>(subpicture.language >> 8), static_cast<char>(subpicture.language & 0xFF),
                           0};
    EXPECT_STREQ(c.streams[j].language, coded);
  }
}

INSTANTIATE_TEST_SUITE_P(Titles, SubpictureVariants,
                         ::testing::Values(
                             // 16:9: "en" widescreen 1 and pan-scan 0, "fr" widescreen 3 and pan-scan 2; the
                             // letterbox fields, not authored, hold 0, which names stream 0 too.
                             SubpictureChain{
                                 "dvd-wide-variants", 1, {{1, 1u << 0, "en"}, {3, 1u << 0 | 1u << 2, "fr"}}},
                             // 16:9 without display modes: each field names the stream or
                             // holds 0, so stream 0 is named for "it" too.
                             SubpictureChain{"dvd-wide-variants", 2, {{0, 0, "de"}, {1, 1u << 0, "it"}}},
                             // 4:3: one stream per logical stream.
                             SubpictureChain{"dvd-three", 1, {{0, 0, "en"}}}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.disc).substr(4) + "_title" + std::to_string(info.param.title);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(DvdAudioKey, NamesTheCodingAndItsNumber) {
  const std::pair<int, int> cases[] = {{0x80, 0x80},  {0x87, 0x87}, {0x88, 0x88}, {0xA0, 0xA0}, {0x1C0, 0xC0},
                                       {0x1C7, 0xC7}, {0x1C8, -1},  {0x20, -1},   {0x1E0, -1},  {0xC0, -1}};
  for (const auto& [id, key] : cases) EXPECT_EQ(key, DvdAudioKey(id)) << std::hex << id;
}

TEST(NavigationContext, TitleNumberBeyondTheDiscFails) {
  DVD_REQUIRE_DISC("dvd-three");
  for (int title : {4, 99, 100}) EXPECT_FALSE(Open(Disc("dvd-three"), title)) << title;
  EXPECT_FALSE(Open(Disc("no-such-disc"), 1));
  EXPECT_FALSE(Open(Disc("no-such-disc"), 0));
}

TEST(NavigationContext, OpeningWithATitleMeasuresItButLeavesNoneCurrent) {
  DVD_REQUIRE_DISC("dvd-three");
  Conversation helper;
  const navproto::OpenedReply opened = helper.Open(Disc("dvd-three"), 2);
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(0, opened.place.current_title);
  EXPECT_GT(opened.place.title_size, 0) << "the size measured while opening is kept";
  ExpectTitle(opened.disc, 2, kThreeTitles[1]);
}

// A disc of one title, and one whose titles are all of one length: the information
// files time them as they time every other, with the chapters the disc was authored
// with, and nothing is played to measure them (playing would measure the same
// playback times the files record).
TEST(NavigationContext, SingleTitleIsTimedByTheFilesWithoutPlaying) {
  DVD_REQUIRE_DISC("dvd-single");
  for (int title : {0, 1}) {
    SCOPED_TRACE("opened with title " + std::to_string(title));
    Conversation helper;
    const navproto::OpenedReply opened = helper.Open(Disc("dvd-single"), title);
    ASSERT_TRUE(opened.ok);
    ASSERT_EQ(1, opened.disc.title_count);
    ExpectTitle(opened.disc, 1, kSingleTitle);
    EXPECT_EQ(opened.disc.titles[0].duration, opened.disc.total_duration);
    EXPECT_EQ(0, opened.place.current_title) << "no title is current until a reader restarts one";
    // Played, it measures what the files said.
    const navproto::RestartedReply restarted = helper.Restart(1);
    ASSERT_TRUE(restarted.played);
    EXPECT_EQ(ticks_to_microseconds(restarted.place.pgc_length), opened.disc.titles[0].duration);
  }
}

TEST(NavigationContext, EqualDurationsAreTimedByTheFiles) {
  DVD_REQUIRE_DISC("dvd-equal");
  Conversation helper;
  for (int title : {0, 2}) {
    SCOPED_TRACE("opened with title " + std::to_string(title));
    const navproto::OpenedReply opened = helper.Open(Disc("dvd-equal"), title);
    ASSERT_TRUE(opened.ok);
    ExpectListedTitles(opened.disc, kEqualTitles);
    EXPECT_EQ(opened.disc.titles[0].duration + opened.disc.titles[1].duration, opened.disc.total_duration);
    EXPECT_EQ(0, opened.place.current_title);
  }
}

// Titles of different lengths in several title sets, with menus: described, not measured.
TEST(NavigationContext, AuthoredDiscHasItsTitlesAndChapters) {
  DVD_REQUIRE_DISC("dvd-authored");
  Conversation helper;
  const navproto::OpenedReply opened = helper.Open(Disc("dvd-authored"));
  ASSERT_TRUE(opened.ok);
  ExpectListedTitles(opened.disc, kAuthoredTitles);
}

// Opening without a title describes the titles without playing any (their lengths
// differ), yet the navigation is started as describing them with libdvdnav starts it:
// the disc's first-play commands have run, into title 1.
TEST(NavigationContext, DescribingStartsTheNavigationAtTheFirstPlay) {
  DVD_REQUIRE_DISC("dvd-authored");
  Context ctx = Open(Disc("dvd-authored"));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(0, ctx->current_title);
  int32_t title = 0;
  int32_t part = 0;
  ASSERT_EQ(DVDNAV_STATUS_OK, dvdnav_current_title_info(ctx->nav, &title, &part));
  EXPECT_EQ(1, title);
  EXPECT_TRUE(dvdnav_is_domain_vts(ctx->nav));
}

// A chapter of several cells counts all of them: the listed length is the title's
// playback, and the longest title is the one that plays longest.
TEST(NavigationContext, ChaptersOfSeveralCellsCountEveryCell) {
  DVD_REQUIRE_DISC("dvd-cell-chapters");
  Conversation helper;
  const navproto::OpenedReply opened = helper.Open(Disc("dvd-cell-chapters"));
  ASSERT_TRUE(opened.ok);
  ExpectListedTitles(opened.disc, kCellChapterTitles);
  EXPECT_EQ(0, opened.place.current_title) << "described, not measured";

  // Playing a title finds the same length as the description.
  for (int t = 1; t <= opened.disc.title_count; ++t) {
    const navproto::RestartedReply restarted = helper.Restart(t);
    ASSERT_TRUE(restarted.played) << t;
    EXPECT_NEAR(opened.disc.titles[t - 1].duration, ticks_to_microseconds(restarted.place.pgc_length),
                kDurationTolerance)
        << t;
  }
}

// What lsdvd lists of each title of a disc, asked of the helper as the plug-in asks it.
class ListedByLsdvd : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    DVD_REQUIRE_DISC(GetParam());
    lsdvd = Lsdvd(GetParam());
    ASSERT_FALSE(lsdvd.titles.empty()) << "lsdvd lists no title of " << GetParam();
    opened = helper.Open(Disc(GetParam()));
    ASSERT_TRUE(opened.ok);
    ASSERT_EQ(static_cast<int>(lsdvd.titles.size()), opened.disc.title_count);
  }
  LsdvdListing lsdvd;
  Conversation helper;
  navproto::OpenedReply opened;
};

// Each chapter starts where the lengths lsdvd gives the ones before it add up to, every
// cell of a chapter of several counted; the last ends with the title.
TEST_P(ListedByLsdvd, ChaptersStartWhereTheLengthsBeforeThemEnd) {
  SCOPED_TRACE(lsdvd.ran ? "lsdvd run" : "lsdvd's earlier listing");
  for (int t = 1; t <= opened.disc.title_count; ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    const std::vector<int64_t>& lengths = lsdvd.titles[t - 1].chapterMicros;
    const navproto::ChapterStartsReply chapters = helper.Chapters(t);
    ASSERT_TRUE(chapters.known);
    ASSERT_EQ(lengths.size(), chapters.starts.size());
    EXPECT_EQ(opened.disc.titles[t - 1].chapter_count, static_cast<int>(chapters.starts.size()));
    int64_t at = 0;
    for (size_t n = 0; n < lengths.size(); ++n) {
      EXPECT_NEAR(at, ticks_to_microseconds(chapters.starts[n]), 1000) << "chapter " << n + 1;  // lsdvd prints ms
      at += lengths[n];
    }
    EXPECT_NEAR(at, opened.disc.titles[t - 1].duration, 1000);
  }
  EXPECT_FALSE(helper.Chapters(0).known);
  EXPECT_FALSE(helper.Chapters(opened.disc.title_count + 1).known);
}

// The colour table is the title's program chain's, entry for entry as the disc stores it.
TEST_P(ListedByLsdvd, StreamTablesCarryTheChainsColours) {
  SCOPED_TRACE(lsdvd.ran ? "lsdvd run" : "lsdvd's earlier listing");
  for (int t = 1; t <= opened.disc.title_count; ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    ASSERT_TRUE(helper.Restart(t).played);
    const navproto::StreamTablesReply streams = helper.Streams();
    ASSERT_TRUE(streams.known);
    ASSERT_TRUE(streams.tables.paletteKnown);
    EXPECT_EQ(lsdvd.titles[t - 1].palette,
              std::vector<uint32_t>(std::begin(streams.tables.palette), std::end(streams.tables.palette)));
  }
}

INSTANTIATE_TEST_SUITE_P(Discs, ListedByLsdvd,
                         ::testing::Values("dvd-three", "dvd-cell-chapters", "dvd-authored", "dvd-forced"),
                         [](const auto& info) {
                           std::string n = std::string(info.param).substr(4);
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The title table is described from the information files, read once, instead of
// asking libdvdnav to describe each title (which reads the title set's file afresh):
// what the files give of libdvdnav's description is its answer to the last part and
// tick, on discs with chapters of several cells, stills, NTSC and film times, menus,
// several title sets and an image.
class DescribedLikeLibdvdnav : public ::testing::TestWithParam<const char*> {};

TEST_P(DescribedLikeLibdvdnav, PartsAndLengthAreLibdvdnavsOwn) {
  DVD_REQUIRE_DISC(GetParam());
  Context ctx = Open(Disc(GetParam()));
  ASSERT_TRUE(ctx);
  ASSERT_GT(ctx->title_count, 0);
  const std::vector<TitlePlayback> playback = read_title_playback(ctx.get(), ctx->title_count);
  dvdnav_t* nav = nullptr;
  ASSERT_EQ(DVDNAV_STATUS_OK, dvdnav_open(&nav, Disc(GetParam()).c_str()));
  for (int t = 1; t <= ctx->title_count; ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    uint64_t* times = nullptr;
    uint64_t ticks = 0;
    uint32_t parts = 0;
    {
      std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
      parts = dvdnav_describe_title_chapters(nav, t, &times, &ticks);
    }
    free(times);
    EXPECT_GT(parts, 0u);
    EXPECT_EQ(parts, playback[t - 1].describedParts);
    EXPECT_EQ(ticks, playback[t - 1].describedTicks);
  }
  dvdnav_close(nav);
}

INSTANTIATE_TEST_SUITE_P(Discs, DescribedLikeLibdvdnav,
                         ::testing::Values("dvd-three", "dvd-three.iso", "dvd-single", "dvd-equal", "dvd-cell-chapters",
                                           "dvd-authored", "dvd-ntsc", "dvd-film", "dvd-self-loops",
                                           "dvd-wide-variants", "dvd-chains"),
                         [](const auto& info) {
                           std::string n = std::string(info.param).substr(4);
                           std::replace(n.begin(), n.end(), '-', '_');
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// The verbose lines written while the object lives, at level 11 and below.
class VerboseLines : public google::LogSink {
 public:
  VerboseLines() : oldLevel_(FLAGS_v) {
    FLAGS_v = 11;
    google::AddLogSink(this);
  }
  ~VerboseLines() override {
    google::RemoveLogSink(this);
    FLAGS_v = oldLevel_;
  }
  void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    lines.emplace_back(message, length);
  }
  std::vector<std::string> lines;

 private:
  int oldLevel_;
};

// A failed open leaves no handle to ask: the line carries the reason libdvdnav logged.
TEST(NavigationContext, FailedOpenTellsLibdvdnavsReason) {
  ScratchDir scratch;
  VerboseLines log;
  EXPECT_FALSE(Open(scratch / "no-disc-here"));
  std::vector<std::string> opens;
  for (const std::string& line : log.lines)
    if (line.rfind("Error at open:", 0) == 0) opens.push_back(line);
  ASSERT_EQ(opens.size(), 2u) << "the root, then the given path";
  for (const std::string& line : opens) {
    EXPECT_GT(line.size(), std::string("Error at open:\n").size()) << line;
    EXPECT_EQ(line.find("no navigation handle"), std::string::npos) << line;
  }
}

TEST(NavigationContext, TitleNumbersOutsideTheTable) {
  DVD_REQUIRE_DISC("dvd-three");
  Conversation helper;
  const navproto::OpenedReply opened = helper.Open(Disc("dvd-three"));
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(0, opened.place.pgc_length) << "no program chain played yet";
  ASSERT_EQ(3, opened.disc.title_count);
  ExpectNothingPast(opened.disc, 3);
  for (int title : {-1, 0, 4}) {
    const navproto::RestartedReply refused = helper.Restart(title);
    EXPECT_FALSE(refused.played) << title;
    EXPECT_EQ(0, refused.place.current_title) << title;
  }
  const navproto::RestartedReply restarted = helper.Restart(1);
  ASSERT_TRUE(restarted.played);
  EXPECT_EQ(1, restarted.place.current_title);
  EXPECT_NEAR(Micros(kThreeTitles[0].seconds), ticks_to_microseconds(restarted.place.pgc_length), kDurationTolerance);
}

// Without a context, none opened yet or the last open failed, the server tells no
// title, length or stream, whatever disc it held before.
TEST(NavigationContext, ServerWithoutAContextTellsNothing) {
  DVD_REQUIRE_DISC("dvd-three");
  const std::vector<std::vector<std::string>> openedBefore = {{}, {"no-such-disc"}, {"dvd-three", "no-such-disc"}};
  for (const std::vector<std::string>& discs : openedBefore) {
    SCOPED_TRACE(std::to_string(discs.size()) + " discs opened before");
    Conversation helper;
    for (const std::string& disc : discs) EXPECT_EQ(disc != "no-such-disc", helper.Open(Disc(disc)).ok) << disc;
    const navproto::RestartedReply restarted = helper.Restart(1);
    EXPECT_FALSE(restarted.played);
    EXPECT_FALSE(restarted.place.navigating);
    EXPECT_EQ(0, restarted.place.current_title);
    EXPECT_EQ(0, restarted.place.pgc_length);
    EXPECT_EQ(0, restarted.disc.title_count);
    EXPECT_EQ(0, restarted.disc.total_duration);
    ExpectNothingPast(restarted.disc, 0);
    EXPECT_FALSE(helper.Streams().known);
  }
}

TEST(NavigationContext, NullContextAnswers) {
  EXPECT_EQ(-1, count_audio_streams(nullptr));
  EXPECT_EQ(-1, count_subtitle_streams(nullptr));
  EXPECT_FALSE(play_title(nullptr, 1));
  EXPECT_FALSE(restart_title(nullptr, 1));
  EXPECT_FALSE(reopen_dvd_context(nullptr));
  EXPECT_FALSE(skip_to_cell_and_nav(nullptr, true, true));
  int32_t event = 0;
  int32_t len = 0;
  uint8_t block[kDvdBlockSize];
  EXPECT_FALSE(get_next_block_local(nullptr, block, &event, &len));
}

int OpenDescriptors() {
  int count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
  return count;
}

// The context's owner closes the disc with it: an image, which libdvdread keeps
// open while the handle lives, leaves no descriptor behind.
TEST(NavigationContext, DroppingTheContextClosesTheDisc) {
  DVD_REQUIRE_DISC("dvd-three.iso");
  const int before = OpenDescriptors();
  Context ctx = Open(Disc("dvd-three.iso"));
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(play_title(ctx.get(), 1));
  EXPECT_GT(OpenDescriptors(), before);
  ctx.reset();
  EXPECT_EQ(before, OpenDescriptors());
}

TEST(NavigationContext, ReopenReplaysTheCurrentTitle) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Open(Disc("dvd-three"));
  ASSERT_TRUE(ctx);
  // Without a current title the navigation comes back stopped.
  ASSERT_TRUE(reopen_dvd_context(ctx.get()));
  EXPECT_TRUE(ctx->stopped);

  ASSERT_TRUE(play_title(ctx.get(), 3));
  ctx->stopped = true;
  ctx->read_state = DVD_READ_ERROR;
  ctx->pending = 100;
  ASSERT_TRUE(reopen_dvd_context(ctx.get()));
  EXPECT_FALSE(ctx->stopped);
  EXPECT_EQ(3, ctx->current_title);
  EXPECT_EQ(DVD_READ_NEED_BLOCK, ctx->read_state);
  EXPECT_EQ(0, ctx->pending);
  EXPECT_NEAR(Micros(kThreeTitles[2].seconds), ticks_to_microseconds(ctx->pgc_length), kDurationTolerance);
}

TEST(NavigationContext, AdvancingFindsCellChangeAndNavigationPacket) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Open(Disc("dvd-three"));
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(play_title(ctx.get(), 3));
  // play_title stops just after the first cell change: the next wanted event is a navigation packet.
  ASSERT_TRUE(skip_to_cell_and_nav(ctx.get(), false, true));
  EXPECT_GE(ctx->current_time, 0);
  const int64_t first = ctx->current_time;
  // Both wishes: the packets of the first cell satisfy one, the second chapter's cell change
  // (2 s in, to within a video unit) the other, and it forgets the packet time.
  ASSERT_TRUE(skip_to_cell_and_nav(ctx.get(), true, true));
  EXPECT_EQ(-1, ctx->current_time);
  EXPECT_NEAR(2 * 90000, ctx->cell_start, 30000) << "the cell's start in 90 kHz ticks";
  ASSERT_TRUE(skip_to_cell_and_nav(ctx.get(), false, true));
  EXPECT_EQ(ctx->cell_start, ctx->current_time) << "the cell's first packet, in the same ticks";
  EXPECT_GT(ctx->current_time, first);
  ctx->read_state = DVD_READ_TITLE_ENDED;
  EXPECT_FALSE(skip_to_cell_and_nav(ctx.get(), true, true)) << "a finished read is not advanced";
}

TEST(NavigationContext, SameDiscFromManyThreadsAtOnce) {
  DVD_REQUIRE_DISC("dvd-three");
  constexpr int kThreads = 8;
  std::vector<int> titleCounts(kThreads, -2);
  std::vector<int64_t> totals(kThreads, -2);
  std::vector<int> played(kThreads, -2);  // 1 played, 0 not, -2 not asked
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &titleCounts, &totals, &played] {
      const int title = i % 3 + 1;
      Conversation helper;
      const navproto::OpenedReply opened = helper.Open(Disc(i % 2 ? "dvd-three" : "dvd-three.iso"), title);
      if (!opened.ok) return;
      titleCounts[i] = opened.disc.title_count;
      totals[i] = opened.disc.total_duration;
      played[i] = helper.Restart(title).played ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  int64_t expected = 0;
  for (const TitleFacts& f : kThreeTitles) expected += Micros(f.seconds);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(3, titleCounts[i]) << "thread " << i;
    EXPECT_NEAR(expected, totals[i], 3 * kDurationTolerance) << "thread " << i;
    EXPECT_EQ(1, played[i]) << "thread " << i;
  }
}

}  // namespace
