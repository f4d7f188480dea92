#include "TempCleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

#include "Core/Files.h"

namespace VazezavProbe {
namespace {

// Signals whose default action ends the process (SIGKILL cannot be caught).
// The real-time signals end it too and are added at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Raised by the instruction that faulted: returning runs it again, and it
// faults again under the default action, with the core dump it would have had.
bool IsFault(int signal) { return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL; }

template <typename Visit>
void ForEachEndingSignal(Visit visit) {
  for (const int signal : kEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

// A slot goes kFree -> kWriting -> kListed for its owner, back to kFree when
// unlisted, and to kTaken once a handler removes its file: a name is never
// overwritten while a handler may be reading it.
enum SlotState : int { kFree, kWriting, kListed, kTaken };
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

// A remux's partial file, a page or a picture being written: a few at a time.
constexpr size_t kSlots = 8;
std::array<Slot, kSlots> gSlots;

sigset_t gHandled;  // every signal the handler was installed for

// Threads inside a FatalSignalsHeld: a signal sent to the process may be taken
// by another thread, which does not hold it back, while a file is made but not
// yet listed (or removed but still listed); the handler waits for them.
std::atomic<int> gHolding{0};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");
// How long the handler waits for them: making, listing or removing a name takes
// microseconds; a thread stuck there must not keep the probe from ending.
constexpr int kHoldWaitSteps = 1000;
constexpr long kHoldWaitStepNs = 1000000;  // 1 ms

// Async-signal-safe: unlink and raise only.
extern "C" void RemoveTempFilesAndEnd(int signal, siginfo_t* info, void*) {
  const timespec step{0, kHoldWaitStepNs};
  for (int i = 0; i < kHoldWaitSteps && gHolding.load() > 0; ++i) nanosleep(&step, nullptr);
  Talvek::Core::RemoveTempFilesNow();
  for (Slot& slot : gSlots) {
    int listed = kListed;
    if (slot.state.compare_exchange_strong(listed, kTaken)) unlink(slot.path);
  }
  // SA_RESETHAND has put the default action back.
  if (IsFault(signal) && info && info->si_code > 0) return;
  // Held back until the handler returns (sa_mask holds it), then delivered:
  // the exit status still tells which signal it was.
  raise(signal);
}

}  // namespace

void RemoveTempFilesOnSignal() {
  struct sigaction action {};
  action.sa_sigaction = RemoveTempFilesAndEnd;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&gHandled);
  ForEachEndingSignal([&action](int signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0) return;
    // Ignored, it ends nothing; handled (by a sanitizer), it is not ours to take.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    if (sigaction(signal, &action, nullptr) == 0) sigaddset(&gHandled, signal);
  });
}

FatalSignalsHeld::FatalSignalsHeld() {
  sigset_t held = gHandled;
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
  pthread_sigmask(SIG_BLOCK, &held, &old_);
  gHolding.fetch_add(1);
}

FatalSignalsHeld::~FatalSignalsHeld() {
  gHolding.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void ListedTempFile::List(const std::string& path) {
  Unlist();
  if (path.size() >= PATH_MAX) return;
  for (size_t i = 0; i < gSlots.size(); ++i) {
    int free = kFree;
    if (!gSlots[i].state.compare_exchange_strong(free, kWriting)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(kListed);
    slot_ = static_cast<int>(i);
    return;
  }
}

void ListedTempFile::Unlist() {
  if (slot_ < 0) return;
  // A handler that took the slot is ending the process; the slot stays its.
  int listed = kListed;
  gSlots[static_cast<size_t>(slot_)].state.compare_exchange_strong(listed, kFree);
  slot_ = -1;
}

}  // namespace VazezavProbe
