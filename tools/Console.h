// Where the probe's own words go: answers to standard output, error lines and
// the progress line to the user's standard error.
//
// Libraries below the plug-in print straight to file descriptor 2 (libdvdread
// writes "No such file or directory" twice for a missing disc, past any logger).
// Unless the user asked for detail, the console keeps the user's stderr aside on
// another descriptor and points descriptor 2 at /dev/null once, before any thread
// starts, so that nothing but the probe's own lines reaches the user. Doing it
// for the whole run rather than around each plug-in call leaves no window in
// which two threads disagree about where descriptor 2 points.
#pragma once

#include <mutex>
#include <string>

namespace VazezavProbe {

class Console {
 public:
  // keepLibraryOutput: leave descriptor 2 alone (-v); progress: a progress line
  // may be drawn (it is only when the user's stderr is a terminal).
  Console(bool keepLibraryOutput, bool progress);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Thread-safe. Out writes to stdout and flushes; Error writes one line (a
  // newline is added) to the user's stderr. Both keep the progress line intact.
  void Out(const std::string& text);
  void Error(const std::string& line);
  // Replaces the progress line; an empty text removes it.
  void Progress(const std::string& text);

  bool ShowsProgress() const { return progress_; }

 private:
  void WriteErr(const std::string& bytes);
  void ClearProgressLocked();
  void DrawProgressLocked();

  std::mutex mutex_;
  int errFd_ = 2;  // the user's stderr
  bool progress_ = false;
  bool outIsTerminal_ = false;
  std::string progressLine_;  // the progress to show; empty: none
  bool drawn_ = false;        // the progress line is on the terminal now
};

}  // namespace VazezavProbe
