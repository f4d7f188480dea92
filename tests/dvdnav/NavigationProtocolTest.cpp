// The wire between the plug-in and its helper: a batch of blocks as the helper
// writes it and the plug-in takes it, the batches a lying helper may send, and
// the requests the helper refuses to guess at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dvdnav/NavigationServer.h"
#include "navproto/Protocol.h"

namespace {

using navproto::BatchFault;
using navproto::BlockState;
using navproto::Message;

// A Blocks payload starts with a 32-bit block count. The tests below patch payloads at fixed
// offsets, so these constants have to follow the layout that BlocksWriter produces and
// DecodeBlocks reads.
constexpr size_t kCountBytes = sizeof(uint32_t);
// The block's size followed by the three 64-bit fields of its state: 4 + 3 * 8 = 28 bytes.
constexpr size_t kBlockHeaderBytes = sizeof(uint32_t) + 3 * sizeof(int64_t);

// One block to put in a reply. The fill character differs between the blocks of a batch, so bytes
// taken from the wrong block show up in a comparison.
struct WrittenBlock {
  uint32_t size;
  BlockState state;
  char fill;
};

// A reply as the helper writes one: each block read into the room it is given,
// and a last room given but not kept, as when the title ends under a read.
std::string Written(const std::vector<WrittenBlock>& blocks, ReadEnd end, const navproto::Place& place) {
  // One room more than there are blocks, because the unkept room at the end has to fit as well.
  navproto::BlocksWriter writer(static_cast<uint32_t>(blocks.size() + 1));
  for (const WrittenBlock& block : blocks) {
    // The whole room is filled even for a shorter block. Keep is told the real size, so a block of
    // 100 bytes must come out as 100 and not as the full room.
    std::memset(writer.Room(), block.fill, kDvdBlockSize);
    writer.Keep(block.size, block.state);
  }
  // No Keep follows this room, so Finish has to leave it out. If it stayed in, the count would be
  // one too high or the end and place would no longer follow the last kept block.
  std::memset(writer.Room(), 'z', kDvdBlockSize);
  return writer.Finish(end, place);
}

// Title 2 playing, 5 s into its 6 s chain.
navproto::Place Playing() { return {true, 2, 300 * kDvdBlockSize, 6 * 90000, 5 * 90000, false}; }

TEST(BlocksReply, WhatTheHelperWritesThePluginTakes) {
  // The values sit on the edge of what the decoder accepts: a current time of -1, a chain length
  // of 0 and a title size of -1. The short block stands in the middle so that the third one is
  // found only if the offsets follow the real sizes.
  const std::vector<WrittenBlock> blocks = {{kDvdBlockSize, {90000, 540000, 614400}, 'a'},
                                            {100, {-1, 540000, 614400}, 'b'},
                                            {kDvdBlockSize, {93003, 0, -1}, 'c'}};
  navproto::Batch batch;
  ASSERT_EQ(BatchFault::None, navproto::DecodeBlocks(Written(blocks, ReadEnd::TitleEnded, Playing()), &batch));
  ASSERT_EQ(blocks.size(), batch.blocks.size()) << "the room not kept is no block";
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const navproto::Batch::Block& block = batch.blocks[i];
    EXPECT_EQ(blocks[i].size, block.size);
    EXPECT_EQ(blocks[i].state.current_time, block.state.current_time);
    EXPECT_EQ(blocks[i].state.pgc_length, block.state.pgc_length);
    EXPECT_EQ(blocks[i].state.title_size, block.state.title_size);
    // A decoded block carries no bytes of its own. Its offset and size point into batch.payload,
    // so the batch has to be kept for as long as the blocks are used.
    EXPECT_EQ(std::string(blocks[i].size, blocks[i].fill), batch.payload.substr(block.offset, block.size));
  }
  EXPECT_EQ(ReadEnd::TitleEnded, batch.end);
  EXPECT_EQ(2, batch.place.current_title);
  EXPECT_EQ(5 * 90000, batch.place.current_time);
  EXPECT_EQ(6 * 90000, batch.place.pgc_length);
  EXPECT_TRUE(batch.place.navigating);
}

