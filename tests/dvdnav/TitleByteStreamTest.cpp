// The helper's byte stream of a title: its reads, how they end, and its seeks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DvdTestSupport.h"
#include "dvdnav/TitleByteStream.h"
#include "navproto/MpegClock.h"

using namespace dvdtest;

namespace {

constexpr int kLargeBuffer = 20 * kDvdBlockSize;

// A context playing `title` from its start.
Context Playing(const char* disc, int title) {
  Context ctx = Open(Disc(disc));
  if (ctx && !play_title(ctx.get(), title)) ctx.reset();
  return ctx;
}

struct Drained {
  int64_t bytes = 0;
  ReadEnd end = ReadEnd::More;
};

// Reads until the stream gives nothing more.
Drained ReadToEnd(DVDContext* ctx, int size = kLargeBuffer) {
  std::vector<uint8_t> buffer(size);
  Drained d;
  for (;;) {
    const TitleRead got = read_title_data(ctx, buffer.data(), size);
    d.end = got.end;
    if (got.bytes <= 0) return d;
    d.bytes += got.bytes;
  }
}

int Read(DVDContext* ctx, uint8_t* buffer, int size) { return read_title_data(ctx, buffer, size).bytes; }

bool IsPackHeader(const uint8_t* data) { return data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xba; }

TEST(TitleByteStream, SmallBufferLeavesTheRestOfTheBlockPending) {
  DVD_REQUIRE_DISC("dvd-three");
  Context split = Playing("dvd-three", 1);
  Context whole = Playing("dvd-three", 1);
  ASSERT_TRUE(split && whole);

  std::vector<uint8_t> pieces(kDvdBlockSize * 2);
  ASSERT_EQ(1000, Read(split.get(), pieces.data(), 1000));
  EXPECT_EQ(kDvdBlockSize - 1000, split->pending);
  // The rest of the block comes first; less than a block of room is left, so nothing more.
  ASSERT_EQ(kDvdBlockSize - 1000, Read(split.get(), pieces.data() + 1000, kDvdBlockSize));
  EXPECT_EQ(0, split->pending);

  std::vector<uint8_t> block(kDvdBlockSize);
  ASSERT_EQ(kDvdBlockSize, Read(whole.get(), block.data(), kDvdBlockSize));
  EXPECT_EQ(0, whole->pending);
  EXPECT_TRUE(IsPackHeader(block.data()));
  EXPECT_EQ(0, std::memcmp(block.data(), pieces.data(), kDvdBlockSize));
}

TEST(TitleByteStream, LargeBufferTakesWholeBlocksOnly) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 1);
  ASSERT_TRUE(ctx);
  std::vector<uint8_t> buffer(kLargeBuffer + 1000);
  for (int size : {kLargeBuffer, kLargeBuffer + 1000, 3 * kDvdBlockSize}) {
    const int got = Read(ctx.get(), buffer.data(), size);
    ASSERT_GT(got, 0);
    EXPECT_EQ(0, got % kDvdBlockSize) << size;
    EXPECT_EQ(0, ctx->pending) << size;
    EXPECT_GT(got + kDvdBlockSize, size) << "the buffer is filled while a block still fits";
    EXPECT_TRUE(IsPackHeader(buffer.data()));
  }
}

TEST(TitleByteStream, WholeTitleEndsWithTheNavigationStopped) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 3);
  ASSERT_TRUE(ctx);
  const Drained d = ReadToEnd(ctx.get());
  // Navigation packets are not passed on, and cell changes inside the title add nothing.
  EXPECT_GT(d.bytes, ctx->title_size * 9 / 10);
  EXPECT_LT(d.bytes, ctx->title_size);
  EXPECT_EQ(0, d.bytes % kDvdBlockSize);
  EXPECT_TRUE(ctx->stopped);
  EXPECT_EQ(DVD_READ_TITLE_ENDED, ctx->read_state);
  EXPECT_GT(ctx->last_cell_position, 0) << "the later cells were accepted";
  EXPECT_NEAR(Micros(kThreeTitles[2].seconds), ticks_to_microseconds(ctx->current_time), 700000)
      << "the last navigation packet's time";

  // Stopped: nothing more, not even pending bytes.
  ctx->pending = 10;
  uint8_t buffer[kDvdBlockSize];
  for (int size : {kDvdBlockSize, 10}) {
    const TitleRead got = read_title_data(ctx.get(), buffer, size);
    EXPECT_EQ(0, got.bytes) << size;
    EXPECT_EQ(ReadEnd::Stopped, got.end) << size;
  }
}

