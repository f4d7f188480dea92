// A navigation helper that misbehaves on purpose, for the plug-in's side of the
// helper boundary. VAZEZAV_FAKE_HELPER names the fault:
//
//   silent         answers nothing and waits
//   exit           ends at once
//   crash          dies of SIGSEGV at once
//   version        answers Hello with another version
//   oversize       announces a message over the size limit
//   bad-disc       opens a disc of -5 titles
//   bad-blocks     opens a one-title disc, then sends a batch of 1000 blocks
//   die-reading    opens a one-title disc, sends one good batch, then dies
//   slow-reading   opens a one-title disc, then never answers a read
//   negative-lengths  opens a one-title disc whose title lasts -4 s in -1 chapters
//   bad-chapters   opens a one-title disc whose chapters start at 0, 2 s and then 1 s
//   bad-palette    opens a one-title disc whose colour table has an entry over 24 bits
//   bad-attributes opens a one-title disc whose title offers nine audio streams
//   truthful       opens a one-title disc and answers every question as it should
//
// In every mode but bad-chapters, bad-palette and bad-attributes the stream tables,
// the chapters and the title's attributes (one AC-3 stream "en", 16:9) hold up.
//
// With VAZEZAV_FAKE_HELPER_REAL naming the real helper, it stands between the
// plug-in and a real helper of its own, on a real disc, and misbehaves only where
// the fault says, so that a title opens and reads as it would and then fails:
//
//   pass           forwards everything
//   die-reading    dies at request number VAZEZAV_FAKE_HELPER_AT (a read)
//   die-seeking    dies at request number VAZEZAV_FAKE_HELPER_AT (a move)
//   stall-reading  never answers request number VAZEZAV_FAKE_HELPER_AT
//   never-ends     plays the title again from its start wherever it would end
//   negative       opens the disc with titles of negative length and chapter count
//
// Requests are numbered from 0 in the order they come; with
// VAZEZAV_FAKE_HELPER_LOG set, each one's kind is appended to that file as a
// letter (H hello, O open, T restart, R read, S seek, Q stream tables, C chapters),
// so that a test finds the request to fail at from a run that passes everything. With
// VAZEZAV_FAKE_HELPER_ONCE naming a file, the fault strikes only in the helper
// that makes that file first: the helpers started after it pass everything.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "navproto/Protocol.h"

extern char** environ;

using navproto::Message;

