/*
 * Passes session events on to the owner until Detach clears the pointer; after that they are
 * answered with S_OK and go nowhere.
 */
#include "npapi/media/wmf/session_event_callback.h"

#include "npapi/media/wmf/wmf_media_instance.h"

namespace media_plugin {

SessionEventCallback::SessionEventCallback(WmfMediaInstance* owner)
    : owner_(owner) {}

SessionEventCallback::~SessionEventCallback() = default;

void SessionEventCallback::Detach() {
  // The owner must not call this from its event handling, which already runs with this lock held.
  base::AutoLock held(callback_lock_);
  owner_ = nullptr;
}

HRESULT SessionEventCallback::QueryInterface(REFIID iid, void** out) {
  if (!out)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback)
    return com::QiHit(static_cast<IMFAsyncCallback*>(this), out);
  return com::QiMiss(out);
}

HRESULT SessionEventCallback::GetParameters(DWORD* flags, DWORD* queue) {
  // Media Foundation takes E_NOTIMPL as a request for the default flags and queue.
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
