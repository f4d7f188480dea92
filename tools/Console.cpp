#include "Console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>

// Present only in a sanitizer build: its reports are written to descriptor 2,
// which must not swallow them.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace VazezavProbe {

namespace {

constexpr const char* kEraseLine = "\r\033[K";

// Cut to fit the terminal's width, so that "\r" always returns to the line's
// start; never inside a UTF-8 sequence.
std::string FitWidth(const std::string& text, int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return text;
  const size_t columns = size.ws_col - 1u;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

Console::Console(bool keepLibraryOutput, bool progress) {
  if (!keepLibraryOutput) {
    const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && devNull >= 0 && dup2(devNull, 2) == 2) {
      errFd_ = saved;
      if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved)));
    } else if (saved >= 0) {
      close(saved);
    }
    if (devNull >= 0) close(devNull);
  }
  progress_ = progress && isatty(errFd_);
  outIsTerminal_ = isatty(1);
}

Console::~Console() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearProgressLocked();
}

void Console::Out(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On one terminal the answer would land in the middle of the progress line.
  const bool redraw = outIsTerminal_ && drawn_;
  if (redraw) ClearProgressLocked();
  std::cout << text;
  std::cout.flush();
  if (redraw) DrawProgressLocked();
}

void Console::Error(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::cout.flush();
  const bool redraw = drawn_;
  if (redraw) ClearProgressLocked();
  WriteErr(line + "\n");
  if (redraw) DrawProgressLocked();
}

void Console::Progress(const std::string& text) {
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == progressLine_) return;
  progressLine_ = text;
  ClearProgressLocked();
  DrawProgressLocked();
}

void Console::WriteErr(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(errFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to complain to
    done += static_cast<size_t>(n);
  }
}

void Console::ClearProgressLocked() {
  if (!drawn_) return;
  WriteErr(kEraseLine);
  drawn_ = false;
}

void Console::DrawProgressLocked() {
  if (progressLine_.empty()) return;
  WriteErr(FitWidth(progressLine_, errFd_));
  drawn_ = true;
}

}  // namespace VazezavProbe
