/*
 * Turns the protocol's structures into flat bytes and back, and moves them as frames over a
 * socket. Each Put function and its Get counterpart walk the same fields in the same order with no
 * tags between them, so a change to one needs the same change in the other. Decoders mostly ignore
 * single results, because a failed Reader stays failed and one check at the end suffices. Sending
 * resumes after partial writes; receiving reads a header, then its payload, against one shared
 * deadline. After a failed transfer the socket may stand in the middle of a frame.
 */
#include "dvdnav/Protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace navproto {
namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly `size` bytes before `deadline` (ms on the monotonic clock; negative: none).
bool read_exactly(int fd, char* out, size_t size, int64_t deadline, const char** why) {
  // A size of 0 succeeds at once, so an empty payload needs no wait.
  while (size > 0) {
    int wait = -1;
    if (deadline >= 0) {
      // Worked out anew in each pass, so signals and partial reads cannot stretch the limit. With
      // 5000 ms in all, a header that took 3000 leaves 2000 for the payload.
      const int64_t left = deadline - now_ms();
      if (left <= 0) return *why = "no answer within the deadline", false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return *why = "the socket failed", false;
    if (ready == 0) return *why = "no answer within the deadline", false;
    const ssize_t got = recv(fd, out, size, 0);
    // Readiness from poll is no promise that recv finds data; on EAGAIN it waits again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return *why = "the socket failed", false;
    if (got == 0) return *why = "the other end closed the socket", false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

void Writer::PutDisc(const Disc& disc) {
  Put(disc.title_count);
  Put(disc.total_duration);
  // Every entry is written, whatever title_count says, so a Disc is always 4 + 8 + 99 * 12 = 1200
  // bytes. Writing field by field keeps structure padding out.
  for (const TitleEntry& entry : disc.titles) {
    Put(entry.duration);
    Put(entry.chapter_count);
  }
}

void Writer::PutPlace(const Place& place) {
  Put(static_cast<uint8_t>(place.navigating));
  Put(place.current_title);
  Put(place.title_size);
  Put(place.pgc_length);
  Put(place.current_time);
  Put(static_cast<uint8_t>(place.stopped));
}

bool Reader::GetBool(bool* value) {
  uint8_t byte = 0;
  // A byte other than 0 or 1 fails the whole Reader, not just this value.
  if (!Get(&byte) || byte > 1) return ok_ = false;
  *value = byte == 1;
  return true;
}

const char* Reader::GetBytes(size_t size) {
  if (!ok_ || left_ < size) return ok_ = false, nullptr;
  const char* at = data_;
  Skip(size);
  return at;
}

bool Reader::GetString(std::string* text, size_t maxLength) {
  uint32_t size = 0;
  // The length is checked before anything is allocated for it.
  if (!Get(&size) || size > maxLength) return ok_ = false;
  const char* bytes = GetBytes(size);
  if (!bytes) return false;
  text->assign(bytes, size);
  return true;
}

bool Reader::GetDisc(Disc* disc) {
  Get(&disc->title_count);
  Get(&disc->total_duration);
  // After a failure the remaining reads change nothing, so on false the Disc may be partly filled.
  for (TitleEntry& entry : disc->titles) {
    Get(&entry.duration);
    Get(&entry.chapter_count);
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
  writer.Put(static_cast<uint8_t>(tables.discTitleKnown));
  // strnlen stops at 255 bytes even if no terminator is found.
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
  std::string title;
  reader.GetBool(&tables->discTitleKnown);
  // The limit of 255 leaves the last of the 256 bytes for the terminator written below.
  if (!reader.GetString(&title, kDvdDiscTitleLength)) return false;
  std::memcpy(tables->discTitle, title.data(), title.size());
  tables->discTitle[title.size()] = '\0';
  return reader.Ok();
}

bool SendMessage(int fd, Message type, const std::string& payload) {
  // Refused before any byte goes out, so the stream stays at a frame boundary.
  if (payload.size() > kMaxPayload) return false;
  char header[5];
  const uint32_t size = static_cast<uint32_t>(payload.size());
  std::memcpy(header, &size, sizeof size);
  header[4] = static_cast<char>(type);
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
  size_t skip = 0;
  const size_t total = sizeof header + payload.size();
  while (skip < total) {
    // Past what was sent already, over both parts.
    iovec rest[2];
    int count = 0;
    size_t offset = skip;
    // With a 100-byte payload and 45 bytes sent, the 5-byte header is passed over and the offset
    // becomes 40, leaving one part of 60 bytes. An empty payload is dropped here too.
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
  // Fixed once, so header and payload share the time limit.
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  char header[5];
  if (!read_exactly(fd, header, sizeof header, deadline, why)) return false;
  uint32_t size = 0;
  std::memcpy(&size, header, sizeof size);
  // Checked before the resize, so a bad length cannot cause a huge allocation. The payload stays
  // unread in the socket.
  if (size > kMaxPayload) return *why = "a message over the size limit", false;
  *type = static_cast<Message>(static_cast<uint8_t>(header[4]));
  payload->resize(size);
  return read_exactly(fd, payload->data(), size, deadline, why);
}

}  // namespace navproto
