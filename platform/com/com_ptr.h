// The one owning interface pointer of the tree, in the shape of WRL's
// Microsoft::WRL::ComPtr, and a reference count for the objects that
// implement interfaces. The Windows build uses it too, not the toolchain's
// <wrl/client.h>: mingw-w64's move assignment copies, leaving the moved-from
// pointer holding its reference, and code that hands a pointer on by moving
// it (a pin giving up its peer) would keep what it meant to let go.
#ifndef PLATFORM_COM_COM_PTR_H_
#define PLATFORM_COM_COM_PTR_H_

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/com.h"

// The identifier of interface U: the SDK's, where its headers declare one;
// the stand-in's table otherwise.
#if defined(_WIN32)
#define NPM_IID_OF(U) __uuidof(U)
#else
#define NPM_IID_OF(U) NpmInterfaceId<U>::value
#endif

namespace Microsoft {
namespace WRL {

// Holds one reference to an interface. Copies add a reference, moves take it
// over, destruction releases it.
template <typename T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT: as WRL
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(U* p) noexcept : ptr_(p) {  // NOLINT: as WRL, adds a reference
    InternalAddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { InternalAddRef(); }
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) noexcept  // NOLINT: as WRL
      : ptr_(other.Get()) {
    InternalAddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(ComPtr<U>&& other) noexcept  // NOLINT: as WRL
      : ptr_(other.Detach()) {}
  ~ComPtr() { InternalRelease(); }

  ComPtr& operator=(std::nullptr_t) noexcept {
    InternalRelease();
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  template <typename U>
  ComPtr& operator=(const ComPtr<U>& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  template <typename U>
  ComPtr& operator=(ComPtr<U>&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }

  void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }
  void Swap(ComPtr&& other) noexcept { std::swap(ptr_, other.ptr_); }
  // The lower-case spelling, for standard algorithms.
  void swap(ComPtr& other) noexcept { Swap(other); }

  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }

  // The address of the held pointer, without releasing it first.
  T* const* GetAddressOf() const noexcept { return &ptr_; }
  T** GetAddressOf() noexcept { return &ptr_; }
  // Releases what is held, then the address: for out parameters.
  T** ReleaseAndGetAddressOf() noexcept {
    InternalRelease();
    return &ptr_;
  }

  // Takes over a reference the caller owns; releases what was held.
  void Attach(T* p) noexcept {
    if (ptr_ && ptr_ != p)
      ptr_->Release();
    ptr_ = p;
  }
  // Hands the reference to the caller.
  T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
  // Releases the reference; returns the count Release answered (0 if none).
  unsigned long Reset() noexcept { return InternalRelease(); }

  // A new reference into *out.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out)
      return E_POINTER;
    InternalAddRef();
    *out = ptr_;
    return S_OK;
  }
  HRESULT CopyTo(REFIID riid, void** out) const noexcept {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!ptr_)
      return E_POINTER;
    return ptr_->QueryInterface(riid, out);
  }
  template <typename U>
  HRESULT CopyTo(U** out) const noexcept {
    return CopyTo(NPM_IID_OF(U), reinterpret_cast<void**>(out));
  }

  // The same object as interface U, through QueryInterface.
  template <typename U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!out)
      return E_POINTER;
    if (!ptr_) {
      out->Reset();
      return E_POINTER;
    }
    return ptr_->QueryInterface(
        NPM_IID_OF(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  HRESULT AsIID(REFIID riid, ComPtr<IUnknown>* out) const noexcept {
    if (!out)
      return E_POINTER;
    if (!ptr_) {
      out->Reset();
      return E_POINTER;
    }
    return ptr_->QueryInterface(
        riid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

 private:
  void InternalAddRef() const noexcept {
    if (ptr_)
      ptr_->AddRef();
  }
  unsigned long InternalRelease() noexcept {
    unsigned long left = 0;
    if (T* p = std::exchange(ptr_, nullptr))
      left = p->Release();
    return left;
  }

  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() == b.Get();
}
template <typename T, typename U>
bool operator!=(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() != b.Get();
}
template <typename T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}
template <typename T>
bool operator!=(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() != nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const ComPtr<T>& a) noexcept {
  return a.Get() == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const ComPtr<T>& a) noexcept {
  return a.Get() != nullptr;
}
template <typename T, typename U>
bool operator<(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() < b.Get();
}

}  // namespace WRL
}  // namespace Microsoft

namespace com {

// The reference count of an object that implements the interfaces Is...:
// derive from it and answer QueryInterface. The object starts with one
// reference, owned by its creator; the last Release deletes it. Atomic, since
// COM objects are held by several threads.
template <typename... Is>
class RefCounted : public Is... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // Held at one while the object winds down, so that a reference taken
      // and dropped meanwhile (a callback from an object it is stopping)
      // cannot free it a second time.
      refs_.store(1, std::memory_order_relaxed);
      LastReleased();
      delete this;
    }
    return left;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  // Runs when the last reference has gone, before the destructor, with the
  // object still whole: the place to stop what may call back into it.
  virtual void LastReleased() {}
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  std::atomic<ULONG> refs_{1};
};

// The plug-in's own COM objects keep RefCounted's count but answer 1 from
// AddRef and Release, so no caller comes to rely on a count it sees.
template <typename... Is>
class PluginRefCounted : public RefCounted<Is...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override {
    RefCounted<Is...>::AddRef();
    return 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    RefCounted<Is...>::Release();  // may delete this
    return 1;
  }
};

// Answers a QueryInterface with |p| (a reference is added).
inline HRESULT QiHit(IUnknown* p, void** ppv) {
  *ppv = p;
  p->AddRef();
  return S_OK;
}
inline HRESULT QiMiss(void** ppv) {
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Takes over the creator's reference of a new object.
template <typename T>
Microsoft::WRL::ComPtr<T> Adopt(T* p) {
  Microsoft::WRL::ComPtr<T> r;
  r.Attach(p);
  return r;
}

}  // namespace com

#endif  // PLATFORM_COM_COM_PTR_H_
