// Receives the events of one IMFMediaEventGenerator through BeginGetEvent /
// EndGetEvent on Media Foundation's work queue and hands each to a handler,
// in the generator's order: the next event is asked for only after the
// handler returned.
#ifndef PLATFORM_MF_MF_EVENT_LISTENER_H_
#define PLATFORM_MF_MF_EVENT_LISTENER_H_

#include <functional>

#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class EventListener final : public com::RefCounted<IMFAsyncCallback> {
 public:
  using Handler = std::function<
      void(IMFMediaEvent* event, MediaEventType type, HRESULT status)>;

  // Starts listening; null when the generator refuses BeginGetEvent.
  static ComPtr<EventListener> Start(IMFMediaEventGenerator* generator,
                                     Handler handler);

  // After Detach returns no handler runs and none will; the generator is
  // released. Must not be called from inside the handler.
  void Detach();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  EventListener(IMFMediaEventGenerator* generator, Handler handler);
  ~EventListener() = default;

  // Held around each handler call and by Detach.
  base::Lock handler_lock_;
  ComPtr<IMFMediaEventGenerator> generator_;
  Handler handler_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_EVENT_LISTENER_H_
