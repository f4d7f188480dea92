#include "Media/DataPacket.h"

#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace Talvek {

namespace {
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
}  // namespace

boost::intrusive_ptr<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type, int64_t pts, int64_t dts,
                                                       int64_t duration) {
  // The packet is ours from the call on, so it is freed even when allocation fails.
  std::unique_ptr<AVPacket, PacketDeleter> owned(packet);
  boost::intrusive_ptr<IDataPacket> result(new DataPacketFF(owned.get(), type, pts, dts, duration));
  owned.release();
  return result;
}

DataPacketFF::~DataPacketFF() { av_packet_free(&packet_); }

int DataPacketFF::GetStreamIndex() const { return packet_ ? packet_->stream_index : -1; }

int64_t DataPacketFF::GetTime() const { return pts_ != AV_NOPTS_VALUE ? pts_ : dts_; }

bool DataPacketFF::IsKeyFrame() const { return packet_ && (packet_->flags & AV_PKT_FLAG_KEY) != 0; }

int64_t DataPacketFF::GetPosition() const { return packet_ ? packet_->pos : -1; }

const uint8_t* DataPacketFF::GetData() const { return packet_ ? packet_->data : nullptr; }

int DataPacketFF::GetSize() const { return packet_ ? packet_->size : 0; }

}  // namespace Talvek
