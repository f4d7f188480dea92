#include "Media/DataPacket.h"

#include <atomic>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "Media/PacketShells.h"
#include "Media/SanitizerPoison.h"

namespace Talvek {

namespace {
struct PacketReturn {
  void operator()(AVPacket* packet) const { PacketShells::Give(packet); }
};

// One object's memory, kept from the packet released last for the next one
// made: a host that releases each packet before it reads the next allocates
// none. An atomic exchange hands it over, so any thread may release packets.
// Trivially destructible, so it stays usable while the process exits.
std::atomic<void*> spareObject{nullptr};
}  // namespace

void* DataPacketFF::operator new(size_t size) {
  if (void* memory = spareObject.exchange(nullptr, std::memory_order_acquire)) {
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
    return memory;
  }
  return ::operator new(size);
}

void DataPacketFF::operator delete(void* memory, size_t size) {
  if (!memory) return;
  ASAN_POISON_MEMORY_REGION(memory, size);
  void* earlier = spareObject.exchange(memory, std::memory_order_acq_rel);
  if (!earlier) return;
  ASAN_UNPOISON_MEMORY_REGION(earlier, size);
  ::operator delete(earlier);
}

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type, int64_t pts, int64_t dts,
                                                       int64_t duration) {
  // The packet is ours from the call on, so it is freed even when allocation fails.
  std::unique_ptr<AVPacket, PacketReturn> owned(packet);
  boost::intrusive_ptr<IDataPacket> result(new DataPacketFF(owned.get(), type, pts, dts, duration));
  owned.release();
  return result;
}

DataPacketFF::~DataPacketFF() { PacketShells::Give(packet_); }

int DataPacketFF::GetStreamIndex() const { return packet_ ? packet_->stream_index : -1; }

int64_t DataPacketFF::GetTime() const { return pts_ != AV_NOPTS_VALUE ? pts_ : dts_; }

bool DataPacketFF::IsKeyFrame() const { return packet_ && (packet_->flags & AV_PKT_FLAG_KEY) != 0; }

int64_t DataPacketFF::GetPosition() const { return packet_ ? packet_->pos : -1; }

const uint8_t* DataPacketFF::GetData() const { return packet_ ? packet_->data : nullptr; }

int DataPacketFF::GetSize() const { return packet_ ? packet_->size : 0; }

}  // namespace Talvek
