#include "Media/PacketShells.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Media/SanitizerPoison.h"

namespace Talvek::PacketShells {
namespace {

// Spares the whole process shares. Enough for a host that keeps a few seconds
// of packets queued; more would only hold memory after a burst of releases.
constexpr size_t kSharedCapacity = 256;

// Spares one thread keeps for itself, untouched by any lock. A host that
// releases each packet before it reads the next needs one; a few dozen cover
// the packets a parser reads ahead of the one it hands out.
constexpr size_t kThreadCapacity = 64;

// What a thread's cache hands over to or fetches from the shared store at a
// time: half of it, so a thread that only releases (the host's consumer of
// packets another thread reads) or only reads takes the shared lock once every
// kBatch packets, and one hovering at the edge of full or empty does not take
// it on every call.
constexpr size_t kBatch = kThreadCapacity / 2;

struct SharedStore {
  std::mutex lock;
  // Written under the lock; read without it to skip the lock when there is
  // nothing to take (threads that read their first packets at once).
  std::atomic<size_t> count{0};
  AVPacket* spare[kSharedCapacity] = {};
};

// Initialised as a constant, before any code runs, and never destroyed:
// packets made by static initialisers, or released while the process exits
// (by static or thread-local destructors), still find it, and no call pays
// for a guard. The spares stay reachable from here.
static_assert(std::is_trivially_destructible_v<SharedStore>);
SharedStore theStore;

// A thread's cache has not held a spare yet, holds them until its thread ends,
// or is closed: its thread is ending (or could not be told when it ends), and
// whatever it releases from then on goes to the shared store directly.
enum class CacheState : unsigned char { kUnused, kOpen, kClosed };

struct ThreadCache {
  size_t count = 0;
  CacheState state = CacheState::kUnused;
  AVPacket* spare[kThreadCapacity] = {};
};

// Constant-initialised and trivially destructible for the same reasons as the
// shared store: no guard on the common path, and still there for a packet a
// thread releases from any destructor that runs while it ends, in whatever
// order. The main thread's cache is never ended (exit runs no key destructors):
// its spares stay reachable from it while static destructors release more.
static_assert(std::is_trivially_destructible_v<ThreadCache>);
// The initial-exec model: reached from a fixed offset of the thread pointer, not
// through __tls_get_addr on every packet. The host library is loaded with the
// program, and the cache is small enough for the space glibc keeps for libraries
// loaded later.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache theCache;

// A spare is poisoned while it waits, so that AddressSanitizer still reports
// any use of a packet after its host packet was released.
void Poison(AVPacket* packet) { ASAN_POISON_MEMORY_REGION(packet, sizeof *packet); }
AVPacket* Unpoison(AVPacket* packet) {
  ASAN_UNPOISON_MEMORY_REGION(packet, sizeof *packet);
  return packet;
}

void Free(AVPacket* packet) {
  Unpoison(packet);
  av_packet_free(&packet);
}

// Moves the last `n` of the `count` spares at `spares` into the shared store
// and frees, outside the lock, what does not fit; returns how many are left.
size_t HandOver(AVPacket** spares, size_t count, size_t n) {
  const size_t left = count - n;
  size_t i = left;
  {
    std::lock_guard<std::mutex> hold(theStore.lock);
    while (i < count && theStore.count < kSharedCapacity) theStore.spare[theStore.count++] = spares[i++];
  }
  for (; i < count; ++i) Free(spares[i]);
  return left;
}

// Ends the thread's cache once its thread_local destructors have run (the C
// library runs key destructors after them). A cache first opened by another
// key's destructor is ended too: setting a key there makes POSIX run another
// round of them.
void EndThreadCache(void*) {
  ThreadCache& cache = theCache;
  cache.state = CacheState::kClosed;
  cache.count = HandOver(cache.spare, cache.count, cache.count);
}

// The key whose destructor ends each thread's cache. Never deleted: packets
// may be released on any thread for as long as the process lives.
struct ThreadEnd {
  pthread_key_t key;
  bool made;
};

ThreadEnd MakeThreadEnd() {
  ThreadEnd end{};
  end.made = pthread_key_create(&end.key, EndThreadCache) == 0;
  return end;
}

// Whether the calling thread may keep spares: the first time, it arranges for
// them to go back to the shared store when the thread ends. A thread that
// cannot be told when it ends keeps none.
// Called once per thread (and for every packet of a thread that cannot keep spares),
// so kept out of line: the common path only tests the state.
[[gnu::noinline]] bool CacheOpen(ThreadCache& cache) {
  if (cache.state == CacheState::kUnused) {
    static const ThreadEnd end = MakeThreadEnd();
    // Any non-null value makes the key's destructor run; the cache's own
    // address is at hand.
    const bool told = end.made && pthread_setspecific(end.key, &cache) == 0;
    cache.state = told ? CacheState::kOpen : CacheState::kClosed;
  }
  return cache.state == CacheState::kOpen;
}

bool SharedEmpty() { return theStore.count.load(std::memory_order_relaxed) == 0; }

AVPacket* TakeShared() {
  AVPacket* packet = nullptr;
  if (!SharedEmpty()) {
    std::lock_guard<std::mutex> hold(theStore.lock);
    if (theStore.count > 0) packet = theStore.spare[--theStore.count];
  }
  return packet ? Unpoison(packet) : av_packet_alloc();
}

}  // namespace

AVPacket* Take() {
  ThreadCache& cache = theCache;
  if (cache.count > 0) return Unpoison(cache.spare[--cache.count]);
  if (cache.state != CacheState::kOpen && !CacheOpen(cache)) return TakeShared();
  if (!SharedEmpty()) {
    std::lock_guard<std::mutex> hold(theStore.lock);
    while (cache.count < kBatch && theStore.count > 0) cache.spare[cache.count++] = theStore.spare[--theStore.count];
  }
  return cache.count > 0 ? Unpoison(cache.spare[--cache.count]) : av_packet_alloc();
}

void Give(AVPacket* packet) {
  if (!packet) return;
  // Unreferenced before any lock: it may free the packet's buffer.
  av_packet_unref(packet);
  Poison(packet);
  ThreadCache& cache = theCache;
  if (cache.state != CacheState::kOpen && !CacheOpen(cache)) {
    HandOver(&packet, 1, 1);
    return;
  }
  if (cache.count == kThreadCapacity) cache.count = HandOver(cache.spare, cache.count, kBatch);
  cache.spare[cache.count++] = packet;
}

}  // namespace Talvek::PacketShells
