#include "dvd/HelperProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

constexpr int kHelperSocketFd = 3;  // where the helper finds its socket

int deadline_ms() {
  const char* text = std::getenv(kDvdnavDeadlineVariable);
  if (!text || !*text) return kDefaultDeadlineSeconds * 1000;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end || !(seconds > 0) || seconds > INT_MAX / 1000) return kDefaultDeadlineSeconds * 1000;
  return static_cast<int>(seconds * 1000);
}

std::string directory_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// The file this code was loaded from: the plug-in, or a program linked with its objects.
std::string own_file() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&directory_of), &info) && info.dli_fname && *info.dli_fname) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
  }
  char resolved[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n <= 0) return {};
  resolved[n] = '\0';
  return resolved;
}

// The helper's parent, for PR_SET_PDEATHSIG, is the thread that started it: helpers
// are started from this one thread, which lives until the process ends, so that a
// helper outlives neither the host nor a context opened on a thread that has ended.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner spawner;
    return spawner;
  }

  pid_t Spawn(const std::string& program, int childFd, int* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !job_; });
    pid_t result = -1;
    bool finished = false;
    job_ = [&] {
      result = SpawnHere(program, childFd, error);
      finished = true;
    };
    wake_.notify_all();
    done_.wait(lock, [&] { return finished; });
    return result;
  }

 private:
  Spawner() : thread_([this] { Run(); }) {}
  ~Spawner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || job_; });
      if (quit_) return;
      job_();
      job_ = nullptr;
      done_.notify_all();
    }
  }

  static pid_t SpawnHere(const std::string& program, int childFd, int* spawnError) {
    posix_spawn_file_actions_t actions;
    if ((*spawnError = posix_spawn_file_actions_init(&actions)) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // libdvdnav's messages go to the logger; standard output belongs to the host.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // dup2 onto the helper's number clears close-on-exec there; everything else of
    // the host's that is not close-on-exec the helper closes itself first thing.
    posix_spawn_file_actions_adddup2(&actions, childFd, kHelperSocketFd);
    const std::string socketArg = std::to_string(kHelperSocketFd);
    const std::string verbosity = std::to_string(FLAGS_v);
    char* const argv[] = {const_cast<char*>(program.c_str()),   const_cast<char*>("--socket"),
                          const_cast<char*>(socketArg.c_str()), const_cast<char*>("--v"),
                          const_cast<char*>(verbosity.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    *spawnError = error;
    if (error != 0) {
      VLOG(11) << "Can't start the navigation helper " << program << ": " << std::strerror(error) << "\n";
      return -1;
    }
    return pid;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;  // run on the thread under the mutex
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

std::string HelperProcess::ProgramPath() {
  const char* given = std::getenv(kDvdnavHelperVariable);
  if (given && *given) return given;
  return directory_of(own_file()) + "/../libexec/vazezav-dvdnav";
}

std::unique_ptr<HelperProcess> HelperProcess::Start(std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    *why = std::strerror(errno);
    VLOG(11) << "Can't make the navigation helper's socket: " << *why << "\n";
    return nullptr;
  }
  // Room for a whole batch of blocks on its way: the helper then never waits for the reader.
  const int room = static_cast<int>(navproto::kMaxPayload);
  for (int fd : fds) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  // The child's end must not sit on the helper's own number, where dup2 would keep
  // its close-on-exec flag.
  if (fds[1] == kHelperSocketFd) {
    const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
    const int error = errno;
    close(fds[1]);
    fds[1] = moved;
    if (moved < 0) {
      close(fds[0]);
      *why = std::strerror(error);
      return nullptr;
    }
  }
  int spawnError = 0;
  pid_t pid = -1;
  try {
    pid = Spawner::Get().Spawn(ProgramPath(), fds[1], &spawnError);
  } catch (const std::system_error& e) {
    // The spawning thread could not be made (a thread limit): tried again next time.
    spawnError = e.code().value();
  }
  close(fds[1]);
  if (pid <= 0) {
    close(fds[0]);
    *why = std::strerror(spawnError);
    return nullptr;
  }
  std::unique_ptr<HelperProcess> helper(new HelperProcess(pid, fds[0]));
  helper->deadlineMs_ = deadline_ms();

  std::string reply;
  if (!helper->Call(navproto::Message::Hello, navproto::Encode(navproto::HelloRequest{}), navproto::Message::HelloReply,
                    &reply)) {
    *why = "the navigation helper did not start: " + helper->StopReason();
    return nullptr;
  }
  navproto::HelloReply hello;
  if (!navproto::Decode(reply, &hello) || hello.version != navproto::kVersion) {
    helper->Stop("it speaks another version of the protocol");
    *why = "the navigation helper speaks another version of the protocol";
    return nullptr;
  }
  return helper;
}

HelperProcess::~HelperProcess() { Stop(nullptr); }

void HelperProcess::Stop(const char* why) {
  if (pid_ <= 0) return;
  if (why) VLOG(11) << "Navigation helper " << pid_ << " stopped: " << why << "\n";
  close(fd_);
  fd_ = -1;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (why) {
    stopReason_ = why;
    // Killed by anyone but us (SIGKILL may be ours), or ended on its own.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
      VLOG(11) << "Navigation helper " << pid_ << " had died of signal " << WTERMSIG(status) << "\n";
      stopReason_ += std::string("; it had died of signal ") + std::to_string(WTERMSIG(status)) + " (" +
                     strsignal(WTERMSIG(status)) + ")";
    } else if (WIFEXITED(status)) {
      stopReason_ += "; it had ended with status " + std::to_string(WEXITSTATUS(status));
    }
  }
  pid_ = -1;
}

bool HelperProcess::Call(navproto::Message request, const std::string& payload, navproto::Message expected,
                         std::string* reply) {
  return Send(request, payload) && Receive(expected, reply);
}

bool HelperProcess::Send(navproto::Message request, const std::string& payload) {
  if (pid_ <= 0) return false;
  if (navproto::SendMessage(fd_, request, payload)) return true;
  Stop("the request could not be sent");
  return false;
}

bool HelperProcess::Receive(navproto::Message expected, std::string* reply) {
  if (pid_ <= 0) return false;
  navproto::Message type{};
  const char* why = nullptr;
  if (!navproto::ReceiveMessage(fd_, deadlineMs_, &type, reply, &why)) {
    Stop(why);
    return false;
  }
  if (type != expected) {
    Stop("it answered with another message");
    return false;
  }
  return true;
}
