// Helpers the mfplat tests share: an async callback over a function, and a
// fixture that keeps the platform started.
#ifndef TESTS_MF_MFPLAT_MFPLAT_TEST_UTIL_H_
#define TESTS_MF_MFPLAT_MFPLAT_TEST_UTIL_H_

#include <atomic>
#include <functional>
#include <utility>

#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf_test {

class FunctionCallback final : public com::RefCounted<IMFAsyncCallback> {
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
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    fn_(result);
    return S_OK;
  }

 private:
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

#endif  // TESTS_MF_MFPLAT_MFPLAT_TEST_UTIL_H_