TEST(BlocksReply, AnEmptyBatchSaysWhyNothingCame) {
  // ReadEnd::More is left out on purpose: an empty batch that promises more is refused as
  // BadBatch, which the last case of the faults below checks.
  for (ReadEnd end : {ReadEnd::TitleEnded, ReadEnd::ReadFailed, ReadEnd::Stopped}) {
    navproto::Batch batch;
    EXPECT_EQ(BatchFault::None, navproto::DecodeBlocks(Written({}, end, Playing()), &batch));
    EXPECT_TRUE(batch.blocks.empty());
    EXPECT_EQ(end, batch.end);
  }
}

// A batch a lying or broken helper may send, made from a good one.
struct BrokenBatch {
  const char* what;
  // Changes the good payload in place, or replaces it altogether.
  std::function<void(std::string&)> breakIt;
  // Which check has to object: TooManyBlocks for the count, BadBlock for a block's header or data,
  // BadBatch for the end, the place or what follows them.
  BatchFault fault;
};

// GoogleTest finds this by argument lookup and prints the case's words when a test fails, instead
// of the bytes of the struct.
void PrintTo(const BrokenBatch& c, std::ostream* os) { *os << c.what; }

// The type of the value decides how many bytes are replaced, which is why callers spell out
// uint32_t{0} or int64_t{-2}. The payload does not grow, so at + sizeof(T) must lie within it.
template <typename T>
void Overwrite(std::string& payload, size_t at, T value) {
  std::memcpy(payload.data() + at, &value, sizeof value);
}

constexpr size_t kFirstBlock = kCountBytes;
// Where the batch's end code stands: with 2048-byte blocks, 4 + 2 * (28 + 2048) = 4156. This holds
// only for a batch of exactly two full blocks, as the test below builds it.
constexpr size_t kAfterTwoBlocks = kCountBytes + 2 * (kBlockHeaderBytes + kDvdBlockSize);

class BrokenBlocksReply : public ::testing::TestWithParam<BrokenBatch> {};

TEST_P(BrokenBlocksReply, IsRefusedWithWhatIsWrong) {
  const std::vector<WrittenBlock> two = {{kDvdBlockSize, {90000, 540000, 614400}, 'a'},
                                         {kDvdBlockSize, {93003, 540000, 614400}, 'b'}};
  // More is a valid end here because the batch has blocks, so the refusal comes from what breakIt
  // does next.
  std::string payload = Written(two, ReadEnd::More, Playing());
  GetParam().breakIt(payload);
  navproto::Batch batch;
  EXPECT_EQ(GetParam().fault, navproto::DecodeBlocks(payload, &batch));
}