TEST(TitleByteStream, StillFramesAndWaitsAreSkipped) {
  DVD_REQUIRE_DISC("dvd-single");
  // The first cell ends in an indefinite still; both cells' data arrive.
  Context ctx = Playing("dvd-single", 1);
  ASSERT_TRUE(ctx);
  const Drained d = ReadToEnd(ctx.get());
  EXPECT_GT(d.bytes, ctx->title_size * 9 / 10);
  EXPECT_TRUE(ctx->stopped);
}

// The plug-in would be asked again after a read of nothing, for ever: the read says
// why it gave nothing, which the plug-in tells libavformat as the end of input.
TEST(TitleByteStream, EndedOrFailedReadIsTheEndUntilASeek) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 2);
  ASSERT_TRUE(ctx);
  uint8_t buffer[kLargeBuffer];
  const std::pair<int32_t, ReadEnd> cases[] = {{DVD_READ_TITLE_ENDED, ReadEnd::TitleEnded},
                                               {DVD_READ_ERROR, ReadEnd::ReadFailed}};
  for (const auto& [state, end] : cases) {
    ctx->read_state = state;
    TitleRead got = read_title_data(ctx.get(), buffer, sizeof buffer);
    EXPECT_EQ(0, got.bytes) << state;
    EXPECT_EQ(end, got.end) << state;
    // Pending bytes still come out first.
    ctx->pending = 100;
    got = read_title_data(ctx.get(), buffer, sizeof buffer);
    EXPECT_EQ(100, got.bytes) << state;
    EXPECT_EQ(ReadEnd::More, got.end) << state;
    EXPECT_EQ(end, read_title_data(ctx.get(), buffer, sizeof buffer).end) << state;
  }
  EXPECT_EQ(0, seek_title_data(ctx.get(), 0, Whence::Set));
  EXPECT_EQ(DVD_READ_NEED_BLOCK, ctx->read_state);
  EXPECT_GT(Read(ctx.get(), buffer, sizeof buffer), 0);
}

// A jump back replays cells already read (a loop): the title has been read once.
TEST(TitleByteStream, CellChangeBackwardsEndsTheTitle) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 3);
  ASSERT_TRUE(ctx);
  // Pretend a later cell was seen already: the next cell change looks like a jump back.
  ctx->last_cell_position = INT32_MAX;
  const Drained d = ReadToEnd(ctx.get());
  EXPECT_EQ(0, d.bytes % kDvdBlockSize) << "no event record goes out as data";
  EXPECT_LT(d.bytes, ctx->title_size * 9 / 10);
  EXPECT_EQ(ReadEnd::TitleEnded, d.end);
  EXPECT_EQ(DVD_READ_TITLE_ENDED, ctx->read_state);
  EXPECT_FALSE(ctx->stopped);
}

// Titles whose program chains end the way discs end them: reading stops where the
// title's own content stops, with the end of input, whatever the navigation does next.
struct TitleEnd {
  const char* what;
  const char* disc;
  int title;
  const std::vector<TitleFacts>* facts;
};

