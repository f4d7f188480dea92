// The host's data input: what the host opens a parser on.
#pragma once

#include "Core/RefCount.h"
#include "Core/ioPath.h"

namespace Talvek {

class IDataInput : public virtual IRefCountable {
 public:
  virtual ioPath GetPath() const = 0;
};

// A data input naming a file (or a DVD title path) by its path.
class FileDataInput final : public RefCounted<IDataInput> {
 public:
  static boost::intrusive_ptr<IDataInput> Create(const ioPath& path);
  ioPath GetPath() const override { return path_; }

 private:
  explicit FileDataInput(const ioPath& path) : path_(path) {}
  ioPath path_;
};

}  // namespace Talvek
