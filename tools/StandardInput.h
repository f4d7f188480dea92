// Standard input ("-") as a file the plug-in can open by name.
//
// A file redirected to standard input is opened afresh through /proc/self/fd/0,
// and a device is opened as the device (the plug-in describes it from what
// probing learns, as it describes any device).
//
// A pipe cannot seek, and most containers need to, so what comes through one
// is copied into a temporary file without a name first, and the plug-in opens
// that through /proc/self/fd. Only up to kWholeCopyBytes, though: a pipe may
// never end (cat /dev/zero, a live recording), and copying it all would fill
// the temporary folder's disk before the probe said a word. A pipe that ends
// within the bound is described as the file it carried; one that goes on past
// it is described the way a FIFO is, from what probing learns, with nothing
// read ahead and no size: a relay thread hands the plug-in, through a pipe of
// its own, the bytes copied so far and then the rest as it comes. Failing
// beyond a bound instead would refuse real media that is merely long; a bound
// as large as the longest film would not protect the disk.
//
// Nothing is left behind however the probe ends: the copy never has a name in
// the folder (O_TMPFILE), or only for the instant before it is unlinked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace VazezavProbe {

// Piped standard input up to this size is described as a file: most clips
// and recordings piped in whole.
inline constexpr int64_t kWholeCopyBytes = int64_t{1} << 30;

class StandardInputFile {
 public:
  StandardInputFile() = default;
  // Stops the relay: call once the plug-in no longer reads the path.
  ~StandardInputFile();
  StandardInputFile(const StandardInputFile&) = delete;
  StandardInputFile& operator=(const StandardInputFile&) = delete;

  // The path to open; throws std::runtime_error when standard input cannot be read or kept.
  std::string Open();

  // Throws std::runtime_error when reading standard input failed after Open
  // handed out the path (the plug-in then saw an end that was none).
  void CheckRelayed() const;

 private:
  void Relay(int64_t copied);
  bool WaitFor(int fd, short events) const;
  bool Send(const char* data, size_t size) const;

  int copy_ = -1;
  int relayRead_ = -1, relayWrite_ = -1;  // the plug-in's pipe
  int stop_ = -1;                         // an eventfd that ends the relay
  std::thread relay_;
  std::atomic<int> readError_{0};
};

}  // namespace VazezavProbe
