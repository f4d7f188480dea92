// What the stress tests share: the host's whole use of a parser, bounded, and
// a short text digest of what it saw, so that two runs of the same work can be
// compared whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Proc/Parser.h"

namespace vzstress {

// Generous against a damaged input describing endless packets; no test file holds nearly this many.
constexpr int kMaxPackets = 200000;

// Describes the parser, reads every packet (at most kMaxPackets), then seeks the
// main stream to the middle and to the start, noting the first time read after
// each. Host exceptions from a seek are noted in the digest; others propagate.
std::string Digest(Talvek::Proc::IParser& parser);

// Opens `path` the way the host does and digests it.
std::string DigestOf(const std::string& path);

// Runs vazezav-probe on `disc` every way a user describes a disc or its title
// `title`: the title, its packets, a seek in it, and the whole disc with every
// title described. Each must answer (exit 0 or 1) within a minute: no signal, no
// hang, no usage error. Failures name `what`.
void ExpectProbeAnswers(const std::string& disc, unsigned title, const std::string& what);

// Ends the process with a message naming `what` when it is still alive after
// `limit`: a hang then names itself instead of waiting for ctest's timeout.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace vzstress
