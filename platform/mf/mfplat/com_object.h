// Small helpers the Media Foundation stand-in objects share (mfplat and the
// mf module): an owning interface pointer and the atomic reference count
// every object carries.
#ifndef PLATFORM_MF_MFPLAT_COM_OBJECT_H_
#define PLATFORM_MF_MFPLAT_COM_OBJECT_H_

#include <atomic>
#include <utility>

#include "platform/com/com.h"

namespace mfplat {

// Owns one reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : ptr_(p) {  // NOLINT: adds a reference, like an assignment
    if (ptr_)
      ptr_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.ptr_) {}
  ComPtr(ComPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }

  // Takes over a reference the caller owns.
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.ptr_ = p;
    return r;
  }
  void Reset() {
    if (T* p = std::exchange(ptr_, nullptr))
      p->Release();
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(ptr_, nullptr); }
  // For out parameters: releases what is held first.
  T** Receive() {
    Reset();
    return &ptr_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  // Writes a new reference into *out; E_POINTER for a null out.
  HRESULT CopyTo(T** out) const {
    if (!out)
      return E_POINTER;
    *out = ptr_;
    if (ptr_)
      ptr_->AddRef();
    return S_OK;
  }
  // The same object as interface I (null when it does not have it).
  template <typename I>
  ComPtr<I> As() const {
    ComPtr<I> r;
    if (ptr_)
      ptr_->QueryInterface(NpmInterfaceId<I>::value, r.ReceiveVoid());
    return r;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const ComPtr& o) const { return ptr_ == o.ptr_; }

 private:
  T* ptr_ = nullptr;
};

// AddRef / Release over an atomic count, for final classes that start with
// one reference held by their creator.
#define MFPLAT_REFCOUNTING                                          \
 public:                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override {                       \
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;       \
  }                                                                 \
  ULONG STDMETHODCALLTYPE Release() override {                      \
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; \
    if (left == 0)                                                  \
      delete this;                                                  \
    return left;                                                    \
  }                                                                 \
                                                                    \
 private:                                                           \
  std::atomic<ULONG> refs_{1};                                      \
                                                                    \
 public:

// Answers a successful QueryInterface with p.
inline HRESULT QiHit(IUnknown* p, void** ppv) {
  *ppv = p;
  p->AddRef();
  return S_OK;
}
inline HRESULT QiMiss(void** ppv) {
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Hands a newly created object (one reference) to an out parameter as
// interface I.
template <typename I, typename T>
HRESULT HandOut(T* object, I** out) {
  *out = static_cast<I*>(object);
  return S_OK;
}

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_COM_OBJECT_H_
