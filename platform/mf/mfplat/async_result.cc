/*
 * Carries an operation's object, callback and state from MFCreateAsyncResult to the code that
 * completes or receives it. The constructor sets the three pointers once, and after that only the
 * atomic status changes, so the getters need no lock. Module code gets the callback back through
 * the private interface that QueryInterface also answers.
 */
#include "platform/mf/mfplat/async_result.h"

#include "platform/mf/mfplat/exports.h"

namespace mfplat {

AsyncResult::AsyncResult(IUnknown* object,
                         IMFAsyncCallback* callback,
                         IUnknown* state)
    : object_(object), callback_(callback), state_(state) {}

HRESULT AsyncResult::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAsyncResult)
    return com::QiHit(static_cast<IMFAsyncResult*>(this), ppv);
  if (riid == IID_IMfplatAsyncResultPrivate)
    return com::QiHit(static_cast<IMfplatAsyncResultPrivate*>(this), ppv);
  return com::QiMiss(ppv);
}

// With no state set this fails with E_POINTER, the same code as for a null out pointer.
HRESULT AsyncResult::GetState(IUnknown** ppunkState) {
  if (!ppunkState)
    return E_POINTER;
  state_.CopyTo(ppunkState);
  return state_ ? S_OK : E_POINTER;
}

HRESULT AsyncResult::GetStatus() {
  return status_.load();
}

HRESULT AsyncResult::SetStatus(HRESULT hrStatus) {
  status_.store(hrStatus);
  return S_OK;
}

HRESULT AsyncResult::GetObject(IUnknown** ppObject) {
  if (!ppObject)
    return E_POINTER;
  object_.CopyTo(ppObject);
  return object_ ? S_OK : E_POINTER;
}

// The pointer is borrowed: it stays valid only while this result is alive.
IUnknown* AsyncResult::GetStateNoAddRef() {
  return state_.Get();
}

}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateAsyncResult(IUnknown* punkObject,
                                          IMFAsyncCallback* pCallback,
                                          IUnknown* punkState,
                                          IMFAsyncResult** ppAsyncResult) {
  if (!ppAsyncResult)
    return E_POINTER;
  *ppAsyncResult = new mfplat::AsyncResult(punkObject, pCallback, punkState);
  return S_OK;
}
