#include "npapi/media/dshow/network_source_pin.h"

#include <limits>

#include "npapi/media/dshow/sample_read_request.h"
#include "npapi/media/network_source.h"
#include "platform/base/logging.h"

namespace media_plugin {

namespace {
// IAsyncReader sample times carry byte positions in these units.
constexpr REFERENCE_TIME kUnitsPerByte = 10000000;
// Allocator defaults for what the puller leaves at zero.
constexpr LONG kDefaultAlign = 1;
constexpr LONG kDefaultBufferSize = 0x10000;
constexpr LONG kDefaultBufferCount = 3;
}  // namespace

NetworkSourcePin::NetworkSourcePin(FilterBase* owner, NetworkSource* source)
    : PinBase(owner), source_(source) {}

NetworkSourcePin::~NetworkSourcePin() {
  base::AutoLock hold(finished_lock_);
  for (SampleReadRequest* request : finished_)
    delete request;
  finished_.clear();
}

HRESULT NetworkSourcePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin)
    return com::QiHit(static_cast<IPin*>(this), ppv);
  if (riid == IID_IAsyncReader) {
    async_reader_requested_.store(true);
    return com::QiHit(static_cast<IAsyncReader*>(this), ppv);
  }
  return com::QiMiss(ppv);
}

HRESULT NetworkSourcePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  async_reader_requested_.store(false);
  HRESULT hr = PinBase::Connect(pReceivePin, pmt);
  if (SUCCEEDED(hr) && !async_reader_requested_.load()) {
    // The peer accepted a byte stream but will never pull it. Undo both
    // sides, so neither pin is left connected by a failed connection.
    NPM_LOG_ERROR(
        "source pin connect: the peer never asked for "
        "IAsyncReader hr=0x%08x",
        static_cast<unsigned>(VFW_E_NO_TRANSPORT));
    pReceivePin->Disconnect();
    Disconnect();
    return VFW_E_NO_TRANSPORT;
  }
  return hr;
}

HRESULT NetworkSourcePin::QueryPinInfo(PIN_INFO* pInfo) {
  HRESULT hr = PinBase::QueryPinInfo(pInfo);
  if (SUCCEEDED(hr))
    pInfo->dir = PINDIR_OUTPUT;
  return hr;
}

HRESULT NetworkSourcePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir)
    return E_POINTER;
  *pPinDir = PINDIR_OUTPUT;
  return S_OK;
}

HRESULT NetworkSourcePin::BeginFlush() {
  source_->CancelPendingReads();
  std::deque<SampleReadRequest*> finished;
  {
    base::AutoLock hold(finished_lock_);
    finished.swap(finished_);
  }
  for (SampleReadRequest* request : finished)
    delete request;
  return S_OK;
}

HRESULT NetworkSourcePin::EndFlush() {
  source_->ClearCancelled();
  return S_OK;
}

HRESULT NetworkSourcePin::Receive(IMediaSample*) {
  return E_FAIL;
}

bool NetworkSourcePin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Stream;
}

bool NetworkSourcePin::GetMediaType(int32_t n, AM_MEDIA_TYPE& type) {
  if (n > 0)
    return false;
  type.majortype = MEDIATYPE_Stream;
  type.subtype = GUID_NULL;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;
  type.formattype = GUID_NULL;
  type.pUnk = nullptr;
  // No format block: whatever block the caller put here is its own.
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  return true;
}

void NetworkSourcePin::AddFinishedRequest(SampleReadRequest* request) {
  base::AutoLock hold(finished_lock_);
  finished_.push_back(request);
}

