// The host's packet: one demultiplexed FFmpeg packet with its media type and
// its times in microseconds (AV_NOPTS_VALUE when unset).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "Core/RefCount.h"
#include "Media/MediaType.h"

struct AVPacket;

namespace Talvek {

class IDataPacket : public virtual IRefCountable {
 public:
  virtual int GetStreamIndex() const = 0;
  virtual MediaType GetMediaType() const = 0;
  virtual int64_t GetPTS() const = 0;  // presentation time, microseconds
  virtual int64_t GetDTS() const = 0;  // decoding time, microseconds
  // The presentation time when set, else the decoding time: the time a packet
  // is placed at on the time line.
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
  virtual bool IsKeyFrame() const = 0;
  virtual int64_t GetPosition() const = 0;  // byte position in the input, -1 when unknown
  virtual const uint8_t* GetData() const = 0;
  virtual int GetSize() const = 0;
  // The packet itself; stays owned by this object.
  virtual const AVPacket* GetAVPacket() const = 0;
};

class DataPacketFF final : public RefCounted<IDataPacket> {
 public:
  // Takes `packet` (from av_packet_alloc or PacketShells::Take) over; when the
  // object dies the packet goes back to PacketShells for the next packet read.
  static boost::intrusive_ptr<IDataPacket> Create(AVPacket* packet, MediaType type, int64_t pts, int64_t dts,
                                                  int64_t duration);
  ~DataPacketFF() override;
  // The memory of the packet released last is kept for the next packet made.
  static void* operator new(size_t size);
  static void operator delete(void* memory, size_t size);

  int GetStreamIndex() const override;
  MediaType GetMediaType() const override { return type_; }
  int64_t GetPTS() const override { return pts_; }
  int64_t GetDTS() const override { return dts_; }
  int64_t GetTime() const override;
  int64_t GetDuration() const override { return duration_; }
  bool IsKeyFrame() const override;
  int64_t GetPosition() const override;
  const uint8_t* GetData() const override;
  int GetSize() const override;
  const AVPacket* GetAVPacket() const override { return packet_; }

 private:
  DataPacketFF(AVPacket* packet, MediaType type, int64_t pts, int64_t dts, int64_t duration)
      : packet_(packet), type_(type), pts_(pts), dts_(dts), duration_(duration) {}
  AVPacket* packet_;
  MediaType type_;
  int64_t pts_, dts_, duration_;
};

}  // namespace Talvek
