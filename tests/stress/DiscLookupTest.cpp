// libdvdread finds each file inside a disc image with strtok, which keeps its
// place in one variable for the whole process. This program puts its own strtok
// in front of the C library's: the same process-wide place, held open a little
// longer so that two lookups at once cannot slip past unseen. The plug-in runs
// each disc's navigation in a helper process of its own; this asks the helper's
// navigation server in process, as the helper program does, so that many servers
// on many threads of one process must never be inside it together, and must read
// what they read alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "dvdnav/NavigationServer.h"
#include "navproto/Protocol.h"

namespace {

std::atomic<int> inside{0};
std::atomic<int> calls{0};
std::atomic<int> overlaps{0};
char* place = nullptr;  // shared by every thread, as the C library's is

}  // namespace

extern "C" char* strtok(char* text, const char* separators) {
  if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
  calls.fetch_add(1);
  char* token = strtok_r(text, separators, &place);
  usleep(200);  // a lookup on another thread now would move `place` under this one
  inside.fetch_sub(1);
  return token;
}

namespace {

using navproto::Message;

// The server's reply to one request; empty, which no reply decodes from, when it refused it.
std::string Answer(NavigationServer& server, Message type, const std::string& request) {
  Message replyType{};
  std::string reply;
  return server.Answer(type, request, &replyType, &reply) ? reply : std::string();
}

// What one navigation server tells of a title of the image when the plug-in opens
// the disc, plays the title and reads it to its end: the title's length and
// chapters, and a checksum of every byte of the title.
std::string Outcome(unsigned title) {
  NavigationServer server;
  navproto::OpenedReply opened;
  const navproto::OpenRequest open{vztest::Fixture("dvd-three.iso"), 0};
  if (!navproto::Decode(Answer(server, Message::Open, navproto::Encode(open)), &opened)) return "open not answered\n";
  if (!opened.ok) return "no context\n";
  navproto::RestartedReply restarted;
  const navproto::RestartRequest restart{static_cast<int32_t>(title)};
  if (!navproto::Decode(Answer(server, Message::Restart, navproto::Encode(restart)), &restarted))
    return "restart not answered\n";
  if (!restarted.played) return "title did not play\n";
  uint64_t sum = 1469598103934665603ull;  // FNV-1a
  int64_t bytes = 0;
  for (ReadEnd end = ReadEnd::More; end == ReadEnd::More;) {
    navproto::Batch batch;
    if (navproto::DecodeBlocks(Answer(server, Message::Read, navproto::Encode(navproto::ReadRequest{})), &batch) !=
        navproto::BatchFault::None)
      return "a read answered with no batch\n";
    for (const navproto::Batch::Block& block : batch.blocks) {
      for (uint32_t i = 0; i < block.size; ++i)
        sum = (sum ^ static_cast<uint8_t>(batch.payload[block.offset + i])) * 1099511628211ull;
      bytes += block.size;
    }
    end = batch.end;
  }
  const TitleEntry& entry = restarted.disc.titles[title - 1];
  return "title " + std::to_string(title) + ": " + std::to_string(entry.duration) + " us, " +
         std::to_string(entry.chapter_count) + " chapters, " + std::to_string(bytes) + " bytes, sum " +
         std::to_string(sum) + "\n";
}

TEST(DiscImageLookups, NeverRunOnTwoThreadsAtOnce) {
  VZ_REQUIRE_FIXTURE("dvd-three.iso");
  std::vector<unsigned> titles;
  std::vector<std::string> alone;
  for (unsigned title = 1; title <= 3; ++title) {
    titles.push_back(title);
    alone.push_back(Outcome(title));
  }
  ASSERT_GT(calls.load(), 0) << "libdvdread's lookups did not come through this program's strtok";

  constexpr unsigned kThreads = 8;
  constexpr unsigned kRounds = 3;
  std::mutex mutex;
  std::vector<std::string> differences;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (unsigned round = 0; round < kRounds; ++round) {
        const size_t i = (t + round) % titles.size();
        const std::string together = Outcome(titles[i]);
        if (together == alone[i]) continue;
        std::lock_guard<std::mutex> lock(mutex);
        differences.push_back("title " + std::to_string(titles[i]) + " on thread " + std::to_string(t) + ":\nalone:\n" +
                              alone[i] + "together:\n" + together);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(overlaps.load(), 0) << "of " << calls.load() << " lookups";
  for (const std::string& d : differences) ADD_FAILURE() << d;
}

}  // namespace
