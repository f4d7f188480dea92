// libdvdread finds each file inside a disc image with strtok, which keeps its
// place in one variable for the whole process. This program puts its own strtok
// in front of the C library's: the same process-wide place, held open a little
// longer so that two lookups at once cannot slip past unseen. The plug-in runs
// each disc's navigation in a helper process of its own; this drives the
// navigation layer in process, as the helper does, so that many contexts on many
// threads of one process must never be inside it together, and must read what
// they read alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "dvdnav/DVDContext.h"
#include "dvdnav/TitleByteStream.h"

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

// What one navigation context reads of a title of the image: its length and
// chapters, and a checksum of every byte of the title.
std::string Outcome(unsigned title) {
  const std::unique_ptr<DVDContext> ctx = open_dvd_context(vztest::Fixture("dvd-three.iso").c_str(), 0);
  if (!ctx) return "no context\n";
  std::string outcome;
  if (!restart_title(ctx.get(), static_cast<int>(title))) {
    outcome = "title did not play\n";
  } else {
    uint64_t sum = 1469598103934665603ull;  // FNV-1a
    int64_t bytes = 0;
    uint8_t block[kDvdBlockSize];
    for (int got; (got = read_title_data(ctx.get(), block, sizeof block).bytes) > 0; bytes += got)
      for (int i = 0; i < got; ++i) sum = (sum ^ block[i]) * 1099511628211ull;
    outcome = "title " + std::to_string(title) + ": " +
              std::to_string(get_title_duration(ctx.get(), static_cast<int>(title))) + " us, " +
              std::to_string(get_chapter_count(ctx.get(), static_cast<int>(title))) + " chapters, " +
              std::to_string(bytes) + " bytes, sum " + std::to_string(sum) + "\n";
  }
  return outcome;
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