HRESULT NetworkSourcePin::MakeRequest(IMediaSample* sample,
                                      bool synchronous,
                                      DWORD_PTR user,
                                      SampleReadRequest** request) {
  *request = nullptr;
  if (!sample)
    return E_POINTER;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) {
    NPM_LOG_ERROR("source read: the sample has no times hr=0x%08x",
                  static_cast<unsigned>(hr));
    return hr;
  }
  const int64_t offset = start / kUnitsPerByte;
  const int64_t asked = (stop - start) / kUnitsPerByte;
  // Positions come from another component: refuse what no resource has
  // instead of handing the cache a negative range.
  if (offset < 0 || asked < 0 || asked > std::numeric_limits<int32_t>::max()) {
    NPM_LOG_ERROR("source read: bad range at %lld length %lld hr=0x%08x",
                  static_cast<long long>(offset), static_cast<long long>(asked),
                  static_cast<unsigned>(E_INVALIDARG));
    return E_INVALIDARG;
  }
  int32_t length = static_cast<int32_t>(asked);
  const int64_t total = source_->GetTotalLength();
  if (total > 0) {
    if (offset > total) {
      NPM_LOG_ERROR(
          "source read: offset %lld beyond the length %lld "
          "hr=0x%08x",
          static_cast<long long>(offset), static_cast<long long>(total),
          static_cast<unsigned>(E_FAIL));
      return E_FAIL;
    }
    if (offset + length > total)
      length = static_cast<int32_t>(total - offset);
  }
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) {
    NPM_LOG_ERROR("source read: the sample has no buffer hr=0x%08x",
                  static_cast<unsigned>(hr));
    return hr;
  }
  if (sample->GetSize() < length) {
    NPM_LOG_ERROR("source read: a %ld-byte sample for %d bytes hr=0x%08x",
                  static_cast<long>(sample->GetSize()), length,
                  static_cast<unsigned>(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  }
  *request = new SampleReadRequest(offset, length, buffer, user, sample,
                                   synchronous, synchronous ? nullptr : this);
  return S_OK;
}

HRESULT NetworkSourcePin::RequestAllocator(IMemAllocator* pPreferred,
                                           ALLOCATOR_PROPERTIES* pProps,
                                           IMemAllocator** ppActual) {
  if (!pProps || !ppActual)
    return E_POINTER;
  *ppActual = nullptr;
  ComPtr<IMemAllocator> allocator(pPreferred);
  if (!allocator) {
    HRESULT hr = CoCreateInstance(
        CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
        reinterpret_cast<void**>(allocator.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
      NPM_LOG_ERROR("request allocator: CoCreateInstance hr=0x%08x",
                    static_cast<unsigned>(hr));
      return hr;
    }
  }
  ALLOCATOR_PROPERTIES wanted = *pProps;
  if (wanted.cbAlign == 0)
    wanted.cbAlign = kDefaultAlign;
  if (wanted.cbBuffer == 0)
    wanted.cbBuffer = kDefaultBufferSize;
  if (wanted.cBuffers == 0)
    wanted.cBuffers = kDefaultBufferCount;
  ALLOCATOR_PROPERTIES chosen = {};
  HRESULT hr = allocator->SetProperties(&wanted, &chosen);
  if (FAILED(hr)) {
    NPM_LOG_ERROR("request allocator: SetProperties hr=0x%08x",
                  static_cast<unsigned>(hr));
    return hr;
  }
  *ppActual = allocator.Detach();
  return S_OK;
}

HRESULT NetworkSourcePin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  SampleReadRequest* request = nullptr;
  HRESULT hr = MakeRequest(pSample, /*synchronous=*/false, dwUser, &request);
  if (FAILED(hr))
    return hr;
  int32_t r;
  {
    SampleReadRequest::ScopedBeginRead in_begin_read(request);
    r = source_->BeginRead(request);
  }
  // With r = 0 the request belongs to the source or the finished list now
  // and may already have been handed back: it is not touched again.
  if (r == NetworkSource::kReadOk)
    return S_OK;
  delete request;
  if (r == NetworkSource::kReadCancelled)
    return VFW_E_WRONG_STATE;
  NPM_LOG_ERROR(
      "source read: the bytes are missing and the stream ended "
      "hr=0x%08x",
      static_cast<unsigned>(E_FAIL));
  return E_FAIL;
}

HRESULT NetworkSourcePin::WaitForNext(DWORD dwTimeout,
                                      IMediaSample** ppSample,
                                      DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser)
    return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  SampleReadRequest* request = nullptr;
  {
    base::AutoLock hold(finished_lock_);
    if (!finished_.empty()) {
      request = finished_.front();
      finished_.pop_front();
    }
  }
  int32_t r = NetworkSource::kWaitDone;
  if (!request) {
    ReadRequest* done = nullptr;
    r = source_->WaitForCompletion(static_cast<int32_t>(dwTimeout), &done);
    request = static_cast<SampleReadRequest*>(done);
  }
  switch (r) {
    case NetworkSource::kWaitDone: {
      *ppSample = request->sample();
      *pdwUser = request->user();
      const bool complete = request->IsComplete();
      delete request;
      return complete ? S_OK : S_FALSE;
    }
    case NetworkSource::kWaitNothingQueued:
      return E_FAIL;
    case NetworkSource::kWaitTimeout:
      return VFW_E_TIMEOUT;
    case NetworkSource::kWaitCancelled:
      return VFW_E_WRONG_STATE;
    default:
      return E_FAIL;
  }
}