void PrintTo(const TitleEnd& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class AuthoredTitleEnd : public ::testing::TestWithParam<TitleEnd> {};

TEST_P(AuthoredTitleEnd, ReadingEndsWithTheTitlesOwnBlocks) {
  const TitleEnd& c = GetParam();
  DVD_REQUIRE_DISC(c.disc);
  Context ctx = Playing(c.disc, c.title);
  ASSERT_TRUE(ctx);
  const Drained d = ReadToEnd(ctx.get());
  // The title's end, or a stop once the navigation stopped at a plain end.
  EXPECT_TRUE(d.end == ReadEnd::TitleEnded || (d.end == ReadEnd::Stopped && ctx->stopped)) << c.what;
  EXPECT_EQ(0, d.bytes % kDvdBlockSize) << c.what << ": no event record goes out as data";
  EXPECT_GT(d.bytes, ctx->title_size * 9 / 10) << c.what;
  EXPECT_LT(d.bytes, ctx->title_size) << c.what;
  EXPECT_EQ(DVD_READ_TITLE_ENDED, ctx->read_state) << c.what;
  EXPECT_NEAR(Micros((*c.facts)[c.title - 1].seconds), ticks_to_microseconds(ctx->current_time), 700000) << c.what;

  // A seek brings the title back, from wherever the navigation went, and lands on the
  // video unit at or before its target.
  EXPECT_EQ(0, seek_title_data(ctx.get(), kDvdBlockSize, Whence::Set)) << c.what;
  EXPECT_EQ(0, seek_title_data(ctx.get(), 0, Whence::Set)) << c.what;
  EXPECT_EQ(d.bytes, ReadToEnd(ctx.get()).bytes) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    PostCommands, AuthoredTitleEnd,
    ::testing::Values(TitleEnd{"jump title 2", "dvd-authored", 1, &kAuthoredTitles},
                      TitleEnd{"call a menu that loops", "dvd-authored", 2, &kAuthoredTitles},
                      TitleEnd{"plain end", "dvd-authored", 3, &kAuthoredTitles},
                      TitleEnd{"one cell, jump title to itself", "dvd-self-loops", 1, &kSelfLoopTitles},
                      TitleEnd{"one cell, jump cell 1", "dvd-self-loops", 2, &kSelfLoopTitles},
                      TitleEnd{"two cells, jump cell 1", "dvd-self-loops", 3, &kSelfLoopTitles},
                      TitleEnd{"one cell with a still, jump title to itself", "dvd-self-loops", 4, &kSelfLoopTitles}),
    [](const auto& info) {
      std::string disc = info.param.disc;
      disc.erase(std::remove(disc.begin(), disc.end(), '-'), disc.end());
      return disc + "_title" + std::to_string(info.param.title);
    });

// A title may go on in another program chain of its title set, whose positions start
// again from 0; coming back to a chain already read is a loop.
TEST(TitleByteStream, AnotherProgramChainOfTheTitleGoesOnButAReadOneEnds) {
  DVD_REQUIRE_DISC("dvd-three");
  const Drained whole = [] {
    Context ctx = Playing("dvd-three", 3);
    return ctx ? ReadToEnd(ctx.get()) : Drained{};
  }();
  ASSERT_GT(whole.bytes, 0);

  Context goesOn = Playing("dvd-three", 3);
  ASSERT_TRUE(goesOn);
  const int32_t pgc = goesOn->current_pgc;
  ASSERT_GT(pgc, 0);
  // As if a later chain (positions far on) were being read and this one had not been.
  goesOn->current_pgc = pgc + 1;
  std::memset(goesOn->visited_pgcs, 0, sizeof goesOn->visited_pgcs);
  goesOn->last_cell_position = INT32_MAX;
  EXPECT_EQ(whole.bytes, ReadToEnd(goesOn.get()).bytes);

  Context loops = Playing("dvd-three", 3);
  ASSERT_TRUE(loops);
  loops->current_pgc = pgc + 1;  // this chain stays marked as read
  const Drained looped = ReadToEnd(loops.get());
  EXPECT_LT(looped.bytes, whole.bytes / 2);
  EXPECT_EQ(DVD_READ_TITLE_ENDED, loops->read_state);
}

TEST(TitleByteStream, ReadingThatGetsNowhereEnds) {
  DVD_REQUIRE_DISC("dvd-authored");
  Context ctx = Playing("dvd-authored", 5);
  ASSERT_TRUE(ctx);
  // As if every navigation packet from here on lay no further than one already seen.
  ctx->furthest_position = INT32_MAX;
  ctx->fetches_without_progress = kDvdNoProgressFetchLimit - 50;
  const Drained d = ReadToEnd(ctx.get());
  EXPECT_EQ(ReadEnd::TitleEnded, d.end);
  EXPECT_LE(d.bytes, 51 * kDvdBlockSize);
  EXPECT_EQ(DVD_READ_TITLE_ENDED, ctx->read_state);
}

TEST(TitleByteStream, NoNavigationMeansNoStream) {
  DVDContext ctx;
  uint8_t buffer[16];
  for (DVDContext* none : {&ctx, static_cast<DVDContext*>(nullptr)}) {
    const TitleRead got = read_title_data(none, buffer, sizeof buffer);
    EXPECT_EQ(0, got.bytes);
    EXPECT_EQ(ReadEnd::Stopped, got.end);
    for (Whence whence : {Whence::Set, Whence::Size}) EXPECT_EQ(std::nullopt, seek_title_data(none, 0, whence));
  }
}

TEST(TitleByteStream, SizeQuery) {
  DVD_REQUIRE_DISC("dvd-three");
  Context never = Open(Disc("dvd-three"));
  ASSERT_TRUE(never);
  EXPECT_EQ(std::nullopt, seek_title_data(never.get(), 0, Whence::Size)) << "no title played";
  Context ctx = Playing("dvd-three", 1);
  ASSERT_TRUE(ctx);
  EXPECT_GT(ctx->title_size, 0);
  EXPECT_EQ(ctx->title_size, seek_title_data(ctx.get(), 0, Whence::Size));
}

TEST(TitleByteStream, SeeksThatCannotBeServed) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 1);
  ASSERT_TRUE(ctx);
  const int64_t size = ctx->title_size;
  struct Request {
    int64_t offset;
    Whence whence;
  };
  for (const Request& r : {Request{size, Whence::Set}, Request{size + 1, Whence::Set}, Request{-1, Whence::Set},
                           Request{0, Whence::Current}, Request{kDvdBlockSize, Whence::Current},
                           Request{0, Whence::End}, Request{-kDvdBlockSize, Whence::End}})
    EXPECT_EQ(std::nullopt, seek_title_data(ctx.get(), r.offset, r.whence))
        << r.offset << " whence " << static_cast<int>(r.whence);
}

