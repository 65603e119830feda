// Receives the media session's events for one WmfMediaInstance. The session
// may deliver an event at any time, also while the instance tears down, so
// the callback can be detached: after Detach returns no event handler is
// running and none will run.
#ifndef NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_
#define NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_

#include <stdint.h>

#include <atomic>

#include "platform/base/lock.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class WmfMediaInstance;

// Lock order: callback lock, then the media instance's lock.
class SessionEventCallback final : public IMFAsyncCallback {
 public:
  // The count starts at 0; the creator takes the first reference.
  explicit SessionEventCallback(WmfMediaInstance* owner);
  SessionEventCallback(const SessionEventCallback&) = delete;
  SessionEventCallback& operator=(const SessionEventCallback&) = delete;

  // Later events are dropped.
  void Detach();

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFAsyncCallback.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  ~SessionEventCallback();

  std::atomic<int32_t> ref_count_{0};
  WmfMediaInstance* owner_;  // not owned; null once detached
  base::Lock callback_lock_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_SESSION_EVENT_CALLBACK_H_
