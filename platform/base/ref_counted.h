// Reference counting. scoped_refptr holds one reference to any type with
// AddRef()/Release(); RefCountedThreadSafe supplies an atomic count.
#ifndef PLATFORM_BASE_REF_COUNTED_H_
#define PLATFORM_BASE_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <utility>

namespace base {

template <typename T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}
  // Adds a reference of its own; a new RefCountedThreadSafe object goes from 0 to 1 here.
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& o) : scoped_refptr(o.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& o) : scoped_refptr(o.get()) {}
  // Takes over the source's reference without touching the count, leaving the source null.
  scoped_refptr(scoped_refptr&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)) {}
  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  // The by-value parameter already holds the new reference; after the swap it releases the old one
  // on destruction, which also makes self-assignment harmless.
  scoped_refptr& operator=(scoped_refptr o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const scoped_refptr& o) const { return ptr_ == o.ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

  // The temporary carries the old pointer away, so ptr_ is already null when Release runs.
  void reset() { scoped_refptr().swap(*this); }
  void swap(scoped_refptr& o) noexcept { std::swap(ptr_, o.ptr_); }
  // Hands the reference over to the caller.
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// Adopts a reference the caller already owns.
template <typename T>
scoped_refptr<T> AdoptRef(T* p) {
  // The constructor adds a reference before the caller's is dropped: 1, 2, then 1, never 0. A new
  // object still at count 0 must not come here, as the Release would delete it.
  scoped_refptr<T> r(p);
  if (p)
    p->Release();
  return r;
}

template <typename T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    // fetch_sub returns the previous value, so 1 means the last reference. acq_rel makes other
    // threads' writes to the object visible before the delete, and the cast runs T's destructor,
    // as this base's is not virtual.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete static_cast<const T*>(this);
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;

 private:
  mutable std::atomic<int> count_{0};
};

}  // namespace base

#endif  // PLATFORM_BASE_REF_COUNTED_H_
