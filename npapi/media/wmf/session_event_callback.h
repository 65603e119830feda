// Receives the media session's events for one WmfMediaInstance. The session
// may deliver an event at any time, also while the instance tears down, so
// the callback can be detached: after Detach returns no event handler is
// running and none will run.
#ifndef NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_
#define NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class WmfMediaInstance;

// Lock order: callback lock, then the media instance's lock (taken by the
// owner's event handling while Invoke holds this one).
class SessionEventCallback final
    : public com::PluginRefCounted<IMFAsyncCallback> {
 public:
  // The creator holds the first reference.
  explicit SessionEventCallback(WmfMediaInstance* owner);

  // Later events are dropped.
  void Detach() LOCKS_EXCLUDED(callback_lock_);

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IMFAsyncCallback.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
      LOCKS_EXCLUDED(callback_lock_);

 private:
  ~SessionEventCallback() override;

  base::Lock callback_lock_;
  // Not owned; null once detached.
  WmfMediaInstance* owner_ GUARDED_BY(callback_lock_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_
