// The small COM base the plug-in's two DirectShow filters share: just
// enough of IBaseFilter, IPin and IMemInputPin, and the pin and media type
// enumerators, for the graph manager's intelligent connect and state
// changes. Nothing is aggregated; every object is its own COM identity.
//
// AddRef and Release return 1, not the count: callers must not rely on it.
#ifndef NPAPI_MEDIA_DSHOW_FILTER_BASE_H_
#define NPAPI_MEDIA_DSHOW_FILTER_BASE_H_

#include <stdint.h>

#include <atomic>

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace media_plugin {

using Microsoft::WRL::ComPtr;

class PinBase;

// Frees what |type| owns (format block, pUnk) and clears those fields.
void ClearMediaType(AM_MEDIA_TYPE* type);
// A deep copy into |to| (which must own nothing): a new format block of
// cbFormat bytes and a reference on pUnk. False when the block could not be
// allocated; |to| then owns nothing.
bool CopyMediaType(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE* to);

class FilterBase : public IBaseFilter {
 public:
  FilterBase();
  FilterBase(const FilterBase&) = delete;
  FilterBase& operator=(const FilterBase&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IMediaFilter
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

  virtual ~FilterBase();
  virtual int32_t GetPinCount() = 0;
  // The n-th pin without a reference, or null.
  virtual PinBase* GetPin(int32_t n) = 0;

 protected:
  // The state, graph and clock are set by the graph manager on one thread;
  // the clock is also read by streaming threads, so it is read and written
  // under the clock lock.
  std::atomic<int32_t> state_{State_Stopped};
  IFilterGraph* graph() const { return graph_.load(); }

 private:
  std::atomic<int32_t> ref_count_{0};
  std::atomic<IFilterGraph*> graph_{nullptr};  // not counted
  base::Lock clock_lock_;
  ComPtr<IReferenceClock> clock_ GUARDED_BY(clock_lock_);
};

class PinBase : public IPin, public IMemInputPin {
 public:
  explicit PinBase(FilterBase* owner);
  PinBase(const PinBase&) = delete;
  PinBase& operator=(const PinBase&) = delete;

  // IUnknown (shared by both interfaces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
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
  // IMemInputPin (Receive is the derived pin's)
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                            BOOL bReadOnly) override;
  HRESULT STDMETHODCALLTYPE
  GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples,
                                            LONG nSamples,
                                            LONG* nSamplesProcessed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  virtual ~PinBase();
  virtual bool CheckMediaType(const AM_MEDIA_TYPE& type) = 0;
  // The n-th type this pin proposes; false when there is none.
  virtual bool GetMediaType(int32_t n, AM_MEDIA_TYPE& type) = 0;

  // Called by the owner's destructor.
  void ClearOwner() { owner_.store(nullptr); }
  FilterBase* owner() const { return owner_.load(); }
  // The connected pin with a reference, or null.
  ComPtr<IPin> peer();

 private:
  std::atomic<int32_t> ref_count_{0};
  // Connection state is changed by the graph manager on one thread at a
  // time; streaming threads may read the peer, hence the lock.
  base::Lock connection_lock_;
  AM_MEDIA_TYPE connection_type_ GUARDED_BY(connection_lock_) = {};
  ComPtr<IPin> peer_ GUARDED_BY(connection_lock_);
  std::atomic<FilterBase*> owner_;  // not counted
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_FILTER_BASE_H_
