// The network source filter's only pin: an output pin whose transport is
// IAsyncReader over the instance's NetworkSource. Reads run on the puller's
// threads; all waiting for bytes happens inside the network source.
#ifndef NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_PIN_H_
#define NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_PIN_H_

#include <atomic>
#include <deque>

#include "npapi/media/dshow/filter_base.h"
#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"

namespace media_plugin {

class NetworkSource;
class SampleReadRequest;

class NetworkSourcePin final : public PinBase, public IAsyncReader {
 public:
  NetworkSourcePin(FilterBase* owner, NetworkSource* source);

  // IUnknown, shared by IPin, IMemInputPin and IAsyncReader
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return PinBase::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return PinBase::Release(); }
  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin,
                                    const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  // IPin and IAsyncReader
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  // IMemInputPin
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  // IAsyncReader
  HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred,
                                             ALLOCATOR_PROPERTIES* pProps,
                                             IMemAllocator** ppActual) override;
  HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample,
                                    DWORD_PTR dwUser) override;
  HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout,
                                        IMediaSample** ppSample,
                                        DWORD_PTR* pdwUser) override;
  HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition,
                                     LONG lLength,
                                     BYTE* pBuffer) override;
  HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal,
                                   LONGLONG* pAvailable) override;

  // PinBase
  bool CheckMediaType(const AM_MEDIA_TYPE& type) override;
  bool GetMediaType(int32_t n, AM_MEDIA_TYPE& type) override;

  // A read that BeginRead filled at once; called by the request, with the
  // network source's lock held.
  void AddFinishedRequest(SampleReadRequest* request);

 private:
  ~NetworkSourcePin() override;

  HRESULT MakeRequest(IMediaSample* sample,
                      bool synchronous,
                      DWORD_PTR user,
                      SampleReadRequest** request);
  HRESULT RunSyncRead(SampleReadRequest* request);

  std::atomic<bool> async_reader_requested_{false};
  NetworkSource* const source_;  // not owned
  // Taken alone, or inside the network source's lock; never held around a
  // call into the source.
  base::Lock finished_lock_;
  std::deque<SampleReadRequest*> finished_ GUARDED_BY(finished_lock_);  // owned
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_PIN_H_
