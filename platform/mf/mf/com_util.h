// Small COM helpers of the mf module: an owning interface pointer, the atomic
// reference count its objects carry, an owned PROPVARIANT, and the private
// identifiers the module's objects exchange among themselves.
#ifndef PLATFORM_MF_MF_COM_UTIL_H_
#define PLATFORM_MF_MF_COM_UTIL_H_

#include <atomic>
#include <utility>

#include "platform/mf/mf.h"

namespace mf {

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

// AddRef / Release over an atomic count, for final classes whose creator
// holds the first reference.
#define MF_REFCOUNTING                                              \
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

inline HRESULT QiHit(IUnknown* p, void** ppv) {
  *ppv = p;
  p->AddRef();
  return S_OK;
}
inline HRESULT QiMiss(void** ppv) {
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A PROPVARIANT cleared when it goes out of scope.
class ScopedPropVariant {
 public:
  ScopedPropVariant() { PropVariantInit(&value_); }
  ~ScopedPropVariant() { PropVariantClear(&value_); }
  ScopedPropVariant(const ScopedPropVariant&) = delete;
  ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

  PROPVARIANT* get() { return &value_; }
  const PROPVARIANT& ref() const { return value_; }
  PROPVARIANT* operator->() { return &value_; }

 private:
  PROPVARIANT value_;
};

// Sample attribute carrying the decode time of a compressed sample (the
// published MFSampleExtension_DecodeTimestamp).
DEFINE_GUID(kSampleDecodeTimestamp,
            0x73A954D4,
            0x09E2,
            0x4861,
            0xBE,
            0xFC,
            0x94,
            0xBD,
            0x97,
            0xC0,
            0x8E,
            0x6E);
// Media type attribute (IUnknown) with which the media source hands the
// codec parameters of a stream to the session's decoders.
DEFINE_GUID(kMediaTypeCodecStream,
            0x0798A7AE,
            0x1FEE,
            0x4194,
            0x8A,
            0x0C,
            0xD2,
            0x60,
            0x50,
            0xA1,
            0xDA,
            0xDF);
}  // namespace mf

#endif  // PLATFORM_MF_MF_COM_UTIL_H_
