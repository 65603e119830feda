// The common part of the quartz module's filters and pins: filter state,
// clock and graph bookkeeping, pin enumeration, connection and media type
// negotiation, allocator negotiation on output pins, and the streaming
// checks of input pins, each as the published interfaces describe them.
//
// Pins have no reference count of their own: they forward AddRef and
// Release to their filter, which owns them, so a pin lives as long as its
// filter.
#ifndef PLATFORM_DSHOW_QUARTZ_FILTER_BASE_H_
#define PLATFORM_DSHOW_QUARTZ_FILTER_BASE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/quartz/media_type.h"

namespace quartz {

class BasePin;

class BaseFilter : public com::RefCounted<IBaseFilter> {
 public:
  explicit BaseFilter(const CLSID& clsid);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  // IMediaFilter. The base moves the state and tells the pins to commit or
  // decommit their allocators; filters with threads extend these.
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                     FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph,
                                            LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // The pins, in order; no reference is added.
  virtual int PinCount() = 0;
  virtual BasePin* GetPin(int n) = 0;
  // Bumped whenever the set of pins changes, so enumerators notice.
  int pin_version() const { return pin_version_.load(); }

  FILTER_STATE state();
  bool IsStopped() { return state() == State_Stopped; }
  // Posts an event to the graph's IMediaEventSink, if the graph has one.
  void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // The clock from SetSyncSource (null when none).
  ComPtr<IReferenceClock> clock();
  REFERENCE_TIME run_start();

 protected:
  ~BaseFilter() override;
  // Extra interfaces of a derived filter.
  virtual HRESULT QueryExtra(REFIID riid, void** ppv) {
    return com::QiMiss(ppv);
  }
  void BumpPinVersion() { pin_version_.fetch_add(1); }

  // Guards state_, start_, clock_, graph_ and name_.
  std::mutex filter_lock_;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME start_ = 0;
  ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;  // not counted, as the graph holds us
  std::wstring name_;

 private:
  const CLSID clsid_;
  std::atomic<int> pin_version_{0};
};

class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, std::wstring name, PIN_DIRECTION dir);
  virtual ~BasePin();

  // IUnknown: the filter's count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin,
                                    const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE
  ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin,
                                                     ULONG* nPin) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart,
                                       REFERENCE_TIME tStop,
                                       double dRate) override;

  // S_OK when this pin can take |mt|.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The n-th preferred type: S_OK, or VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int n, MediaType* mt) {
    return VFW_S_NO_MORE_ITEMS;
  }
  // Run inside a connection, after the type was agreed: E_* undoes it.
  virtual HRESULT CompleteConnect(IPin* peer) { return S_OK; }
  virtual void BreakConnect() {}
  // The filter goes from stopped to paused, or back.
  virtual HRESULT Active() { return S_OK; }
  virtual void Inactive() {}

  bool IsConnected();
  ComPtr<IPin> peer();
  MediaType connection_type();
  PIN_DIRECTION direction() const { return dir_; }
  const std::wstring& name() const { return name_; }
  BaseFilter* filter() const { return filter_; }

 protected:
  HRESULT AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt);
  HRESULT TryTypes(IPin* receive,
                   const AM_MEDIA_TYPE* partial,
                   IEnumMediaTypes* types);

  BaseFilter* const filter_;
  const std::wstring name_;
  const PIN_DIRECTION dir_;
  // Connection state; changed only while the filter is stopped.
  std::mutex pin_lock_;
  ComPtr<IPin> peer_;
  MediaType mt_;
  // The segment from NewSegment.
  REFERENCE_TIME segment_start_ = 0;
  REFERENCE_TIME segment_stop_ = 0;
  double segment_rate_ = 1.0;
};

// An input pin with IMemInputPin and the usual streaming checks.
class InputPin : public BasePin, public IMemInputPin {
 public:
  InputPin(BaseFilter* filter, std::wstring name);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                            BOOL bReadOnly) override;
  HRESULT STDMETHODCALLTYPE
  GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples,
                                            LONG nSamples,
                                            LONG* nSamplesProcessed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  void Inactive() override;

  // S_OK when a sample may be taken now: VFW_E_WRONG_STATE when stopped,
  // S_FALSE while flushing, VFW_E_SAMPLE_REJECTED_EOS after end of stream,
  // VFW_E_RUNTIME_ERROR after a streaming error.
  HRESULT CheckStreaming();
  bool flushing() const { return flushing_.load(); }
  void SetRuntimeError() { runtime_error_.store(true); }

 protected:
  std::atomic<bool> flushing_{false};
  std::atomic<bool> end_of_stream_{false};
  std::atomic<bool> runtime_error_{false};
  std::mutex allocator_lock_;
  ComPtr<IMemAllocator> allocator_;
};

// An output pin that delivers through the peer's IMemInputPin with an
// allocator agreed at connection time.
class OutputPin : public BasePin {
 public:
  OutputPin(BaseFilter* filter, std::wstring name);

  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }

  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT Active() override;
  void Inactive() override;

  // The buffer sizes this pin needs.
  virtual void GetBufferRequirements(ALLOCATOR_PROPERTIES* props) = 0;

  // Streaming, on the filter's streaming thread.
  HRESULT GetDeliveryBuffer(IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start,
                            REFERENCE_TIME stop,
                            double rate);
  ComPtr<IMemAllocator> allocator();

 private:
  ComPtr<IMemInputPin> input_;
  ComPtr<IMemAllocator> allocator_;
};

// Creates an object of one of the module's own classes (through the class
// registry, as any client would).
template <typename I>
HRESULT CreateInstance(REFCLSID clsid, ComPtr<I>* out) {
  return CoCreateInstance(
      clsid, nullptr, CLSCTX_INPROC_SERVER, NpmInterfaceId<I>::value,
      reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_FILTER_BASE_H_
