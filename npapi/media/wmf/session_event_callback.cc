#include "npapi/media/wmf/session_event_callback.h"

#include "npapi/media/wmf/wmf_media_instance.h"

namespace media_plugin {

SessionEventCallback::SessionEventCallback(WmfMediaInstance* owner)
    : owner_(owner) {}

SessionEventCallback::~SessionEventCallback() = default;

void SessionEventCallback::Detach() {
  base::AutoLock held(callback_lock_);
  owner_ = nullptr;
}

HRESULT SessionEventCallback::QueryInterface(REFIID iid, void** out) {
  if (!out)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
    *out = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG SessionEventCallback::AddRef() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

ULONG SessionEventCallback::Release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
  return 1;
}

HRESULT SessionEventCallback::GetParameters(DWORD* flags, DWORD* queue) {
  return E_NOTIMPL;
}

HRESULT SessionEventCallback::Invoke(IMFAsyncResult* result) {
  // Held for the whole event, so Detach waits for a handler that runs.
  base::AutoLock held(callback_lock_);
  if (owner_)
    return owner_->OnSessionEvent(result);
  return S_OK;
}

}  // namespace media_plugin