// Offsets count from the payload's start: the first block's size is at 4, its current time at 8
// and its chain length at 16. A time of -2 is one below the lowest accepted value, while a chain
// length is already refused at -1. Cutting the payload after the end code, at 4156 + 4 = 4160
// bytes, leaves the end readable and takes away only the place.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenBlocksReply,
    ::testing::Values(
        BrokenBatch{"more blocks than a batch holds",
                    [](std::string& p) { Overwrite(p, 0, navproto::kMaxBatchBlocks + 1); }, BatchFault::TooManyBlocks},
        BrokenBatch{"no count", [](std::string& p) { p.resize(2); }, BatchFault::TooManyBlocks},
        BrokenBatch{"a block cut short", [](std::string& p) { p.resize(kFirstBlock + kBlockHeaderBytes + 10); },
                    BatchFault::BadBlock},
        BrokenBatch{"an empty block", [](std::string& p) { Overwrite(p, kFirstBlock, uint32_t{0}); },
                    BatchFault::BadBlock},
        BrokenBatch{"a block over a sector",
                    [](std::string& p) { Overwrite(p, kFirstBlock, uint32_t{kDvdBlockSize + 1}); },
                    BatchFault::BadBlock},
        BrokenBatch{"a time before the chain's start",
                    [](std::string& p) { Overwrite(p, kFirstBlock + sizeof(uint32_t), int64_t{-2}); },
                    BatchFault::BadBlock},
        BrokenBatch{"a negative chain length",
                    [](std::string& p) { Overwrite(p, kFirstBlock + sizeof(uint32_t) + 8, int64_t{-1}); },
                    BatchFault::BadBlock},
        BrokenBatch{"an end no reader knows", [](std::string& p) { Overwrite(p, kAfterTwoBlocks, int32_t{7}); },
                    BatchFault::BadBatch},
        BrokenBatch{"FFmpeg's end of file for an end",
                    [](std::string& p) { Overwrite(p, kAfterTwoBlocks, int32_t{-541478725}); }, BatchFault::BadBatch},
        BrokenBatch{"no place", [](std::string& p) { p.resize(kAfterTwoBlocks + sizeof(int32_t)); },
                    BatchFault::BadBatch},
        BrokenBatch{"bytes after the place", [](std::string& p) { p += 'x'; }, BatchFault::BadBatch},
        BrokenBatch{"nothing, and no end either", [](std::string& p) { p = Written({}, ReadEnd::More, Playing()); },
                    BatchFault::BadBatch}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // unique, so "no count" becomes "no_count". Two cases whose words differ only in punctuation
      // would collide.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Each chapter reply comes back as it went: the start ticks, their count, and an
// unknown title's reply that carries none.
TEST(ChapterStartsReply, WhatTheHelperWritesThePluginTakes) {
  // The longest list the decoder takes. One start more is refused in the garbled messages below.
  std::vector<int64_t> most(kDvdMostChapters);
  for (size_t i = 0; i < most.size(); ++i) most[i] = static_cast<int64_t>(i) * 90000;
  const navproto::ChapterStartsReply replies[] = {
      {false, {}},
      {true, {0}},
      {true, {0, 162000, 378000}},
      {true, {0, int64_t{1} << 40}},  // longer than any disc: judged by the plug-in, not the wire
      {true, most},
  };
  for (const navproto::ChapterStartsReply& sent : replies) {
    SCOPED_TRACE(std::to_string(sent.starts.size()) + " starts");
    // Filled beforehand with other values, so a decoder that appends to the old starts, or leaves
    // them alone for an unknown title, fails the comparison.
    navproto::ChapterStartsReply got{true, {7, 8, 9}};
    ASSERT_TRUE(navproto::Decode(navproto::Encode(sent), &got));
    EXPECT_EQ(sent.known, got.known);
    EXPECT_EQ(sent.starts, got.starts);
  }
  // The wire carries any title number unchanged, even 0 and -1. Whether such a title exists is not
  // for Decode to say.
  for (const int32_t title : {0, 1, 99, -1}) {
    navproto::ChaptersRequest got;
    ASSERT_TRUE(navproto::Decode(navproto::Encode(navproto::ChaptersRequest{title}), &got));
    EXPECT_EQ(title, got.title);
  }
}

// A title's attributes come back as they went, from none to as many streams as a
// title set holds; an unknown title's reply carries none.
TEST(TitleAttributesReply, WhatTheHelperWritesThePluginTakes) {
  navproto::TitleAttributesReply full;
  full.known = true;
  full.attributes.aspect = DvdAspect::Wide;
  full.attributes.audioCount = kDvdAudioStreams;
  // Every stream gets its own language and channel count, so swapped entries are noticed. The
  // language holds two letters, the first in the high byte: stream 0 is 'a' << 8 | 'z' = 0x617a.
  for (int i = 0; i < kDvdAudioStreams; ++i)
    full.attributes.audio[i] = {static_cast<uint16_t>(('a' + i) << 8 | 'z'), DvdAudioFormat::Dts,
                                static_cast<uint8_t>(i)};
  full.attributes.subpictureCount = kDvdSubpictureStreams;
  for (int i = 0; i < kDvdSubpictureStreams; ++i) full.attributes.subpictures[i] = static_cast<uint16_t>(0x6100 + i);
  navproto::TitleAttributesReply empty;
  empty.known = true;
  for (const navproto::TitleAttributesReply& sent : {navproto::TitleAttributesReply{}, empty, full}) {
    navproto::TitleAttributesReply got;
    // A leftover count that decoding must overwrite: the first two replies have no audio streams
    // and have to bring it back to 0.
    got.attributes.audioCount = 3;
    ASSERT_TRUE(navproto::Decode(navproto::Encode(sent), &got));
    EXPECT_EQ(sent.known, got.known);
    EXPECT_EQ(sent.attributes.aspect, got.attributes.aspect);
    // This has to stop the test on a mismatch, since the loop below indexes both arrays by the
    // sent count.
    ASSERT_EQ(sent.attributes.audioCount, got.attributes.audioCount);
    for (int i = 0; i < sent.attributes.audioCount; ++i) {
      EXPECT_EQ(sent.attributes.audio[i].language, got.attributes.audio[i].language);
      EXPECT_EQ(sent.attributes.audio[i].format, got.attributes.audio[i].format);
      EXPECT_EQ(sent.attributes.audio[i].channels, got.attributes.audio[i].channels);
    }
    ASSERT_EQ(sent.attributes.subpictureCount, got.attributes.subpictureCount);
    // Only the counted languages are compared. Entries past the count are not part of what the
    // reply promises.
    EXPECT_TRUE(std::equal(sent.attributes.subpictures, sent.attributes.subpictures + sent.attributes.subpictureCount,
                           got.attributes.subpictures));
  }
}

// A known attributes reply whose bytes after "known" are these.
std::string AttributesOf(std::initializer_list<uint8_t> bytes) {
  // Written byte by byte so that a case can hold values the encoder would not be given. The order
  // is aspect, audio count, four bytes for each audio stream (language, coding, channels),
  // subpicture count, then two bytes for each language. In {1, 1, 'n', 'e', 6, 2, 0} the 6 is
  // therefore the coding of the only audio stream.
  navproto::Writer w;
  w.Put(uint8_t{1});
  for (const uint8_t byte : bytes) w.Put(byte);
  return w.Bytes();
}

// The stream tables' bytes with the palette's "known" byte set to `known`.
std::string PaletteKnownAs(uint8_t known) {
  auto reply = std::make_unique<navproto::StreamTablesReply>();
  reply->known = true;
  // The byte is found by counting back from the end: 1 + 16 * 4 + 1 + 4 = 70 bytes. That works
  // only while the reply has no title text, and a field added at the end of the reply moves it.
  std::string payload = navproto::Encode(*reply);
  // The reply ends: palette known, 16 entries, title known, the title's length and no title.
  payload[payload.size() - (1 + kDvdPaletteSize * sizeof(uint32_t) + 1 + sizeof(uint32_t))] = static_cast<char>(known);
  return payload;
}

// The chain's colour table travels with the stream tables, in the Streams reply and in
// a move's answer alike.
TEST(StreamTablesReply, CarriesTheChainsColours) {
  auto sent = std::make_unique<navproto::StreamTablesReply>();
  sent->known = true;
  sent->tables.paletteKnown = true;
  // Each entry differs from its neighbours in all three low bytes, from 0x108080 for entry 0 to
  // 0x1f9ead for entry 15, so a shifted or reordered table cannot pass.
  for (int i = 0; i < kDvdPaletteSize; ++i) sent->tables.palette[i] = 0x108080u + static_cast<uint32_t>(i) * 0x010203u;
  auto got = std::make_unique<navproto::StreamTablesReply>();
  ASSERT_TRUE(navproto::Decode(navproto::Encode(*sent), got.get()));
  EXPECT_TRUE(got->tables.paletteKnown);
  EXPECT_TRUE(std::equal(std::begin(sent->tables.palette), std::end(sent->tables.palette), got->tables.palette));

  // The same tables inside a seek's answer, where tables_known says that they are there.
  auto moved = std::make_unique<navproto::SoughtReply>();
  moved->tables_known = true;
  moved->tables = sent->tables;
  auto movedGot = std::make_unique<navproto::SoughtReply>();
  ASSERT_TRUE(navproto::Decode(navproto::Encode(*moved), movedGot.get()));
  EXPECT_TRUE(std::equal(std::begin(sent->tables.palette), std::end(sent->tables.palette), movedGot->tables.palette));

  // The same receiver is used again and still says true from the first decode, so false here
  // proves that the flag is overwritten.
  sent->tables.paletteKnown = false;
  ASSERT_TRUE(navproto::Decode(navproto::Encode(*sent), got.get()));
  EXPECT_FALSE(got->tables.paletteKnown);
  // Shows that PaletteKnownAs hits the right byte. Without this, the case with the value 2 could
  // fail to decode for another reason and still pass.
  ASSERT_TRUE(navproto::Decode(PaletteKnownAs(1), got.get())) << "the byte the garbled case below sets";
  EXPECT_TRUE(got->tables.paletteKnown);
}

// A payload a lying or broken helper (or plug-in) may send, and what it should have been.
struct GarbledMessage {
  const char* what;
  // Runs the decoder and tells whether it accepted the payload. Hiding the message type behind a
  // plain function lets one table hold cases for different messages.
  std::function<bool()> decodes;
};

void PrintTo(const GarbledMessage& c, std::ostream* os) { *os << c.what; }

// The payload is captured by value because the function runs long after the case was built.
// Message is the template's own parameter here and hides the enum of that name.
template <typename Message>
std::function<bool()> Decoding(std::string payload) {
  return [payload] {
    auto message = std::make_unique<Message>();
    return navproto::Decode(payload, message.get());
  };
}

// The count and the number of starts are separate so that they can disagree: ChapterCount(3, 2)
// announces three starts but ends after 1 + 4 + 2 * 8 = 21 bytes.
std::string ChapterCount(uint32_t count, size_t starts) {
  navproto::Writer w;
  w.Put(uint8_t{1});
  w.Put(count);
  for (size_t i = 0; i < starts; ++i) w.Put(static_cast<int64_t>(i));
  return w.Bytes();
}

class UndecodableMessage : public ::testing::TestWithParam<GarbledMessage> {};

TEST_P(UndecodableMessage, DoesNotDecode) { EXPECT_FALSE(GetParam().decodes()); }

// Where possible a case breaks a single rule. The list that is too long really holds all the
// starts it counts, and the nine audio streams come with all nine entries, so only the limit can
// refuse them. For "starts after unknown" substr(1) drops the known byte and a zero takes its
// place, leaving a count and a start that should not be there.
INSTANTIATE_TEST_SUITE_P(
    Faults, UndecodableMessage,
    ::testing::Values(
        GarbledMessage{"a title cut short", Decoding<navproto::ChaptersRequest>(std::string(2, '\1'))},
        GarbledMessage{"a title with bytes after it",
                       Decoding<navproto::ChaptersRequest>(navproto::Encode(navproto::ChaptersRequest{1}) + "x")},
        GarbledMessage{"known chapters, none of them", Decoding<navproto::ChapterStartsReply>(ChapterCount(0, 0))},
        GarbledMessage{
            "one chapter more than a title may have",
            Decoding<navproto::ChapterStartsReply>(ChapterCount(kDvdMostChapters + 1, kDvdMostChapters + 1))},
        GarbledMessage{"fewer starts than counted", Decoding<navproto::ChapterStartsReply>(ChapterCount(3, 2))},
        GarbledMessage{"more starts than counted", Decoding<navproto::ChapterStartsReply>(ChapterCount(2, 3))},
        GarbledMessage{"no count after known", Decoding<navproto::ChapterStartsReply>(std::string(1, '\1'))},
        GarbledMessage{"starts after unknown",
                       Decoding<navproto::ChapterStartsReply>(std::string(1, '\0') + ChapterCount(1, 1).substr(1))},
        GarbledMessage{"a known byte that is no bool", Decoding<navproto::ChapterStartsReply>(std::string(1, '\2'))},
        GarbledMessage{"a palette's known byte that is no bool",
                       Decoding<navproto::StreamTablesReply>(PaletteKnownAs(2))},
        GarbledMessage{"an aspect that is none", Decoding<navproto::TitleAttributesReply>(AttributesOf({3, 0, 0}))},
        GarbledMessage{"nine audio streams", Decoding<navproto::TitleAttributesReply>(AttributesOf(
                                                 {0, 9, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0,
                                                  1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0}))},
        GarbledMessage{"an audio coding that is none",
                       Decoding<navproto::TitleAttributesReply>(AttributesOf({1, 1, 'n', 'e', 6, 2, 0}))},
        GarbledMessage{"33 subpicture streams", Decoding<navproto::TitleAttributesReply>(AttributesOf({1, 0, 33}))},
        GarbledMessage{"fewer subpicture languages than counted",
                       Decoding<navproto::TitleAttributesReply>(AttributesOf({1, 0, 2, 'n', 'e'}))},
        GarbledMessage{"attributes with bytes after them",
                       Decoding<navproto::TitleAttributesReply>(AttributesOf({1, 0, 0, 0}))}),
    [](const auto& info) {
      // The same naming rule as for the broken batches: whatever is not a letter or digit becomes
      // an underscore.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A request the helper cannot decode ends the conversation: it is never guessed at.
TEST(NavigationServer, RefusesARequestItCannotDecode) {
  struct Request {
    const char* what;
    Message type;
    std::string payload;
  };
  // Offset and whence have their proper widths in both seek payloads, so the value of whence is
  // all that can be refused.
  navproto::Writer ffmpegSize;
  ffmpegSize.Put(int64_t{0});
  ffmpegSize.Put(int32_t{0x10000});  // libavformat's AVSEEK_SIZE is not the protocol's
  navproto::Writer unknownWhence;
  unknownWhence.Put(int64_t{0});
  unknownWhence.Put(int32_t{7});
  const std::string read = navproto::Encode(navproto::ReadRequest{});
  // The requests fail in different ways: too few bytes, bytes left over, a value outside the enum,
  // and a message type that only the helper sends.
  const Request requests[] = {
      {"hello without a version", Message::Hello, ""},
      {"open cut short", Message::Open, navproto::Encode(navproto::OpenRequest{"/disc", 1}).substr(0, 6)},
      {"seek with FFmpeg's size code", Message::Seek, ffmpegSize.Bytes()},
      {"seek with an unknown whence", Message::Seek, unknownWhence.Bytes()},
      {"read with bytes after it", Message::Read, read + "x"},
      {"streams with a payload", Message::Streams, "x"},
      {"chapters without a title", Message::Chapters, ""},
      {"a reply sent as a request", Message::Blocks, ""},
  };
  for (const Request& r : requests) {
    // A new server for each request, so no refusal can be the after-effect of an earlier one.
    NavigationServer server;
    Message replyType{};
    std::string reply;
    EXPECT_FALSE(server.Answer(r.type, r.payload, &replyType, &reply)) << r.what;
  }
}

// Without a disc every request still has its answer, which says there is nothing.
TEST(NavigationServer, AnswersEveryRequestWithoutADisc) {
  // No Open is sent, and the one server answers all the requests below in turn.
  NavigationServer server;
  Message type{};
  std::string reply;
  ASSERT_TRUE(server.Answer(Message::Read, navproto::Encode(navproto::ReadRequest{}), &type, &reply));
  EXPECT_EQ(Message::Blocks, type);
  navproto::Batch batch;
  ASSERT_EQ(BatchFault::None, navproto::DecodeBlocks(reply, &batch));
  EXPECT_TRUE(batch.blocks.empty());
  // The reason matters as much as the empty list: with More as its end, DecodeBlocks would have
  // refused this batch.
  EXPECT_EQ(ReadEnd::Stopped, batch.end);

  // Asking for the size needs a title. Answer still succeeds, and the -1 inside the reply says
  // that there is no result.
  ASSERT_TRUE(server.Answer(Message::Seek, navproto::Encode(navproto::SeekRequest{0, Whence::Size}), &type, &reply));
  navproto::SoughtReply sought;
  ASSERT_TRUE(navproto::Decode(reply, &sought));
  EXPECT_EQ(-1, sought.result);
  EXPECT_FALSE(sought.tables_known);

  ASSERT_TRUE(server.Answer(Message::Chapters, navproto::Encode(navproto::ChaptersRequest{1}), &type, &reply));
  EXPECT_EQ(Message::ChapterStarts, type);
  navproto::ChapterStartsReply chapters;
  ASSERT_TRUE(navproto::Decode(reply, &chapters));
  EXPECT_FALSE(chapters.known);

  // A restart that could not play is also a proper answer: played is false and the place says that
  // nothing is being navigated.
  ASSERT_TRUE(server.Answer(Message::Restart, navproto::Encode(navproto::RestartRequest{1}), &type, &reply));
  navproto::RestartedReply restarted;
  ASSERT_TRUE(navproto::Decode(reply, &restarted));
  EXPECT_FALSE(restarted.played);
  EXPECT_FALSE(restarted.place.navigating);
}

}  // namespace
