// The messages between the plug-in and its navigation helper (vazezav-dvdnav),
// over one stream socket each way, and the layout of every one of them.
//
// A message is a frame: its payload's length (uint32), its type (uint8), then
// the payload, every number in the host's byte order (both ends run on one
// machine). The plug-in asks, the helper answers each request with exactly one
// reply; the first exchange is Hello, whose reply carries the helper's version.
// Navigation times travel in 90 kHz ticks, as libdvdnav counts them; the title
// table's durations in microseconds, as the host asks for them.
//
// The helper is not trusted: a Decode never reads past a payload and fails on
// anything but a whole one, DecodeBlocks checks every block, and the plug-in
// checks the counts and numbers of the rest before it uses them
// (dvd/NavigationClient.cpp). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "navproto/NavigationTypes.h"

namespace navproto {

constexpr uint32_t kVersion = 8;
constexpr uint32_t kMaxPayload = 1u << 20;  // bytes; a batch of blocks is far below it
constexpr uint32_t kMaxBatchBlocks = 64;    // blocks per Blocks reply: 128 KiB

enum class Message : uint8_t {
  // Requests.
  Hello = 1,       // u32 version
  Open = 2,        // string path, i32 title
  Restart = 3,     // i32 title, i32 angle
  Read = 4,        // u32 most blocks
  Seek = 5,        // i64 offset, i32 Whence
  Streams = 6,     // nothing
  Chapters = 7,    // i32 title
  Attributes = 8,  // i32 title
  // Replies.
  HelloReply = 0x81,       // u32 version
  Opened = 0x82,           // u8 ok; when ok: string root, u8 css_scrambled, Disc, Place
  Restarted = 0x83,        // u8 played, Disc, Place
  Blocks = 0x84,           // u32 count, count x (u32 length, BlockState, bytes), i32 ReadEnd, Place
  Sought = 0x85,           // i64 result, u8 tables known, when known: the tables as StreamTables, Disc, Place
  StreamTables = 0x86,     // u8 ok; when ok: i32 audio count, i32 subpicture count, 256 x Audio (by DvdAudioKey),
                           // 64 x Subpicture (i8 logical, u16 language, u32 other variants),
                           // u8 palette known, 16 x u32 palette entry, u8 title known, string title
  ChapterStarts = 0x87,    // u8 known; when known: u32 count (1 to kDvdMostChapters), count x i64 start
  TitleAttributes = 0x88,  // u8 known; when known: u8 aspect, u8 audio count, count x (u16 language, u8 format,
                           // u8 channels), u8 subpicture count, count x u16 language
};

// What the disc's table says: i32 title count, i64 total, 99 x (i64 duration, i32 chapters).
struct Disc {
  int32_t title_count = 0;
  int64_t total_duration = 0;  // microseconds
  TitleEntry titles[kDvdTitleTableSize] = {};
};

// Where the navigation stands: u8 navigating, i32 title, i64 title size, i64 pgc length,
// i64 current time, u8 stopped.
struct Place {
  bool navigating = false;  // the helper holds a libdvdnav handle
  int32_t current_title = 0;
  int64_t title_size = -1;    // bytes; -1 unknown
  int64_t pgc_length = 0;     // 90 kHz ticks
  int64_t current_time = -1;  // 90 kHz ticks within the program chain; -1 unknown
  bool stopped = false;
};

// The navigation state a block of a Blocks reply was read at: i64 current time,
// i64 pgc length, i64 title size, in Place's units.
struct BlockState {
  int64_t current_time = -1;
  int64_t pgc_length = 0;
  int64_t title_size = -1;
};

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void PutBytes(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  void PutString(const std::string& text) {
    Put(static_cast<uint32_t>(text.size()));
    bytes_ += text;
  }
  void PutDisc(const Disc& disc);
  void PutPlace(const Place& place);
  const std::string& Bytes() const { return bytes_; }
  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads a payload front to back; once anything is missing every later read fails too.
class Reader {
 public:
  Reader(const std::string& payload) : data_(payload.data()), left_(payload.size()) {}
  template <typename T>
  bool Get(T* value) {
    static_assert(std::is_arithmetic_v<T>);
    if (!ok_ || left_ < sizeof(T)) return ok_ = false;
    std::memcpy(value, data_, sizeof(T));
    Skip(sizeof(T));
    return true;
  }
  bool GetBool(bool* value);
  // A pointer into the payload for the next `size` bytes, or null.
  const char* GetBytes(size_t size);
  // A string of at most `maxLength` bytes.
  bool GetString(std::string* text, size_t maxLength);
  bool GetDisc(Disc* disc);
  bool GetPlace(Place* place);
  bool Done() const { return ok_ && left_ == 0; }
  bool Ok() const { return ok_; }

 private:
  void Skip(size_t n) {
    data_ += n;
    left_ -= n;
  }
  const char* data_;
  size_t left_;
  bool ok_ = true;
};

void PutStreamTables(Writer& writer, const StreamTables& tables);
bool GetStreamTables(Reader& reader, StreamTables* tables);

// The requests, as the plug-in writes them and the helper reads them.
struct HelloRequest {
  uint32_t version = kVersion;
};
struct OpenRequest {
  std::string path;
  int32_t title = 0;
};
struct RestartRequest {
  int32_t title = 0;
  int32_t angle = 1;  // of the title's angle blocks, 1 to 9
};
struct ReadRequest {
  uint32_t most = kMaxBatchBlocks;
};
struct SeekRequest {
  int64_t offset = 0;
  Whence whence = Whence::Set;
};
struct ChaptersRequest {
  int32_t title = 0;
};
struct AttributesRequest {
  int32_t title = 0;
};

// The replies but Blocks, as the helper writes them and the plug-in reads them.
struct HelloReply {
  uint32_t version = kVersion;
};
struct OpenedReply {
  bool ok = false;  // the rest is there only when ok
  std::string root;
  bool css_scrambled = false;
  Disc disc;
  Place place;
};
struct RestartedReply {
  bool played = false;
  Disc disc;
  Place place;
};
struct SoughtReply {
  int64_t result = -1;  // where the navigation landed, or the size asked for; -1 none
  // The stream tables as a Streams request made before the read that follows the
  // seek would have been answered; they travel only when known.
  bool tables_known = false;
  StreamTables tables;
  Disc disc;
  Place place;
};
struct StreamTablesReply {
  bool known = false;
  StreamTables tables;  // they travel only when known
};
// Where each chapter (part) of a title starts on the title's time line, in 90 kHz
// ticks from its first chapter's start, as the disc's information files tell it.
struct ChapterStartsReply {
  bool known = false;
  std::vector<int64_t> starts;  // they travel only when known: 1 to kDvdMostChapters of them
};
struct TitleAttributesReply {
  bool known = false;
  TitleAttributes attributes;  // they travel only when known
};

std::string Encode(const HelloRequest& message);
std::string Encode(const OpenRequest& message);
std::string Encode(const RestartRequest& message);
std::string Encode(const ReadRequest& message);
std::string Encode(const SeekRequest& message);
std::string Encode(const ChaptersRequest& message);
std::string Encode(const AttributesRequest& message);
std::string Encode(const HelloReply& message);
std::string Encode(const OpenedReply& message);
std::string Encode(const RestartedReply& message);
std::string Encode(const SoughtReply& message);
std::string Encode(const StreamTablesReply& message);
std::string Encode(const ChapterStartsReply& message);
std::string Encode(const TitleAttributesReply& message);
// False unless the payload holds exactly one such message.
bool Decode(const std::string& payload, HelloRequest* message);
bool Decode(const std::string& payload, OpenRequest* message);
bool Decode(const std::string& payload, RestartRequest* message);
bool Decode(const std::string& payload, ReadRequest* message);
bool Decode(const std::string& payload, SeekRequest* message);
bool Decode(const std::string& payload, ChaptersRequest* message);
bool Decode(const std::string& payload, AttributesRequest* message);
bool Decode(const std::string& payload, HelloReply* message);
bool Decode(const std::string& payload, OpenedReply* message);
bool Decode(const std::string& payload, RestartedReply* message);
bool Decode(const std::string& payload, SoughtReply* message);
bool Decode(const std::string& payload, StreamTablesReply* message);
bool Decode(const std::string& payload, ChapterStartsReply* message);
bool Decode(const std::string& payload, TitleAttributesReply* message);

// A Blocks reply written as the helper reads the title: each block is read
// straight into the reply, which is sized for the whole batch once.
class BlocksWriter {
 public:
  explicit BlocksWriter(uint32_t most);
  // Room for the next block's bytes (kDvdBlockSize of them) at the reply's end,
  // valid until the next call.
  uint8_t* Room();
  // Keeps the first `size` bytes (1 to kDvdBlockSize) of the room as a block read at `state`.
  void Keep(uint32_t size, const BlockState& state);
  // The reply: the blocks kept, then why reading gave no more and where the navigation stands.
  std::string Finish(ReadEnd end, const Place& place);

 private:
  std::string bytes_;
  uint32_t count_ = 0;
  size_t room_ = std::string::npos;  // where the room given last starts
};

// A Blocks reply as the plug-in takes it: the blocks stay in the payload they came in.
struct Batch {
  struct Block {
    size_t offset;  // of its bytes, into payload
    uint32_t size;  // 1 to kDvdBlockSize
    BlockState state;
  };
  std::string payload;
  std::vector<Block> blocks;
  ReadEnd end = ReadEnd::More;  // More: more may follow; otherwise why reading gave no more after the last block
  Place place;                  // where the navigation stood after the last block
};

// What is wrong with a Blocks reply, in the order it is checked.
enum class BatchFault {
  None,
  TooManyBlocks,  // its count is missing or over kMaxBatchBlocks
  BadBlock,       // a block is cut short, empty, oversized or read at a state no navigation has
  BadBatch,       // the rest does not decode, its end is no ReadEnd, or it holds nothing and does not end
};

// Decodes `payload` into *batch (which takes the payload). The place is decoded
// but not judged: what it may say depends on the disc.
BatchFault DecodeBlocks(std::string payload, Batch* batch);

// Sends one frame whole (never raising SIGPIPE); false when the socket failed.
bool SendMessage(int fd, Message type, const std::string& payload);
// Receives one frame within `timeoutMs` (negative: no limit). False on end of
// stream, an error, the time running out or an announced payload over kMaxPayload;
// `why` then says which.
bool ReceiveMessage(int fd, int timeoutMs, Message* type, std::string* payload, const char** why);

}  // namespace navproto
