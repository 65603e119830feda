#include "platform/mf/mf/event_listener.h"

#include <utility>

namespace mf {

using Microsoft::WRL::ComPtr;

ComPtr<EventListener> EventListener::Start(IMFMediaEventGenerator* generator,
                                           Handler handler) {
  if (!generator)
    return {};
  auto listener = com::Adopt<EventListener>(
      new EventListener(generator, std::move(handler)));
  if (FAILED(generator->BeginGetEvent(listener.Get(), nullptr))) {
    listener->Detach();
    return {};
  }
  return listener;
}

EventListener::EventListener(IMFMediaEventGenerator* generator, Handler handler)
    : generator_(generator), handler_(std::move(handler)) {}

void EventListener::Detach() {
  ComPtr<IMFMediaEventGenerator> generator;
  Handler handler;
  {
    base::AutoLock lock(handler_lock_);
    generator = std::move(generator_);
    handler = std::move(handler_);
    handler_ = nullptr;
  }
  // Released outside the lock: the last reference may run a destructor that
  // calls back.
}

HRESULT EventListener::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback)
    return com::QiHit(this, ppv);
  return com::QiMiss(ppv);
}

HRESULT EventListener::GetParameters(DWORD*, DWORD*) {
  return E_NOTIMPL;
}

HRESULT EventListener::Invoke(IMFAsyncResult* result) {
  ComPtr<IMFMediaEventGenerator> generator;
  {
    base::AutoLock lock(handler_lock_);
    if (!generator_)
      return S_OK;
    generator = generator_;
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = generator->EndGetEvent(result, event.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !event)
      return S_OK;  // shut down: the stream of events is over
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    if (FAILED(event->GetStatus(&status)))
      status = E_FAIL;
    if (handler_)
      handler_(event.Get(), type, status);
    if (!generator_)
      return S_OK;  // detached by the handler's owner meanwhile
  }
  // Asked outside the lock: a queue may answer at once on this thread.
  generator->BeginGetEvent(this, nullptr);
  return S_OK;
}

}  // namespace mf
