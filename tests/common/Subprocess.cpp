/*
 * Starts a child program with fork and exec, wires its standard streams to pipes or a
 * pseudo-terminal, and collects what it prints and how it ended. Run and the Running constructor
 * both make the descriptors, call Spawn, then close the child's ends in the parent, since a pipe
 * reports its end only when no writer is left. Run then drains both outputs and reaps the child in
 * one go. Running keeps the read ends, the process id and unread text between calls, and ReadLine,
 * Exited and Finish share that state.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace VazezavTest {

namespace {

// A hung child fails the test instead of hanging the suite.
constexpr int kGuardMilliseconds = 120000;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& workingDir, int in, int out, int err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // dup2 leaves the copies without close-on-exec, so the program keeps 0, 1 and 2 while the pipe
    // ends they came from vanish at exec.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // _exit skips the exit handlers and stdio buffers that fork copied from the test process. The
    // parent sees 126 for a directory that cannot be entered and 127 for a program that cannot be
    // started.
    if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    dprintf(2, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

// A child killed by SIGKILL (9) gives 137.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Both outputs at once: a child filling one while we block on the other would hang.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // The guard limits each wait, not the whole run: output on either descriptor starts it afresh.
    const int ready = poll(fds, 2, kGuardMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("poll");
    if (ready == 0) throw std::runtime_error("the program printed nothing for two minutes");
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come without POLLIN; the read it leads to returns 0 and closes that side.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A terminal's master side reads EIO once the program is gone.
        close(fds[i].fd);
        // poll skips negative descriptors, so the loop goes on with the other output alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Completed Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  Pipe(outPipe);
  if (options.stderrTerminal) {
    if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) Fail("openpty");
    fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
  } else {
    Pipe(errPipe);
  }
  int in = -1;
  if (options.input) {
    Pipe(inPipe);
    in = inPipe[0];
  } else {
    in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  const pid_t pid = Spawn(argv, options.workingDir, in, outPipe[1], errPipe[1]);
  close(in);
  close(outPipe[1]);
  close(errPipe[1]);

  std::thread feeder;
  if (options.input) {
    // Input is written from its own thread because the child may fill its output pipes before it
    // has read everything; writing here first would leave both sides blocked. Closing the
    // descriptor afterwards gives the child its end of input.
    feeder = std::thread([fd = inPipe[1], &text = *options.input] {
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the program stopped reading
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  Completed done;
  Drain(outPipe[0], errPipe[0], done.out, done.err);
  if (feeder.joinable()) feeder.join();
  done.exitCode = ExitCode(Reap(pid));
  return done;
}

Running::Running(const std::vector<std::string>& argv) {
  int outPipe[2], errPipe[2];
  Pipe(outPipe);
  Pipe(errPipe);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = Spawn(argv, "", in, outPipe[1], errPipe[1]);
  close(in);
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

Running::~Running() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Reap(pid_);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

std::optional<std::string> Running::ReadLine() {
  char buffer[4096];
  for (;;) {
    // Buffered text is searched before reading again, as one read may bring several lines: "a\nb"
    // returns "a" and keeps "b". An unfinished last line stays in pending_, where Finish picks it
    // up.
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    pollfd fd = {outFd_, POLLIN, 0};
    const int ready = poll(&fd, 1, kGuardMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = read(outFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool Running::Exited() {
  if (reaped_) return true;
  // A successful wait consumes the child, so its status is kept for Finish, and reaped_ stops a
  // second wait or a kill of a process id that may be in use again.
  const pid_t done = waitpid(pid_, &status_, WNOHANG);
  reaped_ = done == pid_;
  return reaped_;
}

Completed Running::Finish() {
  Completed done;
  // Text that ReadLine had read but not returned comes first, which keeps the output in order.
  done.out = pending_;
  pending_.clear();
  Drain(outFd_, errFd_, done.out, done.err);
  outFd_ = errFd_ = -1;
  if (!reaped_) {
    status_ = Reap(pid_);
    reaped_ = true;
  }
  done.exitCode = ExitCode(status_);
  return done;
}

}  // namespace VazezavTest