TEST(TitleByteStream, SeekLandsOnABlockOfTheTitle) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 3);
  ASSERT_TRUE(ctx);
  const int64_t size = ctx->title_size;
  uint8_t buffer[kLargeBuffer];
  for (int64_t offset : {size / 2, size - 1, int64_t{0}, size / 3 + 1000}) {
    ctx->pending = 7;
    const std::optional<int64_t> sought = seek_title_data(ctx.get(), offset, Whence::Set);
    ASSERT_TRUE(sought) << offset;
    const int64_t landed = *sought;
    ASSERT_GE(landed, 0) << offset;
    EXPECT_LT(landed, size) << offset;
    EXPECT_EQ(0, landed % kDvdBlockSize) << offset;
    EXPECT_EQ(landed / kDvdBlockSize, ctx->last_cell_position) << offset;
    EXPECT_EQ(7, ctx->pending) << "a seek leaves pending bytes alone";
    // The search lands on the start of a video unit at or before the target.
    EXPECT_LE(landed, offset) << offset;
    EXPECT_GE(ctx->current_time, 0) << offset;
    ctx->pending = 0;
    EXPECT_GT(Read(ctx.get(), buffer, sizeof buffer), 0) << offset;
  }
}

TEST(TitleByteStream, SeekOnAStoppedNavigationReopensIt) {
  DVD_REQUIRE_DISC("dvd-three");
  Context ctx = Playing("dvd-three", 2);
  ASSERT_TRUE(ctx);
  const Drained first = ReadToEnd(ctx.get());
  ASSERT_TRUE(ctx->stopped);
  EXPECT_EQ(ReadEnd::Stopped, read_title_data(ctx.get(), nullptr, 0).end);

  EXPECT_EQ(0, seek_title_data(ctx.get(), 0, Whence::Set));
  EXPECT_FALSE(ctx->stopped);
  EXPECT_EQ(2, ctx->current_title);
  const Drained again = ReadToEnd(ctx.get());
  EXPECT_EQ(first.bytes, again.bytes) << "the title is read once more from its start";

  // Byte 1, in the block the re-open stands at, is answered at once.
  ASSERT_TRUE(ctx->stopped);
  EXPECT_EQ(0, seek_title_data(ctx.get(), 1, Whence::Set));
  EXPECT_FALSE(ctx->stopped);
}

// --- against a plain libdvdnav reader -------------------------------------------------

