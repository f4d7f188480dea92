// The messages between the plug-in and its navigation helper (vazezav-dvdnav),
// over one stream socket each way.
//
// A message is a frame: its payload's length (uint32), its type (uint8), then
// the payload, every number in the host's byte order (both ends run on one
// machine). The plug-in asks, the helper answers each request with exactly one
// reply; the first exchange is Hello, whose reply carries the helper's version.
// The helper is not trusted: Reader never reads past a payload, and the
// plug-in checks every count, size, number and string it decodes (Navigation.cpp).
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "dvdnav/NavigationTypes.h"

namespace navproto {

constexpr uint32_t kVersion = 4;
constexpr uint32_t kMaxPayload = 1u << 20;  // bytes; a batch of blocks is far below it
constexpr uint32_t kMaxBatchBlocks = 64;    // blocks per Blocks reply: 128 KiB

enum class Message : uint8_t {
  // Requests.
  Hello = 1,    // u32 version
  Open = 2,     // string path, i32 title
  Restart = 3,  // i32 title
  Read = 4,     // u32 most blocks
  Seek = 5,     // i64 offset, i32 whence
  Streams = 6,  // nothing
  // Replies.
  HelloReply = 0x81,  // u32 version
  Opened = 0x82,      // u8 ok; when ok: string root, u8 css_scrambled, Disc, Place
  Restarted = 0x83,   // i32 result, Disc, Place
  Blocks = 0x84,  // u32 count, count x (u32 length, i64 time, i64 pgc length, i64 title size, bytes), i32 end, Place
  Sought = 0x85,  // i64 result, u8 tables known, when known: the tables as StreamTables, Disc, Place
  StreamTables = 0x86,  // u8 ok; when ok: i32 audio count, i32 subpicture count, 256 x Audio (by DvdAudioKey),
                        // 64 x Subpicture (i8 logical, u16 language, u32 other variants),
                        // u8 title known, string title
};

// What the disc's table says: i32 title count, i64 total, 99 x (i64 duration, i32 chapters).
struct Disc {
  int32_t title_count = 0;
  int64_t total_duration = 0;
  TitleEntry titles[kDvdTitleTableSize] = {};
};

// Where the navigation stands: u8 navigating, i32 title, i64 title size, i64 pgc length,
// i64 current time, u8 stopped.
struct Place {
  bool navigating = false;  // the helper holds a libdvdnav handle
  int32_t current_title = 0;
  int64_t title_size = -1;
  int64_t pgc_length = 0;
  int64_t current_time = -1;
  bool stopped = false;
};

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    static_assert(std::is_arithmetic_v<T>);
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

// Sends one frame whole (never raising SIGPIPE); false when the socket failed.
bool SendMessage(int fd, Message type, const std::string& payload);
// Receives one frame within `timeoutMs` (negative: no limit). False on end of
// stream, an error, the time running out or an announced payload over kMaxPayload;
// `why` then says which.
bool ReceiveMessage(int fd, int timeoutMs, Message* type, std::string* payload, const char** why);

}  // namespace navproto
