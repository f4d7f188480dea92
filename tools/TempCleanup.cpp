#include "TempCleanup.h"

#include <csignal>

#include "Core/Files.h"

namespace VazezavProbe {
namespace {

void RemoveTempFilesAndDie(int signal) {
  Talvek::Core::RemoveTempFilesNow();
  // SA_RESETHAND has put the default action back; the signal is delivered as
  // soon as the handler returns, so the exit status still tells which it was.
  std::raise(signal);
}

}  // namespace

void RemoveTempFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = RemoveTempFilesAndDie;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace VazezavProbe
