// Helpers the mfplat tests share: an owning pointer, an async callback over a
// function, and a fixture that keeps the platform started.
#ifndef TESTS_MF_MF_TEST_UTIL_H_
#define TESTS_MF_MF_TEST_UTIL_H_

#include <atomic>
#include <functional>
#include <utility>

#include "gtest/gtest.h"
#include "platform/mf/mf.h"

namespace mf_test {

// Owns one COM reference or holds null. It takes over the reference an out parameter delivers and
// never calls AddRef itself.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() {
    if (p_)
      p_->Release();
  }
  // A copy would release the same reference a second time.
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  // Meant for out parameters: taking the address releases the held object and leaves null, so a
  // failed call leaves nothing stale.
  T** operator&() {
    if (p_)
      p_->Release();
    p_ = nullptr;
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The count starts at one, which belongs to the creator. The last Release deletes the object, so
// it must be made with new.
class FunctionCallback final : public IMFAsyncCallback {
 public:
  explicit FunctionCallback(std::function<void(IMFAsyncResult*)> fn)
      : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
      *ppv = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  // E_NOTIMPL makes the platform use its default flags and work queue.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    fn_(result);
    return S_OK;
  }

 private:
  // Atomic because work queue threads may add and release references too.
  std::atomic<ULONG> refs_{1};
  std::function<void(IMFAsyncResult*)> fn_;
};

class StartedPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  }
  void TearDown() override { EXPECT_EQ(S_OK, MFShutdown()); }
};

}  // namespace mf_test

#endif  // TESTS_MF_MF_TEST_UTIL_H_
