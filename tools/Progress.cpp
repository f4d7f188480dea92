/*
 * Keeps one status line for calls that may come from several threads: Started, Percent and
 * Finished each change the shared state under the mutex and redraw the whole line. shown_ is
 * const, so it can be tested before the lock is taken.
 */
#include "Progress.h"

namespace VazezavProbe {

Progress::Progress(Console& console, size_t total, bool shown)
    : console_(console), total_(total), shown_(shown && console.ShowsProgress()) {}

Progress::~Progress() {
  if (shown_) console_.Progress("");
}

void Progress::Started(const std::string& name) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = name;
  percent_ = -1;
  DrawLocked();
}

void Progress::Percent(const std::string& name, int percent) {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // With several inputs at a time, the line follows the one taken up last.
  if (name != current_ || percent == percent_) return;
  percent_ = percent;
  DrawLocked();
}

void Progress::Finished() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  // Not reached with an unknown total of 0, as done_ is at least 1 here; the destructor then
  // clears the line.
  if (done_ == total_) {
    console_.Progress("");
    return;
  }
  DrawLocked();
}

void Progress::DrawLocked() {
  std::string line = "vazezav-probe: ";
  if (total_ > 1) line += std::to_string(done_) + "/" + std::to_string(total_) + " done, ";
  if (total_ == 0) line += std::to_string(done_) + " done, ";
  line += current_;
  if (percent_ >= 0) line += " " + std::to_string(percent_) + "%";
  console_.Progress(line);
}

std::string StepText(size_t done, size_t total) {
  // Rounded down: 3 of 8 gives 300 / 8 = 37. An empty whole counts as complete, which also avoids
  // dividing by zero.
  const size_t percent = total ? done * 100 / total : 100;
  return std::to_string(done) + "/" + std::to_string(total) + " (" + std::to_string(percent) + "%)";
}

}  // namespace VazezavProbe
