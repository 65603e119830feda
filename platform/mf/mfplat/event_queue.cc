// IMFMediaEventQueue: events in FIFO order, taken by blocking GetEvent calls
// or delivered to one BeginGetEvent subscriber through the standard work
// queue. Shutdown wakes blocked callers and completes a pending subscription
// with MF_E_SHUTDOWN.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/async_result.h"
#include "platform/mf/mfplat/exports.h"
#include "platform/mf/mfplat/media_event.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

class EventQueue final : public com::RefCounted<IMFMediaEventQueue> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFMediaEventQueue)
      return com::QiHit(static_cast<IMFMediaEventQueue*>(this), ppv);
    return com::QiMiss(ppv);
  }

  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags,
                                     IMFMediaEvent** ppEvent) override {
    if (!ppEvent)
      return E_POINTER;
    *ppEvent = nullptr;
    std::unique_lock<std::mutex> hold(queue_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (subscriber_)
      return MF_E_MULTIPLE_SUBSCRIBERS;
    if (events_.empty() && (dwFlags & MF_EVENT_FLAG_NO_WAIT))
      return MF_E_NO_EVENTS_AVAILABLE;
    event_ready_.wait(hold, [&] { return shut_down_ || !events_.empty(); });
    if (shut_down_)
      return MF_E_SHUTDOWN;
    *ppEvent = events_.front().Detach();
    events_.pop_front();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) override {
    if (!pCallback)
      return E_POINTER;
    Delivery delivery;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (shut_down_)
        return MF_E_SHUTDOWN;
      if (subscriber_) {
        if (subscriber_.Get() != pCallback)
          return MF_E_MULTIPLE_SUBSCRIBERS;
        return state_.Get() == punkState ? MF_S_MULTIPLE_BEGIN
                                         : MF_E_MULTIPLE_BEGIN;
      }
      subscriber_ = pCallback;
      state_ = punkState;
      TakeDeliveryLocked(&delivery);
    }
    // A refused subscription is not kept.
    return Deliver(std::move(delivery), /*keep_subscriber=*/false);
  }

  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                        IMFMediaEvent** ppEvent) override {
    if (!pResult || !ppEvent)
      return E_POINTER;
    *ppEvent = nullptr;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (shut_down_)
        return MF_E_SHUTDOWN;
    }
    HRESULT status = pResult->GetStatus();
    if (FAILED(status))
      return status;
    ComPtr<IUnknown> object;
    if (FAILED(pResult->GetObject(object.ReleaseAndGetAddressOf())) || !object)
      return E_INVALIDARG;
    return object->QueryInterface(IID_IMFMediaEvent,
                                  reinterpret_cast<void**>(ppEvent));
  }

  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) override {
    if (!pEvent)
      return E_POINTER;
    Delivery delivery;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (shut_down_)
        return MF_E_SHUTDOWN;
      events_.push_back(pEvent);
      event_ready_.notify_one();
      TakeDeliveryLocked(&delivery);
    }
    Deliver(std::move(delivery), /*keep_subscriber=*/true);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  QueueEventParamVar(MediaEventType met,
                     REFGUID guidExtendedType,
                     HRESULT hrStatus,
                     const PROPVARIANT* pvValue) override {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = MediaEvent::Create(met, guidExtendedType, hrStatus, pvValue,
                                    event.ReleaseAndGetAddressOf());
    if (FAILED(hr))
      return hr;
    return QueueEvent(event.Get());
  }

  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met,
                                               REFGUID guidExtendedType,
                                               HRESULT hrStatus,
                                               IUnknown* pUnk) override {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (pUnk) {
      value.vt = VT_UNKNOWN;
      value.punkVal = pUnk;  // borrowed: Create copies it
    }
    return QueueEventParamVar(met, guidExtendedType, hrStatus, &value);
  }

  HRESULT STDMETHODCALLTYPE Shutdown() override {
    std::deque<ComPtr<IMFMediaEvent>> dropped;
    ComPtr<IMFAsyncCallback> subscriber;
    ComPtr<IUnknown> state;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (shut_down_)
        return S_OK;
      shut_down_ = true;
      dropped.swap(events_);
      subscriber = std::move(subscriber_);
      subscriber_ = ComPtr<IMFAsyncCallback>();
      state = std::move(state_);
      state_ = ComPtr<IUnknown>();
    }
    event_ready_.notify_all();
    if (subscriber) {
      // The pending subscriber learns of the shutdown from EndGetEvent.
      auto result = com::Adopt<IMFAsyncResult>(
          new AsyncResult(nullptr, subscriber.Get(), state.Get()));
      result->SetStatus(MF_E_SHUTDOWN);
      MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result.Get());
    }
    return S_OK;
  }

 private:
  ~EventQueue() = default;

  // The first event and the subscriber, taken together for one delivery.
  struct Delivery {
    ComPtr<IMFMediaEvent> event;
    ComPtr<IMFAsyncCallback> subscriber;
    ComPtr<IUnknown> state;
  };

  // Takes the first event and the subscriber, if both are there. Until the
  // subscriber subscribes again nothing else is delivered, so the events
  // keep their order.
  void TakeDeliveryLocked(Delivery* delivery) {
    if (!subscriber_ || events_.empty())
      return;
    delivery->event = std::move(events_.front());
    events_.pop_front();
    delivery->subscriber = std::move(subscriber_);
    subscriber_ = ComPtr<IMFAsyncCallback>();
    delivery->state = std::move(state_);
    state_ = ComPtr<IUnknown>();
  }

  // Hands a taken event to its subscriber through the work queue, with
  // queue_lock_ let go: the work-queue thread takes it in EndGetEvent at
  // once, and woken with it still held would only wait for it. Returns the
  // work queue's answer; a refused event goes back to the front (nothing is
  // lost: the next QueueEvent tries again), with its subscriber when
  // |keep_subscriber|.
  HRESULT Deliver(Delivery delivery, bool keep_subscriber) {
    if (!delivery.event)
      return S_OK;
    // Held as its own class, whose Release the compiler sees: through the
    // interface GCC guesses another class's and warns about that guess.
    ComPtr<AsyncResult> result = com::Adopt(new AsyncResult(
        delivery.event.Get(), delivery.subscriber.Get(), delivery.state.Get()));
    HRESULT hr = MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result.Get());
    if (FAILED(hr)) {
      std::lock_guard<std::mutex> hold(queue_lock_);
      if (!shut_down_) {
        events_.push_front(std::move(delivery.event));
        if (keep_subscriber && !subscriber_) {
          subscriber_ = std::move(delivery.subscriber);
          state_ = std::move(delivery.state);
        }
      }
    }
    return hr;
  }

  std::mutex queue_lock_;
  std::condition_variable event_ready_;
  std::deque<ComPtr<IMFMediaEvent>> events_;
  ComPtr<IMFAsyncCallback> subscriber_;
  ComPtr<IUnknown> state_;
  bool shut_down_ = false;
};

}  // namespace
}  // namespace mfplat

MFPLAT_EXPORT HRESULT
MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
  if (!ppMediaEventQueue)
    return E_POINTER;
  *ppMediaEventQueue = new mfplat::EventQueue();
  return S_OK;
}
