// IMFAsyncResult as MFCreateAsyncResult makes it: object, callback and state
// fixed at creation, a status set by whoever completes the operation.
#ifndef PLATFORM_MF_MFPLAT_ASYNC_RESULT_H_
#define PLATFORM_MF_MFPLAT_ASYNC_RESULT_H_

#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

// Lets the work queue find the callback of a result made here. Private to
// this module.
DEFINE_GUID(IID_IMfplatAsyncResultPrivate,
            0x3F2C9B1E,
            0x6D41,
            0x4A8F,
            0x9E,
            0x27,
            0x51,
            0xC0,
            0x8B,
            0x6A,
            0x1D,
            0x93);
struct IMfplatAsyncResultPrivate : public IUnknown {
  virtual IMFAsyncCallback* GetCallbackNoAddRef() = 0;

 protected:
  ~IMfplatAsyncResultPrivate() = default;
};

class AsyncResult final
    : public com::RefCounted<IMFAsyncResult, IMfplatAsyncResultPrivate> {
 public:
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override;
  HRESULT STDMETHODCALLTYPE GetStatus() override;
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) override;
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override;
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override;
  IMFAsyncCallback* GetCallbackNoAddRef() override { return callback_.Get(); }

 private:
  ~AsyncResult() = default;

  const ComPtr<IUnknown> object_;
  const ComPtr<IMFAsyncCallback> callback_;
  const ComPtr<IUnknown> state_;
  std::atomic<HRESULT> status_{S_OK};
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_ASYNC_RESULT_H_
