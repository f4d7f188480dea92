// The progress line of a run over inputs: how many answers are done, which
// input was taken up last and, while its packets are read, how far into it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "Console.h"

namespace VazezavProbe {

class Progress {
 public:
  // Draws nothing unless `shown` and the console shows progress at all; a
  // total of 0 is not known (inputs that come as they are found).
  Progress(Console& console, size_t total, bool shown);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Thread-safe.
  void Started(const std::string& name);
  void Percent(const std::string& name, int percent);
  void Finished();

 private:
  void DrawLocked();

  Console& console_;
  const size_t total_;
  const bool shown_;
  std::mutex mutex_;
  size_t done_ = 0;
  std::string current_;
  int percent_ = -1;  // -1: not known
};

// "done/total (percent%)" of a whole, for work counted in steps.
std::string StepText(size_t done, size_t total);

}  // namespace VazezavProbe
