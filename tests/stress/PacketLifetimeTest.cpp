// Host packets outlive the parser that read them and are released on other
// threads, while other parsers read: the structures released packets leave
// behind for reuse must never be handed out while a packet still holds them.
// Each packet's checksum is taken when it is read and checked when it is
// released; under ThreadSanitizer a race on the kept structures shows too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StressSupport.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;

struct Held {
  boost::intrusive_ptr<IDataPacket> packet;
  uint64_t checksum;
};

uint64_t Checksum(const IDataPacket& packet) {
  uint64_t sum = 1469598103934665603ULL;  // FNV-1a over the data and what the packet says
  auto mix = [&sum](uint64_t v) { sum = (sum ^ v) * 1099511628211ULL; };
  for (int i = 0; i < packet.GetSize(); ++i) mix(packet.GetData()[i]);
  mix(static_cast<uint64_t>(packet.GetPTS()));
  mix(static_cast<uint64_t>(packet.GetDTS()));
  mix(static_cast<uint64_t>(packet.GetStreamIndex()));
  mix(static_cast<uint64_t>(packet.GetSize()));
  mix(static_cast<uint64_t>(packet.GetPosition()));
  return sum;
}

TEST(PacketLifetime, PacketsReleasedElsewhereAfterTheirParserStayWhole) {
  std::vector<std::string> files;
  for (const char* name : {"av.mp4", "sub.mkv", "av.ts", "restart.vob", "av.webm", "av.avi"})
    if (vztest::FixtureExists(name)) files.push_back(vztest::Fixture(name));
  if (files.empty()) GTEST_SKIP() << "no fixtures made here";
  vzstress::Watchdog watchdog("packet lifetime test", std::chrono::seconds(240));

  std::mutex lock;
  std::condition_variable ready;
  std::deque<Held> queue;
  std::vector<Held> kept;  // released only once every parser is gone
  unsigned readersLeft = 2 * static_cast<unsigned>(files.size());
  std::atomic<int> damaged{0}, released{0};

  std::vector<std::thread> readers, releasers;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : files) {
      readers.emplace_back([&, path] {
        std::vector<Held> mine;
        {
          auto parser = vztest::Open(path);
          while (auto packet = parser->ReadPacket()) mine.push_back({packet, Checksum(*packet)});
        }  // the parser is gone; its packets live on
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < mine.size(); ++i) {
          if (i % 7 == 0)
            kept.push_back(std::move(mine[i]));
          else
            queue.push_back(std::move(mine[i]));
        }
        --readersLeft;
        ready.notify_all();
      });
    }
  }
  for (int t = 0; t < 4; ++t) {
    releasers.emplace_back([&] {
      for (;;) {
        Held held;
        {
          std::unique_lock<std::mutex> hold(lock);
          ready.wait(hold, [&] { return !queue.empty() || readersLeft == 0; });
          if (queue.empty()) return;
          held = std::move(queue.front());
          queue.pop_front();
        }
        if (Checksum(*held.packet) != held.checksum) ++damaged;
        held.packet.reset();  // released on this thread, not the reader's
        ++released;
      }
    });
  }
  for (auto& t : readers) t.join();
  for (auto& t : releasers) t.join();
  for (Held& held : kept) {
    if (Checksum(*held.packet) != held.checksum) ++damaged;
    held.packet.reset();
  }
  EXPECT_GT(released.load(), 0);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(damaged.load(), 0) << "a packet's data or times changed while the host held it";
}

}  // namespace
