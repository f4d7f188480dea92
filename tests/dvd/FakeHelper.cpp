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
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvdnav/Protocol.h"

using navproto::Message;

namespace {

constexpr int kFd = 3;

void reply(Message type, const navproto::Writer& w) { navproto::SendMessage(kFd, type, w.Bytes()); }

navproto::Disc one_title() {
  navproto::Disc disc;
  disc.title_count = 1;
  disc.total_duration = 4000000;
  disc.titles[0] = {4000000, 1};
  return disc;
}

navproto::Place playing() {
  navproto::Place place;
  place.navigating = true;
  place.current_title = 1;
  place.title_size = 100 * kDvdBlockSize;
  place.pgc_length = 4000000;
  return place;
}

}  // namespace

int main() {
  const char* mode = std::getenv("VAZEZAV_FAKE_HELPER");
  const std::string fault = mode ? mode : "";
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
    navproto::Writer w;
    switch (type) {
      case Message::Hello:
        if (fault == "oversize") {
          const uint32_t huge = navproto::kMaxPayload + 1;
          const char header[5] = {char(huge), char(huge >> 8), char(huge >> 16), char(huge >> 24),
                                  char(Message::HelloReply)};
          (void)!write(kFd, header, sizeof header);
          pause();
        }
        w.Put(fault == "version" ? navproto::kVersion + 1 : navproto::kVersion);
        reply(Message::HelloReply, w);
        break;
      case Message::Open: {
        navproto::Disc disc = one_title();
        if (fault == "bad-disc") disc.title_count = -5;
        w.Put(uint8_t{1});
        w.PutString("/fake/disc");
        w.Put(uint8_t{0});
        w.PutDisc(disc);
        w.PutPlace(navproto::Place{true, 0, -1, 0, -1, false});
        reply(Message::Opened, w);
        break;
      }
      case Message::Restart:
        w.Put(int32_t{1});
        w.PutDisc(one_title());
        w.PutPlace(playing());
        reply(Message::Restarted, w);
        break;
      case Message::Read: {
        if (fault == "slow-reading") pause();
        if (fault == "die-reading" && reads++ > 0) raise(SIGKILL);
        const uint32_t count = fault == "bad-blocks" ? 1000 : 4;
        w.Put(count);
        for (uint32_t i = 0; i < count && i < navproto::kMaxBatchBlocks; ++i) {
          w.Put(uint32_t{kDvdBlockSize});
          w.Put(int64_t{1000} * i);
          w.Put(int64_t{4000000});
          w.Put(int64_t{100 * kDvdBlockSize});
          const std::string block(kDvdBlockSize, '\0');
          w.PutBytes(block.data(), block.size());
        }
        w.Put(int32_t{0});
        w.PutPlace(playing());
        reply(Message::Blocks, w);
        break;
      }
      default:
        return 0;
    }
  }
}
