// libdvdread finds each file inside a disc image with strtok, which keeps its
// place in one variable for the whole process. This program puts its own strtok
// in front of the C library's: the same process-wide place, held open a little
// longer so that two lookups at once cannot slip past unseen. Parsers of image
// titles on many threads must never be inside it together, and must see what
// they see alone.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Proc/DVDReader.h"
#include "StressSupport.h"
#include "TestSupport.h"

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

using namespace Talvek;

std::string ImageTitle(unsigned title) {
  return Proc::IDVDReader::DVD_PATH_PREFIX + vztest::Fixture("dvd-three.iso") + Proc::IDVDReader::DVD_TITLE_PREFIX +
         std::to_string(title);
}

std::string Outcome(const std::string& path) {
  std::string digest;
  const vztest::Failure f = vztest::Capture([&] { digest = vzstress::DigestOf(path); });
  return f.thrown ? "threw " + f.type + ": " + f.description : digest;
}

TEST(DiscImageLookups, NeverRunOnTwoThreadsAtOnce) {
  VZ_REQUIRE_FIXTURE("dvd-three.iso");
  std::vector<std::string> paths, alone;
  for (unsigned title = 1; title <= 3; ++title) {
    paths.push_back(ImageTitle(title));
    alone.push_back(Outcome(paths.back()));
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
        const size_t i = (t + round) % paths.size();
        const std::string together = Outcome(paths[i]);
        if (together == alone[i]) continue;
        std::lock_guard<std::mutex> lock(mutex);
        differences.push_back(paths[i] + " on thread " + std::to_string(t) + ":\nalone:\n" + alone[i] +
                              "together:\n" + together);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(overlaps.load(), 0) << "of " << calls.load() << " lookups";
  for (const std::string& d : differences) ADD_FAILURE() << d;
}

}  // namespace