// Picture start codes (00 00 01 00) in a block: the same count for the same blocks.
int64_t Pictures(const uint8_t* data, int size) {
  int64_t n = 0;
  for (int i = 0; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0) ++n;
  return n;
}

// The pictures of `title` as the plainest libdvdnav reader gets them: every block from
// playing the title until the navigation stops or leaves it, stills and waits skipped.
int64_t PlainReaderPictures(const std::string& disc, int title) {
  dvdnav_t* nav = nullptr;
  if (dvdnav_open(&nav, disc.c_str()) != DVDNAV_STATUS_OK) return -1;
  dvdnav_set_PGC_positioning_flag(nav, 1);
  int64_t pictures = 0;
  if (dvdnav_title_play(nav, title) != DVDNAV_STATUS_OK) pictures = -1;
  for (bool reading = pictures == 0; reading;) {
    uint8_t block[kDvdBlockSize];
    int32_t event = 0;
    int32_t len = 0;
    if (dvdnav_get_next_block(nav, block, &event, &len) != DVDNAV_STATUS_OK) break;
    switch (event) {
      case DVDNAV_BLOCK_OK:
        pictures += Pictures(block, len);
        break;
      case DVDNAV_CELL_CHANGE: {
        int32_t playing = 0;
        int32_t part = 0;
        reading = dvdnav_is_domain_vts(nav) && dvdnav_current_title_info(nav, &playing, &part) == DVDNAV_STATUS_OK &&
                  playing == title;
        break;
      }
      case DVDNAV_STILL_FRAME:
        dvdnav_still_skip(nav);
        break;
      case DVDNAV_WAIT:
        dvdnav_wait_skip(nav);
        break;
      case DVDNAV_STOP:
        reading = false;
        break;
      default:
        break;
    }
  }
  dvdnav_close(nav);
  return pictures;
}

struct PlainCase {
  const char* disc;
  int title;
  double seconds;  // the title's length
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.disc << " title " << c.title; }

class TitleLikeAPlainReader : public ::testing::TestWithParam<PlainCase> {};

// The stream hands out every picture a plain reader gets, in titles of one program
// chain and of two, with stills and post commands, and its sizes and times are the
// whole title's.
TEST_P(TitleLikeAPlainReader, HandsOutEveryPictureOnTheTitlesOwnBytesAndTime) {
  const PlainCase& c = GetParam();
  DVD_REQUIRE_DISC(c.disc);
  const int64_t expected = PlainReaderPictures(Disc(c.disc), c.title);
  ASSERT_GT(expected, 0);
  Context ctx = Playing(c.disc, c.title);
  ASSERT_TRUE(ctx);
  std::vector<uint8_t> buffer(kLargeBuffer);
  int64_t pictures = 0;
  int64_t bytes = 0;
  for (;;) {
    const TitleRead got = read_title_data(ctx.get(), buffer.data(), kLargeBuffer);
    if (got.bytes <= 0) break;
    bytes += got.bytes;
    // Block by block, as the plain reader counts.
    for (int at = 0; at < got.bytes; at += kDvdBlockSize)
      pictures += Pictures(buffer.data() + at, std::min(kDvdBlockSize, got.bytes - at));
  }
  EXPECT_EQ(pictures, expected);
  EXPECT_LE(bytes, ctx->title_size);
  EXPECT_NEAR(Micros(c.seconds), ticks_to_microseconds(ctx->pgc_length), 100000);
  EXPECT_NEAR(Micros(c.seconds), ticks_to_microseconds(ctx->current_time), 700000) << "the last navigation packet";
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleLikeAPlainReader,
                         ::testing::Values(PlainCase{"dvd-three", 1, 4}, PlainCase{"dvd-three", 3, 6},
                                           PlainCase{"dvd-single", 1, 5}, PlainCase{"dvd-cell-chapters", 2, 5},
                                           PlainCase{"dvd-authored", 1, 3}, PlainCase{"dvd-authored", 4, 4},
                                           PlainCase{"dvd-chains", 1, 6}, PlainCase{"dvd-chains", 2, 2},
                                           PlainCase{"dvd-angles", 1, 5}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.disc) + "_" + std::to_string(info.param.title);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
