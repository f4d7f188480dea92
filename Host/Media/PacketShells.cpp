#include "Media/PacketShells.h"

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

// Enough for a host that keeps a few seconds of packets queued; more spares
// would only hold memory after a burst of releases.
constexpr size_t kCapacity = 256;

// The packet released last waits in `latest`, which one atomic exchange fills
// or empties: a host that releases each packet before reading the next (the
// common loop) never takes the lock. Whatever `latest` held before goes to the
// locked list.
struct Store {
  std::atomic<AVPacket*> latest{nullptr};
  std::mutex lock;
  size_t count = 0;
  AVPacket* spare[kCapacity] = {};
};

// Initialised as a constant, before any code runs, and never destroyed:
// packets made by static initialisers, or released while the process exits
// (by static or thread-local destructors), still find it, and no call pays
// for a guard. The spares stay reachable from here.
static_assert(std::is_trivially_destructible_v<Store>);
Store theStore;

Store& TheStore() { return theStore; }

// A spare is poisoned while it waits, so that AddressSanitizer still reports
// any use of a packet after its host packet was released.
void Poison(AVPacket* packet) { ASAN_POISON_MEMORY_REGION(packet, sizeof *packet); }
AVPacket* Unpoison(AVPacket* packet) {
  if (packet) ASAN_UNPOISON_MEMORY_REGION(packet, sizeof *packet);
  return packet;
}

}  // namespace

AVPacket* Take() {
  Store& store = TheStore();
  if (AVPacket* packet = store.latest.exchange(nullptr, std::memory_order_acquire)) return Unpoison(packet);
  AVPacket* packet = nullptr;
  {
    std::lock_guard<std::mutex> hold(store.lock);
    if (store.count > 0) packet = store.spare[--store.count];
  }
  return packet ? Unpoison(packet) : av_packet_alloc();
}

void Give(AVPacket* packet) {
  if (!packet) return;
  // Unreferenced outside any lock: it may free the packet's buffer.
  av_packet_unref(packet);
  Poison(packet);
  Store& store = TheStore();
  AVPacket* earlier = store.latest.exchange(packet, std::memory_order_acq_rel);
  if (!earlier) return;
  {
    std::lock_guard<std::mutex> hold(store.lock);
    if (store.count < kCapacity) {
      store.spare[store.count++] = earlier;
      return;
    }
  }
  Unpoison(earlier);
  av_packet_free(&earlier);
}

}  // namespace Talvek::PacketShells
