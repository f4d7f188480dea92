/*
 * Turns the messages between the plug-in and the navigation helper into bytes and back, and moves
 * them over a socket. An Encode overload or a BlocksWriter builds a payload, SendMessage puts a
 * short header before it, ReceiveMessage takes both off the socket, and the matching Decode or
 * DecodeBlocks checks the payload while unpacking it. Fields carry no tags, so the two sides agree
 * by order and width alone: a change to a writer needs the same change in its reader. A Reader
 * that has failed stays failed, which lets runs of reads go unchecked until their end.
 */
#include "navproto/Protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace navproto {
namespace {

// Monotonic rather than wall-clock time, so setting the system clock during a wait neither
// shortens nor stretches a deadline.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly `size` bytes before `deadline` (ms on the monotonic clock; negative: none).
bool read_exactly(int fd, char* out, size_t size, int64_t deadline, const char** why) {
  // The time left is worked out anew each round, so bytes that trickle in do not extend the wait:
  // with 500 ms allowed and 200 ms gone, the next poll waits at most 300 ms.
  while (size > 0) {
    // poll takes a negative timeout as no limit.
    int wait = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - now_ms();
      // The comma operator stores the reason and then yields false, so one statement does both.
      if (left <= 0) return *why = "no answer within the deadline", false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return *why = "the socket failed", false;
    if (ready == 0) return *why = "no answer within the deadline", false;
    const ssize_t got = recv(fd, out, size, 0);
    // On a non-blocking socket recv may find nothing even after poll reported it ready; the loop
    // then waits again under the same deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return *why = "the socket failed", false;
    // As `size` is above 0 here, a result of 0 can only mean the end of the stream, not an empty
    // request.
    if (got == 0) return *why = "the other end closed the socket", false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// No entry count is sent, so both sides must hold the same number of titles.
void Writer::PutDisc(const Disc& disc) {
  Put(disc.title_count);
  Put(disc.total_duration);
  for (const TitleEntry& entry : disc.titles) {
    Put(entry.duration);
    Put(entry.chapter_count);
    Put(entry.angle_count);
  }
}

// Flags travel as whole bytes of 0 or 1, the only values GetBool accepts.
void Writer::PutPlace(const Place& place) {
  Put(static_cast<uint8_t>(place.navigating));
  Put(place.current_title);
  Put(place.title_size);
  Put(place.pgc_length);
  Put(place.current_time);
  Put(static_cast<uint8_t>(place.stopped));
}

// A byte above 1 fails the whole reader, not just this call, as it shows that the two sides are
// out of step. `value` is then left as it was.
bool Reader::GetBool(bool* value) {
  uint8_t byte = 0;
  if (!Get(&byte) || byte > 1) return ok_ = false;
  *value = byte == 1;
  return true;
}

// Hands out a pointer into the payload itself without copying, so it is good only as long as that
// payload is neither changed nor freed.
const char* Reader::GetBytes(size_t size) {
  if (!ok_ || left_ < size) return ok_ = false, nullptr;
  const char* at = data_;
  Skip(size);
  return at;
}

bool Reader::GetString(std::string* text, size_t maxLength) {
  uint32_t size = 0;
  // The length is checked against the caller's limit before anything is copied; a longer string is
  // refused, not cut.
  if (!Get(&size) || size > maxLength) return ok_ = false;
  const char* bytes = GetBytes(size);
  if (!bytes) return false;
  text->assign(bytes, size);
  return true;
}

// Single results are ignored because `ok_` keeps the first failure; on false the disc may be
// partly filled.
bool Reader::GetDisc(Disc* disc) {
  Get(&disc->title_count);
  Get(&disc->total_duration);
  for (TitleEntry& entry : disc->titles) {
    Get(&entry.duration);
    Get(&entry.chapter_count);
    Get(&entry.angle_count);
  }
  return ok_;
}

bool Reader::GetPlace(Place* place) {
  GetBool(&place->navigating);
  Get(&place->current_title);
  Get(&place->title_size);
  Get(&place->pgc_length);
  Get(&place->current_time);
  GetBool(&place->stopped);
  return ok_;
}

void PutStreamTables(Writer& writer, const StreamTables& tables) {
  writer.Put(tables.audioCount);
  writer.Put(tables.subpictureCount);
  for (const StreamTables::Audio& audio : tables.audio) {
    writer.Put(audio.logical);
    writer.Put(static_cast<uint8_t>(audio.attributesKnown));
    writer.Put(audio.channels);
    writer.Put(audio.sampleFrequency);
    writer.Put(audio.language);
  }
  for (const StreamTables::Subpicture& subpicture : tables.subpictures) {
    writer.Put(subpicture.logical);
    writer.Put(subpicture.language);
    writer.Put(subpicture.otherVariants);
  }
  writer.Put(static_cast<uint8_t>(tables.paletteKnown));
  for (const uint32_t entry : tables.palette) writer.Put(entry);
  writer.Put(static_cast<uint8_t>(tables.discTitleKnown));
  // strnlen stops at the array's usable length, so a title without a terminator is not read past
  // its end.
  writer.PutString(std::string(tables.discTitle, strnlen(tables.discTitle, kDvdDiscTitleLength)));
}

bool GetStreamTables(Reader& reader, StreamTables* tables) {
  reader.Get(&tables->audioCount);
  reader.Get(&tables->subpictureCount);
  for (StreamTables::Audio& audio : tables->audio) {
    reader.Get(&audio.logical);
    reader.GetBool(&audio.attributesKnown);
    reader.Get(&audio.channels);
    reader.Get(&audio.sampleFrequency);
    reader.Get(&audio.language);
  }
  for (StreamTables::Subpicture& subpicture : tables->subpictures) {
    reader.Get(&subpicture.logical);
    reader.Get(&subpicture.language);
    reader.Get(&subpicture.otherVariants);
  }
  reader.GetBool(&tables->paletteKnown);
  for (uint32_t& entry : tables->palette) reader.Get(&entry);
  std::string title;
  reader.GetBool(&tables->discTitleKnown);
  // At most 255 characters pass, which leaves the last of the array's 256 places for the
  // terminator written below.
  if (!reader.GetString(&title, kDvdDiscTitleLength)) return false;
  std::memcpy(tables->discTitle, title.data(), title.size());
  tables->discTitle[title.size()] = '\0';
  return reader.Ok();
}

namespace {

// What precedes each block's bytes in a batch: its size and three times or sizes, 4 + 3 * 8 = 28
// bytes.
constexpr size_t kBlockHeader = sizeof(uint32_t) + 3 * sizeof(int64_t);

// The range is tested on the plain integer before the cast, so a code such as 4 never becomes a
// Whence. A value added after Size needs this bound moved.
bool GetWhence(Reader& reader, Whence* whence) {
  int32_t code = 0;
  if (!reader.Get(&code) || code < static_cast<int32_t>(Whence::Set) || code > static_cast<int32_t>(Whence::Size))
    return false;
  *whence = static_cast<Whence>(code);
  return true;
}

bool GetReadEnd(Reader& reader, ReadEnd* end) {
  int32_t code = 0;
  if (!reader.Get(&code) || code < static_cast<int32_t>(ReadEnd::More) || code > static_cast<int32_t>(ReadEnd::Stopped))
    return false;
  *end = static_cast<ReadEnd>(code);
  return true;
}

}  // namespace

std::string Encode(const HelloRequest& message) {
  Writer out;
  out.Put(message.version);
  return out.Bytes();
}

std::string Encode(const OpenRequest& message) {
  Writer out;
  out.PutString(message.path);
  out.Put(message.title);
  return out.Bytes();
}

std::string Encode(const RestartRequest& message) {
  Writer out;
  out.Put(message.title);
  out.Put(message.angle);
  return out.Bytes();
}

std::string Encode(const ReadRequest& message) {
  Writer out;
  out.Put(message.most);
  return out.Bytes();
}

std::string Encode(const SeekRequest& message) {
  Writer out;
  out.Put(message.offset);
  out.Put(message.whence);
  return out.Bytes();
}

std::string Encode(const ChaptersRequest& message) {
  Writer out;
  out.Put(message.title);
  return out.Bytes();
}

std::string Encode(const AttributesRequest& message) {
  Writer out;
  out.Put(message.title);
  return out.Bytes();
}

std::string Encode(const HelloReply& message) {
  Writer out;
  out.Put(message.version);
  return out.Bytes();
}

std::string Encode(const OpenedReply& message) {
  Writer out;
  out.Put(static_cast<uint8_t>(message.ok));
  // A failed opening is the flag alone; the decoder expects nothing after it.
  if (!message.ok) return out.Bytes();
  out.PutString(message.root);
  out.Put(static_cast<uint8_t>(message.css_scrambled));
  out.PutDisc(message.disc);
  out.PutPlace(message.place);
  return out.Bytes();
}

std::string Encode(const RestartedReply& message) {
  Writer out;
  out.Put(static_cast<uint8_t>(message.played));
  out.PutDisc(message.disc);
  out.PutPlace(message.place);
  return out.Bytes();
}

std::string Encode(const SoughtReply& message) {
  Writer out;
  out.Put(message.result);
  out.Put(static_cast<uint8_t>(message.tables_known));
  // The tables are left out when unknown, while disc and place follow in either case.
  if (message.tables_known) PutStreamTables(out, message.tables);
  out.PutDisc(message.disc);
  out.PutPlace(message.place);
  return out.Bytes();
}

std::string Encode(const StreamTablesReply& message) {
  Writer out;
  out.Put(static_cast<uint8_t>(message.known));
  if (message.known) PutStreamTables(out, message.tables);
  return out.Bytes();
}

std::string Encode(const ChapterStartsReply& message) {
  Writer out;
  out.Put(static_cast<uint8_t>(message.known));
  if (!message.known) return out.Bytes();
  out.Put(static_cast<uint32_t>(message.starts.size()));
  for (const int64_t start : message.starts) out.Put(start);
  return out.Bytes();
}

std::string Encode(const TitleAttributesReply& message) {
  Writer out;
  out.Put(static_cast<uint8_t>(message.known));
  if (!message.known) return out.Bytes();
  const TitleAttributes& attributes = message.attributes;
  out.Put(attributes.aspect);
  // The count sent is the clamped one, so the loop stays inside the array and the reader finds as
  // many entries as announced: a count of 9 goes out as 8.
  const uint8_t audio = std::min<uint8_t>(attributes.audioCount, kDvdAudioStreams);
  out.Put(audio);
  for (int i = 0; i < audio; ++i) {
    out.Put(attributes.audio[i].language);
    out.Put(attributes.audio[i].format);
    out.Put(attributes.audio[i].channels);
  }
  const uint8_t subpictures = std::min<uint8_t>(attributes.subpictureCount, kDvdSubpictureStreams);
  out.Put(subpictures);
  for (int i = 0; i < subpictures; ++i) out.Put(attributes.subpictures[i]);
  return out.Bytes();
}

// As in the other decoders, the && chain stops at the first failure, and fields read before it
// keep their new values. The message is to be used only on true.
bool Decode(const std::string& payload, HelloRequest* message) {
  Reader in(payload);
  return in.Get(&message->version) && in.Done();
}

bool Decode(const std::string& payload, OpenRequest* message) {
  Reader in(payload);
  return in.GetString(&message->path, kDvdPathLength) && in.Get(&message->title) && in.Done();
}

bool Decode(const std::string& payload, RestartRequest* message) {
  Reader in(payload);
  return in.Get(&message->title) && in.Get(&message->angle) && in.Done();
}

bool Decode(const std::string& payload, ReadRequest* message) {
  Reader in(payload);
  return in.Get(&message->most) && in.Done();
}

bool Decode(const std::string& payload, SeekRequest* message) {
  Reader in(payload);
  return in.Get(&message->offset) && GetWhence(in, &message->whence) && in.Done();
}

bool Decode(const std::string& payload, ChaptersRequest* message) {
  Reader in(payload);
  return in.Get(&message->title) && in.Done();
}

bool Decode(const std::string& payload, AttributesRequest* message) {
  Reader in(payload);
  return in.Get(&message->title) && in.Done();
}

bool Decode(const std::string& payload, HelloReply* message) {
  Reader in(payload);
  return in.Get(&message->version) && in.Done();
}

bool Decode(const std::string& payload, OpenedReply* message) {
  Reader in(payload);
  if (!in.GetBool(&message->ok)) return false;
  if (!message->ok) return in.Done();
  return in.GetString(&message->root, kDvdPathLength) && in.GetBool(&message->css_scrambled) &&
         in.GetDisc(&message->disc) && in.GetPlace(&message->place) && in.Done();
}

bool Decode(const std::string& payload, RestartedReply* message) {
  Reader in(payload);
  return in.GetBool(&message->played) && in.GetDisc(&message->disc) && in.GetPlace(&message->place) && in.Done();
}

bool Decode(const std::string& payload, SoughtReply* message) {
  Reader in(payload);
  // Without the flag the tables are not read, so `message->tables` keeps whatever it held before.
  return in.Get(&message->result) && in.GetBool(&message->tables_known) &&
         (!message->tables_known || GetStreamTables(in, &message->tables)) && in.GetDisc(&message->disc) &&
         in.GetPlace(&message->place) && in.Done();
}

bool Decode(const std::string& payload, StreamTablesReply* message) {
  Reader in(payload);
  return in.GetBool(&message->known) && (!message->known || GetStreamTables(in, &message->tables)) && in.Done();
}

bool Decode(const std::string& payload, ChapterStartsReply* message) {
  Reader in(payload);
  // Cleared first, so that a reused message does not keep the starts of an earlier title.
  message->starts.clear();
  if (!in.GetBool(&message->known)) return false;
  if (!message->known) return in.Done();
  uint32_t count = 0;
  // Checked before the resize, so a wrong count cannot ask for a huge vector. A known title must
  // have at least one start.
  if (!in.Get(&count) || count < 1 || count > static_cast<uint32_t>(kDvdMostChapters)) return false;
  message->starts.resize(count);
  for (int64_t& start : message->starts) in.Get(&start);
  return in.Done();
}

bool Decode(const std::string& payload, TitleAttributesReply* message) {
  Reader in(payload);
  message->attributes = TitleAttributes();
  if (!in.GetBool(&message->known)) return false;
  if (!message->known) return in.Done();
  TitleAttributes& attributes = message->attributes;
  uint8_t aspect = 0;
  if (!in.Get(&aspect) || aspect > static_cast<uint8_t>(DvdAspect::Wide)) return false;
  attributes.aspect = static_cast<DvdAspect>(aspect);
  if (!in.Get(&attributes.audioCount) || attributes.audioCount > kDvdAudioStreams) return false;
  for (int i = 0; i < attributes.audioCount; ++i) {
    uint8_t format = 0;
    // A failure here needs no test of its own: the read of the format right after it fails too.
    in.Get(&attributes.audio[i].language);
    if (!in.Get(&format) || format > static_cast<uint8_t>(DvdAudioFormat::Dts)) return false;
    attributes.audio[i].format = static_cast<DvdAudioFormat>(format);
    in.Get(&attributes.audio[i].channels);
  }
  if (!in.Get(&attributes.subpictureCount) || attributes.subpictureCount > kDvdSubpictureStreams) return false;
  for (int i = 0; i < attributes.subpictureCount; ++i) in.Get(&attributes.subpictures[i]);
  return in.Done();
}

BlocksWriter::BlocksWriter(uint32_t most) {
  // Space for `most` full blocks is taken at once, so filling the batch need not move the bytes
  // already written.
  bytes_.reserve(sizeof(uint32_t) + most * (kBlockHeader + kDvdBlockSize) + 64);
  bytes_.append(sizeof count_, '\0');  // the count, filled in by Finish
}

// Gives the place for the next block's bytes, behind a gap for its header. Calling it again
// without Keep returns the same place. The pointer holds only until the writer is next used, since
// the buffer may be resized.
uint8_t* BlocksWriter::Room() {
  if (room_ == std::string::npos) room_ = bytes_.size();
  bytes_.resize(room_ + kBlockHeader + kDvdBlockSize);
  return reinterpret_cast<uint8_t*>(bytes_.data() + room_ + kBlockHeader);
}

// Closes the block opened by Room, which must come first, and cuts the room to the bytes used. The
// first block starts at 4, behind the count; with 2048 bytes it ends at 4 + 28 + 2048 = 2080,
// where the next one starts.
void BlocksWriter::Keep(uint32_t size, const BlockState& state) {
  bytes_.resize(room_ + kBlockHeader + size);
  char* header = bytes_.data() + room_;
  // The order in which DecodeBlocks reads them.
  const int64_t times[3] = {state.current_time, state.pgc_length, state.title_size};
  std::memcpy(header, &size, sizeof size);
  std::memcpy(header + sizeof size, times, sizeof times);
  room_ = std::string::npos;
  ++count_;
}

std::string BlocksWriter::Finish(ReadEnd end, const Place& place) {
  // Room that was asked for but not kept is dropped, or the reader would take it for the batch's
  // end and place.
  if (room_ != std::string::npos) bytes_.resize(room_);
  room_ = std::string::npos;
  std::memcpy(bytes_.data(), &count_, sizeof count_);
  Writer tail;
  tail.Put(end);
  tail.PutPlace(place);
  bytes_ += tail.Bytes();
  // The buffer is moved out, so the writer is spent after this call.
  return std::move(bytes_);
}

BatchFault DecodeBlocks(std::string payload, Batch* batch) {
  // The batch owns the payload, and the reader must work on this copy, as the argument has been
  // moved from.
  batch->payload = std::move(payload);
  batch->blocks.clear();
  Reader in(batch->payload);
  uint32_t count = 0;
  if (!in.Get(&count) || count > kMaxBatchBlocks) return BatchFault::TooManyBlocks;
  batch->blocks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Batch::Block block{};
    in.Get(&block.size);
    in.Get(&block.state.current_time);
    in.Get(&block.state.pgc_length);
    in.Get(&block.state.title_size);
    const char* bytes = in.GetBytes(block.size);
    if (!in.Ok() || !bytes || block.size == 0 || block.size > kDvdBlockSize || block.state.current_time < -1 ||
        block.state.pgc_length < 0 || block.state.title_size < -1)
      return BatchFault::BadBlock;
    // An offset rather than a pointer, so it stays right when the batch, and its string with it,
    // is moved.
    block.offset = static_cast<size_t>(bytes - batch->payload.data());
    batch->blocks.push_back(block);
  }
  // An empty batch must say why it is empty; with More it would bring neither data nor an end.
  if (!GetReadEnd(in, &batch->end) || !in.GetPlace(&batch->place) || !in.Done() ||
      (count == 0 && batch->end == ReadEnd::More))
    return BatchFault::BadBatch;
  return BatchFault::None;
}

bool SendMessage(int fd, Message type, const std::string& payload) {
  // Refused before a byte is sent, so the socket stays usable for the next message.
  if (payload.size() > kMaxPayload) return false;
  char header[5];
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::memcpy(header, &size, sizeof size);
  header[4] = static_cast<char>(type);
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
  size_t skip = 0;
  const size_t total = sizeof header + payload.size();
  // sendmsg may take only part of the data. With a header of 5 and a payload of 100, a first send
  // of 40 leaves the second round to pass over the header and start at payload byte 35, with 65 to
  // go.
  while (skip < total) {
    // Past what was sent already, over both parts.
    iovec rest[2];
    int count = 0;
    size_t offset = skip;
    for (const iovec& part : parts) {
      if (offset >= part.iov_len) {
        offset -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<char*>(part.iov_base) + offset, part.iov_len - offset};
      offset = 0;
    }
    msghdr message{};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL makes a closed peer an error result instead of a SIGPIPE, which would end the
    // process by default.
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    skip += static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveMessage(int fd, int timeoutMs, Message* type, std::string* payload, const char** why) {
  const char* ignored = nullptr;
  if (!why) why = &ignored;
  // One deadline covers header and payload together.
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  char header[5];
  if (!read_exactly(fd, header, sizeof header, deadline, why)) return false;
  uint32_t size = 0;
  std::memcpy(&size, header, sizeof size);
  // Checked before the resize, so a wrong size allocates nothing. After any failure the socket may
  // stand in the middle of a message, and the next header could not be found.
  if (size > kMaxPayload) return *why = "a message over the size limit", false;
  *type = static_cast<Message>(static_cast<uint8_t>(header[4]));
  payload->resize(size);
  return read_exactly(fd, payload->data(), size, deadline, why);
}

}  // namespace navproto
