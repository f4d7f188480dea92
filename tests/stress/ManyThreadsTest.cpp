// Many parsers and DVD readers at once on many threads: each must see exactly
// what the same work sees alone. The host runs one parser per source on its own
// thread, so shared state in the plug-in (or in what it hands to libavformat and
// libdvdnav) shows here as a differing digest, a crash, or under ThreadSanitizer
// as a race.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/exception/get_error_info.hpp>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcesses.h"
#include "Export.h"
#include "Proc/DVDReader.h"
#include "Services/PreviewServices.h"
#include "StressSupport.h"
#include "TestSupport.h"
#include "dvd/TitlePath.h"

namespace {

using namespace Talvek;

struct Work {
  std::string name;
  std::function<std::string()> run;  // the digest of one whole piece of work
};

std::string Described(const vztest::Failure& f) {
  return "threw " + f.type + ": " + f.description + " (code " + std::to_string(f.code) + ")";
}

// The work's digest, or what it threw: a failure must fail the same way alone and together.
std::string Outcome(const Work& work) {
  std::string digest;
  const vztest::Failure f = vztest::Capture([&] { digest = work.run(); });
  return f.thrown ? Described(f) : digest;
}

std::string TitlePath(const std::string& disc, unsigned title) {
  return Proc::TitlePath::Format(vztest::Fixture(disc), title);
}

using vztest::ChildProcesses;

// Every title of the work open at once, each with its own helper, read a packet
// at a time from each in turn: the packets each title gave, with their streams.
std::string InterleavedDigest(const std::vector<std::string>& paths) {
  std::vector<boost::intrusive_ptr<Proc::IParser>> parsers;
  for (const std::string& path : paths) parsers.push_back(vztest::Open(path));
  std::vector<std::string> seen(parsers.size());
  for (bool any = true; any;) {
    any = false;
    for (size_t i = 0; i < parsers.size(); ++i) {
      if (!parsers[i]) continue;
      boost::intrusive_ptr<IDataPacket> packet = parsers[i]->ReadPacket();
      if (!packet || seen[i].size() > 100000) {
        parsers[i].reset();
        continue;
      }
      seen[i] += std::to_string(packet->GetStreamIndex()) + ":" + std::to_string(packet->GetPTS()) + ",";
      any = true;
    }
  }
  std::string digest;
  for (size_t i = 0; i < paths.size(); ++i) digest += paths[i] + ": " + seen[i] + "\n";
  return digest;
}

std::vector<Work> ParserWork() {
  std::vector<Work> work;
  for (const char* name : {"av.mp4", "sub.mkv", "av.ts", "restart.vob", "av.webm", "dvdsub.mpg", "av.avi",
                           "offset10.ts", "audio_sub.mkv", "meta_cp1252.mkv", "sub_cp1252.srt", "jump_over.vob"}) {
    if (!vztest::FixtureExists(name)) continue;
    work.push_back({name, [path = vztest::Fixture(name)] { return vzstress::DigestOf(path); }});
  }
  for (unsigned title = 1; title <= 3; ++title) {
    const std::string path = TitlePath("dvd-three", title);
    work.push_back({path, [path] { return vzstress::DigestOf(path); }});
  }
  const std::string iso = TitlePath("dvd-three.iso", 2);
  work.push_back({iso, [iso] { return vzstress::DigestOf(iso); }});
  return work;
}

boost::intrusive_ptr<Proc::IDVDReader> Reader(const std::string& disc) {
  return Proc::CreateDVDReader(vztest::Fixture(disc), Proc::CreateSourceFactory(), Proc::CreatePreviewFactory());
}

// Everything a reader says about a disc, with a described title's preview size.
std::string ReaderDigest(const std::string& disc) {
  auto reader = Reader(disc);
  std::ostringstream out;
  out << "titles " << reader->GetTitleCount() << ", total " << reader->GetTotalDuration() << ", scrambled "
      << reader->IsScrambled() << "\n";
  std::vector<unsigned> titles;
  for (int t = 1; t <= reader->GetTitleCount(); ++t) {
    out << "  title " << t << ": " << reader->GetTitleDuration(t) << " us, " << reader->GetChapterCount(t)
        << " chapters\n";
    titles.push_back(static_cast<unsigned>(t));
  }
  reader->ExtractTitleInfo(titles, 10, INT64_MIN, [&](Proc::IDVDTitleInfo& info) {
    out << "  described " << info.title << ": " << info.duration << " us, " << info.streams.size() << " streams";
    if (auto picture = boost::dynamic_pointer_cast<Proc::IPicture>(info.preview))
      out << ", preview " << picture->GetWidth() << "x" << picture->GetHeight();
    out << ", error '" << vztest::DescriptionOf(info.error) << "'\n";
  });
  return out.str();
}

// Runs every piece of work alone first, then all of it `rounds` times over on
// `threads` threads started together, each thread in its own order; reports
// every outcome that differs from the one alone.
void ExpectSameOutcomesTogether(const std::vector<Work>& work, unsigned threads, unsigned rounds) {
  ASSERT_FALSE(work.empty());
  std::vector<std::string> alone;
  for (const Work& w : work) {
    alone.push_back(Outcome(w));
    EXPECT_EQ(alone.back().rfind("threw", 0), std::string::npos) << w.name << " fails even alone: " << alone.back();
  }

  std::mutex mutex;
  std::vector<std::string> differences;
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Start together, so that the opening phases overlap too.
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      for (unsigned round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < work.size(); ++k) {
          const size_t i = (k * (t % 2 ? work.size() - 1 : 1) + t + round) % work.size();
          const std::string together = Outcome(work[i]);
          if (together != alone[i]) {
            std::lock_guard<std::mutex> lock(mutex);
            differences.push_back(work[i].name + " on thread " + std::to_string(t) + ":\nalone:\n" + alone[i] +
                                  "together:\n" + together);
          }
        }
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  for (const std::string& d : differences) ADD_FAILURE() << d;
}

TEST(ManyThreads, ParsersOfFilesAndDvdTitlesSeeWhatTheySeeAlone) {
  VZ_REQUIRE_FIXTURE("dvd-three");
  ExpectSameOutcomesTogether(ParserWork(), 8, 2);
}

TEST(ManyThreads, DvdReadersBesideParsersOfTheSameDiscSeeWhatTheySeeAlone) {
  VZ_REQUIRE_FIXTURE("dvd-three");
  std::vector<Work> work;
  for (const char* disc : {"dvd-three", "dvd-single", "dvd-equal"}) {
    if (!vztest::FixtureExists(disc)) continue;
    work.push_back({std::string("reader of ") + disc, [disc] { return ReaderDigest(disc); }});
  }
  for (unsigned title = 1; title <= 3; ++title) {
    const std::string path = TitlePath("dvd-three", title);
    work.push_back({path, [path] { return vzstress::DigestOf(path); }});
  }
  ExpectSameOutcomesTogether(work, 6, 2);
}

// Many navigation contexts open at once on many threads, each with a helper
// process of its own: every title reads as it does alone, and once they are
// closed no helper is left running or unreaped.
TEST(ManyThreads, ManyOpenTitlesEachWithItsOwnHelper) {
  VZ_REQUIRE_FIXTURE("dvd-three");
  const std::set<pid_t> before = ChildProcesses();
  std::vector<std::string> titles;
  for (unsigned title = 1; title <= 3; ++title) titles.push_back(TitlePath("dvd-three", title));
  titles.push_back(TitlePath("dvd-three.iso", 2));
  std::vector<Work> work;
  for (size_t first = 0; first < titles.size(); ++first) {
    std::vector<std::string> order(titles.begin() + first, titles.end());
    order.insert(order.end(), titles.begin(), titles.begin() + first);
    work.push_back({"titles from " + order.front(), [order] { return InterleavedDigest(order); }});
  }
  ExpectSameOutcomesTogether(work, 8, 1);
  EXPECT_EQ(before, ChildProcesses()) << "no helper left behind";
}

}  // namespace
