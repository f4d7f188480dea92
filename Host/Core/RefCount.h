// Reference counting for every object that crosses the host/plug-in boundary.
//
// Objects derive virtually from IRefCountable and travel in boost::intrusive_ptr;
// the count itself lives in a RefCountImpl member that the object forwards to.
// Release() destroys the object when the count reaches zero.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>

namespace Talvek {

class IRefCountable {
 public:
  virtual ~IRefCountable() = default;
  virtual long AddRef() = 0;
  virtual long GetRefCount() const = 0;
  virtual long Release() = 0;
};

void intrusive_ptr_add_ref(IRefCountable* object);
void intrusive_ptr_release(IRefCountable* object);

// Thread-safe counter; every operation returns the count after it.
class RefCountImpl {
 public:
  RefCountImpl() = default;
  RefCountImpl(const RefCountImpl&) = delete;
  RefCountImpl& operator=(const RefCountImpl&) = delete;

  long AddRefImpl() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  long GetRefCountImpl() const { return count_.load(std::memory_order_acquire); }
  long ReleaseImpl() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<long> count_{0};
};

// The host's own objects share this implementation of the three counting operations.
template <class Interface>
class RefCounted : public virtual Interface {
 public:
  long AddRef() override { return refCount_.AddRefImpl(); }
  long GetRefCount() const override { return refCount_.GetRefCountImpl(); }
  long Release() override {
    const long left = refCount_.ReleaseImpl();
    if (left == 0) delete this;
    return left;
  }

 private:
  RefCountImpl refCount_;
};

}  // namespace Talvek