HRESULT NetworkSourcePin::SyncReadAligned(IMediaSample* pSample) {
  SampleReadRequest* request = nullptr;
  HRESULT hr = MakeRequest(pSample, /*synchronous=*/true, 0, &request);
  if (FAILED(hr))
    return hr;
  if (request->range().length == 0) {
    delete request;
    return E_FAIL;
  }
  return RunSyncRead(request);
}

HRESULT NetworkSourcePin::SyncRead(LONGLONG llPosition,
                                   LONG lLength,
                                   BYTE* pBuffer) {
  if (llPosition < 0 || lLength < 0 || (lLength > 0 && !pBuffer)) {
    NPM_LOG_ERROR("source sync read: bad range at %lld length %ld hr=0x%08x",
                  static_cast<long long>(llPosition),
                  static_cast<long>(lLength),
                  static_cast<unsigned>(E_INVALIDARG));
    return E_INVALIDARG;
  }
  int32_t length = lLength;
  const int64_t total = source_->GetTotalLength();
  if (total > 0) {
    if (llPosition > total) {
      NPM_LOG_ERROR(
          "source sync read: offset %lld beyond the length %lld "
          "hr=0x%08x",
          static_cast<long long>(llPosition), static_cast<long long>(total),
          static_cast<unsigned>(E_FAIL));
      return E_FAIL;
    }
    if (llPosition + length > total)
      length = static_cast<int32_t>(total - llPosition);
  }
  // Asking for nothing is answered at once: a splitter asks for 0 bytes at
  // the end once it has read the last one, and a failure there is taken for
  // a broken stream. A read that is only cut to nothing by the end fails.
  if (lLength == 0)
    return S_OK;
  if (length == 0)
    return E_FAIL;
  return RunSyncRead(new SampleReadRequest(
      llPosition, length, pBuffer, 0, nullptr, /*synchronous=*/true, nullptr));
}

HRESULT NetworkSourcePin::RunSyncRead(SampleReadRequest* request) {
  const int32_t r = source_->SyncRead(request);
  delete request;
  switch (r) {
    case NetworkSource::kReadOk:
      return S_OK;
    case NetworkSource::kReadCancelled:
      return VFW_E_WRONG_STATE;
    case NetworkSource::kReadAborted:
      return S_FALSE;
    default:
      NPM_LOG_ERROR(
          "source sync read: the bytes are missing and the stream "
          "ended hr=0x%08x",
          static_cast<unsigned>(E_FAIL));
      return E_FAIL;
  }
}

HRESULT NetworkSourcePin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  const int64_t total = source_->GetTotalLength();
  if (pTotal)
    *pTotal = total;
  if (pAvailable)
    *pAvailable = total;
  return S_OK;
}

}  // namespace media_plugin