namespace {

constexpr int kFd = 3;

void reply(Message type, const std::string& payload) { navproto::SendMessage(kFd, type, payload); }

navproto::Disc one_title() {
  navproto::Disc disc;
  disc.title_count = 1;
  disc.total_duration = 4000000;
  disc.titles[0] = {4000000, 1, 1};
  return disc;
}

navproto::Place playing() {
  navproto::Place place;
  place.navigating = true;
  place.current_title = 1;
  place.title_size = 100 * kDvdBlockSize;
  place.pgc_length = 4 * 90000;
  return place;
}

// The real helper on a socket of its own; our end of it, or -1.
int start_real_helper(const char* program) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kFd);
  const char* const argv[] = {program, "--socket", "3", nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

char letter(Message type) {
  switch (type) {
    case Message::Hello:
      return 'H';
    case Message::Open:
      return 'O';
    case Message::Restart:
      return 'T';
    case Message::Read:
      return 'R';
    case Message::Seek:
      return 'S';
    case Message::Streams:
      return 'Q';
    case Message::Chapters:
      return 'C';
    case Message::Attributes:
      return 'A';
    default:
      return '?';
  }
}

// A batch as it came, written again: the same blocks with the same states.
std::string encode_blocks(const navproto::Batch& batch, ReadEnd end, const navproto::Place& place) {
  navproto::BlocksWriter w(static_cast<uint32_t>(batch.blocks.size()));
  for (const navproto::Batch::Block& block : batch.blocks) {
    std::memcpy(w.Room(), batch.payload.data() + block.offset, block.size);
    w.Keep(block.size, block.state);
  }
  return w.Finish(end, place);
}

// Every title of the disc opened as lasting -1 us in -1 chapters.
std::string negative_disc(const std::string& payload) {
  navproto::OpenedReply opened;
  if (!navproto::Decode(payload, &opened) || !opened.ok) return payload;
  for (int i = 0; i < opened.disc.title_count && i < kDvdTitleTableSize; ++i) opened.disc.titles[i] = {-1, -1, -1};
  opened.disc.total_duration = -1;
  return navproto::Encode(opened);
}

bool first_to_strike() {
  const char* once = std::getenv("VAZEZAV_FAKE_HELPER_ONCE");
  if (!once) return true;
  const int fd = open(once, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ask_real(int real, Message type, const std::string& payload, Message* replyType, std::string* reply) {
  return navproto::SendMessage(real, type, payload) && navproto::ReceiveMessage(real, -1, replyType, reply, nullptr);
}

int proxy(const char* program, const std::string& fault) {
  const int real = start_real_helper(program);
  if (real < 0) return 1;
  const char* at = std::getenv("VAZEZAV_FAKE_HELPER_AT");
  const long faultAt = at ? std::atol(at) : -1;
  const char* log = std::getenv("VAZEZAV_FAKE_HELPER_LOG");
  for (long index = 0;; ++index) {
    Message type{};
    std::string request;
    if (!navproto::ReceiveMessage(kFd, -1, &type, &request, nullptr)) return 0;
    if (log) {
      const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      const char kind = letter(type);
      if (fd >= 0) (void)!write(fd, &kind, 1);
      if (fd >= 0) close(fd);
    }
    const bool dies =
        (fault == "die-reading" && type == Message::Read) || (fault == "die-seeking" && type == Message::Seek);
    const bool stalls = fault == "stall-reading" && type == Message::Read;
    if (index == faultAt && (dies || stalls) && first_to_strike()) {
      if (dies) raise(SIGKILL);
      pause();
    }
    Message replyType{};
    std::string reply;
    if (!ask_real(real, type, request, &replyType, &reply)) return 0;
    if (fault == "negative" && replyType == Message::Opened) reply = negative_disc(reply);
    if (fault == "never-ends" && replyType == Message::Blocks) {
      navproto::Batch batch;
      if (navproto::DecodeBlocks(reply, &batch) == navproto::BatchFault::None && batch.end != ReadEnd::More) {
        if (batch.blocks.empty()) {
          // Back to the start, and on: the title never ends.
          const std::string rewind = navproto::Encode(navproto::SeekRequest{0, Whence::Set});
          Message ignoredType{};
          std::string ignored;
          if (!ask_real(real, Message::Seek, rewind, &ignoredType, &ignored) ||
              !ask_real(real, type, request, &replyType, &reply) ||
              navproto::DecodeBlocks(reply, &batch) != navproto::BatchFault::None)
            return 0;
        }
        if (!batch.blocks.empty()) {
          navproto::Place place = batch.place;
          place.stopped = false;
          reply = encode_blocks(batch, ReadEnd::More, place);
        }
      }
    }
    if (!navproto::SendMessage(kFd, replyType, reply)) return 0;
  }
}

}  // namespace

int main() {
  const char* mode = std::getenv("VAZEZAV_FAKE_HELPER");
  const std::string fault = mode ? mode : "";
  if (const char* real = std::getenv("VAZEZAV_FAKE_HELPER_REAL")) return proxy(real, fault);
  if (fault == "exit") return 0;
  if (fault == "crash") raise(SIGSEGV);
  if (fault == "silent") {
    pause();
    return 0;
  }
  int reads = 0;
  for (;;) {
    Message type{};
    std::string request;
    if (!navproto::ReceiveMessage(kFd, -1, &type, &request, nullptr)) return 0;
    switch (type) {
      case Message::Hello:
        if (fault == "oversize") {
          const uint32_t huge = navproto::kMaxPayload + 1;
          const char header[5] = {char(huge), char(huge >> 8), char(huge >> 16), char(huge >> 24),
                                  char(Message::HelloReply)};
          (void)!write(kFd, header, sizeof header);
          pause();
        }
        reply(Message::HelloReply,
              navproto::Encode(navproto::HelloReply{fault == "version" ? navproto::kVersion + 1 : navproto::kVersion}));
        break;
      case Message::Open: {
        navproto::OpenedReply opened{true, "/fake/disc", false, one_title(),
                                     navproto::Place{true, 0, -1, 0, -1, false}};
        if (fault == "bad-disc") opened.disc.title_count = -5;
        if (fault == "negative-lengths") opened.disc.titles[0] = {-4000000, -1, -1};
        reply(Message::Opened, navproto::Encode(opened));
        break;
      }
      case Message::Restart:
        reply(Message::Restarted, navproto::Encode(navproto::RestartedReply{true, one_title(), playing()}));
        break;
      case Message::Streams: {
        auto streams = std::make_unique<navproto::StreamTablesReply>();
        streams->known = true;
        streams->tables.paletteKnown = true;
        for (uint32_t& entry : streams->tables.palette) entry = 0x108080;
        if (fault == "bad-palette") streams->tables.palette[3] = 0xFF108080u;
        reply(Message::StreamTables, navproto::Encode(*streams));
        break;
      }
      case Message::Chapters: {
        navproto::ChapterStartsReply chapters{true, {0}};
        if (fault == "bad-chapters") chapters.starts = {0, 180000, 90000};
        reply(Message::ChapterStarts, navproto::Encode(chapters));
        break;
      }
      case Message::Attributes: {
        navproto::TitleAttributesReply answer;
        answer.known = true;
        answer.attributes.aspect = DvdAspect::Wide;
        answer.attributes.audioCount = 1;
        answer.attributes.audio[0] = {('e' << 8) | 'n', DvdAudioFormat::Ac3, 6};
        std::string payload = navproto::Encode(answer);
        if (fault == "bad-attributes") payload[2] = 9;  // known, aspect, then the audio count
        reply(Message::TitleAttributes, payload);
        break;
      }
      case Message::Read: {
        if (fault == "slow-reading") pause();
        if (fault == "die-reading" && reads++ > 0) raise(SIGKILL);
        const uint32_t count = fault == "bad-blocks" ? navproto::kMaxBatchBlocks : 4;
        navproto::BlocksWriter blocks(count);
        for (uint32_t i = 0; i < count; ++i) {
          std::memset(blocks.Room(), 0, kDvdBlockSize);
          blocks.Keep(kDvdBlockSize, {90 * int64_t{i}, playing().pgc_length, playing().title_size});
        }
        std::string batch = blocks.Finish(ReadEnd::More, playing());
        if (fault == "bad-blocks") {
          // The count leads the reply: it announces more blocks than a batch may hold.
          const uint32_t announced = 1000;
          std::memcpy(batch.data(), &announced, sizeof announced);
        }
        reply(Message::Blocks, batch);
        break;
      }
      default:
        return 0;
    }
  }
}
