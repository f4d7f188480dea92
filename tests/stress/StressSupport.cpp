/*
 * Reduces one full use of a parser to text: its format and streams, packet counts and times per
 * stream, then the results of two seeks. DigestOf opens a path and hands the parser to Digest,
 * which reads it to the end, so a second digest needs a freshly opened parser. Digest adds no
 * addresses or clock readings of its own, so runs can be compared as plain strings. Watchdog and
 * ExpectProbeAnswers both bound hangs: the first aborts this process, the second runs the probe as
 * a child under timeout.
 */
#include "StressSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "Core/Exceptions.h"
#include "Subprocess.h"
#include "TestSupport.h"
#include "dvd/TitlePath.h"

namespace vzstress {

using namespace Talvek;

namespace {

// `first` keeps the first time read that is not AV_NOPTS_VALUE, while `last` is overwritten by
// each packet and so goes back to AV_NOPTS_VALUE when the final packet has no time.
struct StreamPackets {
  long count = 0;
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = AV_NOPTS_VALUE;
};

// The first time read on `stream` after a seek to `target` (packets without one skipped).
std::string SeekLanding(Proc::IParser& parser, unsigned stream, int64_t target) {
  try {
    parser.Seek(stream, target);
    // The limit counts packets of other streams too. "end" means the parser ran out first, "none"
    // that 1000 packets passed without a timed one on this stream.
    for (int i = 0; i < 1000; ++i) {
      boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket();
      if (!packet) return "end";
      if (packet->GetStreamIndex() == static_cast<int>(stream) && packet->GetTime() != AV_NOPTS_VALUE)
        return std::to_string(packet->GetTime());
    }
    return "none";
  } catch (const Exception& e) {
    return std::string("refused: ") + e.what();
  }
}

}  // namespace

std::string Digest(Proc::IParser& parser) {
  std::ostringstream out;
  const unsigned streams = parser.GetStreamCount();
  out << "format " << parser.GetFormat()->GetFormatName() << ", duration " << parser.GetDuration() << ", streams "
      << streams << ", main " << parser.GetMainStream() << "\n";
  for (unsigned i = 0; i < streams; ++i) {
    out << "  stream " << i << ": type " << static_cast<int>(parser.GetStreamType(i)) << ", codec "
        << parser.GetStreamFormat(i)->GetCodecName() << "\n";
  }
  std::map<int, StreamPackets> packets;
  long total = 0;
  for (; total < kMaxPackets; ++total) {
    boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket();
    if (!packet) break;
    StreamPackets& p = packets[packet->GetStreamIndex()];
    ++p.count;
    if (p.first == AV_NOPTS_VALUE) p.first = packet->GetTime();
    p.last = packet->GetTime();
  }
  out << "packets " << total << "\n";
  for (const auto& [index, p] : packets)
    out << "  stream " << index << ": " << p.count << " packets, first " << p.first << ", last " << p.last << "\n";
  const int main = parser.GetMainStream();
  if (main >= 0) {
    // A negative duration becomes a seek to 0; 6000000 gives 3000000.
    const int64_t middle = std::max<int64_t>(parser.GetDuration() / 2, 0);
    out << "seek to " << middle << " lands at " << SeekLanding(parser, main, middle) << "\n";
    out << "seek to 0 lands at " << SeekLanding(parser, main, 0) << "\n";
  }
  return out.str();
}

std::string DigestOf(const std::string& path) { return Digest(*vztest::Open(path)); }

Watchdog::Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
      std::fprintf(stderr, "hang: %s did not finish within %lld s\n", what_.c_str(),
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    // The flag is set under the mutex so that the waiting thread cannot test it, miss the notify
    // and sleep on to the limit. The join has to come before the members that thread uses are
    // destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  done_.notify_one();
  thread_.join();
}

void ExpectProbeAnswers(const std::string& disc, unsigned title, const std::string& what) {
  const std::string path = Talvek::Proc::TitlePath::Format(disc, title);
  const std::vector<std::vector<std::string>> ways = {
      {path}, {"--packets", path}, {"--seek", "2", path}, {"--dvd", disc, "--describe", "all"}};
  for (const std::vector<std::string>& way : ways) {
    // timeout answers 124 when the probe hung, 128 + 9 when it would not even stop.
    std::vector<std::string> argv = {"timeout", "-k", "5", "60", VAZEZAV_PROBE_PATH};
    argv.insert(argv.end(), way.begin(), way.end());
    const VazezavTest::Completed done = VazezavTest::Run(argv);
    std::string line;
    for (const std::string& arg : way) line += " " + arg;
    EXPECT_TRUE(done.exitCode == 0 || done.exitCode == 1)
        << what << ": vazezav-probe" << line << " ended with " << done.exitCode << "\n"
        << done.err.substr(0, 2000);
  }
}

}  // namespace vzstress
