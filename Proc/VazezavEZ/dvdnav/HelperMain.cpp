// vazezav-dvdnav: the navigation helper. The plug-in starts one per navigation
// context and talks to it over the socket it was given (navproto/Protocol.h); everything
// that calls libdvdnav and libdvdread runs here, so a disc that makes those
// libraries abort or read through a bad pointer ends this process, not the host.
//
//   vazezav-dvdnav --socket FD [--v LEVEL]
//
// It ends when the plug-in closes its end of the socket, also while a request is
// still running, and when the plug-in's process ends.
#include <glog/logging.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dvdnav/NavigationServer.h"

namespace {

// Closes every descriptor above `keep` that a careless parent left open.
void close_inherited(int keep) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) return;
#endif
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = keep + 1; fd < limit; ++fd) close(static_cast<int>(fd));
}

// A request may be stuck inside libdvdnav: the plug-in's end closing (it closed
// the context, gave up waiting, or its process ended) ends the helper at once.
void watch_for_hang_up(int fd) {
  std::thread([fd] {
    for (;;) {
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, -1) < 0) continue;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) _exit(0);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  int verbosity = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--socket") == 0) fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--v") == 0) verbosity = std::atoi(argv[i + 1]);
  }
  if (fd < 0) {
    std::fprintf(stderr, "usage: %s --socket FD [--v LEVEL]\n", argv[0]);
    return 2;
  }
  // Also dies with the thread that started it: the plug-in starts helpers from a
  // thread that lives as long as the plug-in's process (HelperProcess.cpp).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);
  close_inherited(fd);

  FLAGS_logtostderr = true;
  FLAGS_v = verbosity;
  google::InitGoogleLogging("vazezav-dvdnav");
  watch_for_hang_up(fd);

  NavigationServer server;
  for (;;) {
    navproto::Message type{};
    std::string request;
    const char* why = nullptr;
    if (!navproto::ReceiveMessage(fd, -1, &type, &request, &why)) break;
    navproto::Message replyType{};
    std::string reply;
    if (!server.Answer(type, request, &replyType, &reply)) break;
    if (!navproto::SendMessage(fd, replyType, reply)) break;
  }
  return 0;
}
