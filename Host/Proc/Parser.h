// The interface a parser plug-in implements for one media source.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "Conf/Format.h"
#include "Core/Property.h"
#include "Core/RefCount.h"
#include "Media/DataPacket.h"
#include "Media/MediaType.h"

namespace Talvek::Proc {

class IParser : public virtual IRefCountable {
 public:
  virtual int64_t GetDuration() = 0;  // microseconds
  virtual int64_t GetFileSize() = 0;  // bytes
  virtual boost::intrusive_ptr<Conf::IFormatFile> GetFormat() = 0;
  virtual unsigned GetStreamCount() = 0;
  virtual MediaType GetStreamType(unsigned index) = 0;
  virtual boost::intrusive_ptr<Conf::IFormatCodec> GetStreamFormat(unsigned index) = 0;
  virtual int GetMainStream() = 0;
  virtual void Seek(unsigned stream, int64_t time) = 0;        // time in microseconds
  virtual boost::intrusive_ptr<IDataPacket> ReadPacket() = 0;  // null at the end
  virtual Core::Property GetSourceInfo() = 0;
};

}  // namespace Talvek::Proc
