// A reference-counted block of bytes (codec-private data of a stream description).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <vector>

#include "Core/RefCount.h"

namespace Talvek {

class IBlob : public virtual IRefCountable {
 public:
  virtual uint8_t* GetData() = 0;
  virtual const uint8_t* GetData() const = 0;
  virtual unsigned GetSize() const = 0;
};

class BlobFF final : public RefCounted<IBlob> {
 public:
  // A zero-filled blob of `size` bytes.
  static boost::intrusive_ptr<IBlob> Create(unsigned size);

  uint8_t* GetData() override { return bytes_.data(); }
  const uint8_t* GetData() const override { return bytes_.data(); }
  unsigned GetSize() const override { return static_cast<unsigned>(bytes_.size()); }

 private:
  explicit BlobFF(unsigned size) : bytes_(size) {}
  std::vector<uint8_t> bytes_;
};

}  // namespace Talvek
