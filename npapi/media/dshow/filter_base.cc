#include "npapi/media/dshow/filter_base.h"

#include <string.h>

#include "platform/base/logging.h"

namespace media_plugin {

namespace {

// What an enumerator hands out per type: a structure and a VIDEOINFOHEADER
// sized format block, which the pin may replace.
constexpr ULONG kEnumeratedFormatSize = sizeof(VIDEOINFOHEADER);

void FreeMediaType(AM_MEDIA_TYPE* type) {
  if (!type)
    return;
  ClearMediaType(type);
  CoTaskMemFree(type);
}

}  // namespace

void ClearMediaType(AM_MEDIA_TYPE* type) {
  if (type->pbFormat)
    CoTaskMemFree(type->pbFormat);
  type->cbFormat = 0;
  type->pbFormat = nullptr;
  if (type->pUnk) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
}

bool CopyMediaType(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE* to) {
  *to = from;
  to->pbFormat = nullptr;
  to->cbFormat = 0;
  if (from.cbFormat && from.pbFormat) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
    if (!to->pbFormat) {
      to->pUnk = nullptr;
      NPM_LOG_ERROR("copy media type: no memory for a %u-byte format block",
                    static_cast<unsigned>(from.cbFormat));
      return false;
    }
    memcpy(to->pbFormat, from.pbFormat, from.cbFormat);
    to->cbFormat = from.cbFormat;
  }
  if (to->pUnk)
    to->pUnk->AddRef();
  return true;
}

// ---------------------------------------------------------------------------
// Enumerators. Each is used by one thread at a time.
// ---------------------------------------------------------------------------

class PinEnumerator final : public com::PluginRefCounted<IEnumPins> {
 public:
  PinEnumerator(FilterBase* filter, uint32_t position)
      : filter_(filter), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins)
      return com::QiHit(static_cast<IEnumPins*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count,
                                 IPin** pins,
                                 ULONG* fetched) override {
    if (!pins)
      return E_POINTER;
    ULONG i = 0;
    while (i < count &&
           position_ < static_cast<uint32_t>(filter_->GetPinCount())) {
      IPin* pin = filter_->GetPin(static_cast<int32_t>(position_));
      pins[i] = pin;
      if (pin)
        pin->AddRef();
      ++position_;
      ++i;
    }
    if (fetched)
      *fetched = i;
    return i == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const int64_t left =
        static_cast<int64_t>(filter_->GetPinCount()) - position_;
    if (static_cast<int64_t>(count) < left) {
      position_ += count;
      return S_OK;
    }
    position_ = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out)
      return E_POINTER;
    *out = new PinEnumerator(filter_.Get(),
                             position_);  // starts with the caller's reference
    return S_OK;
  }

 private:
  ~PinEnumerator() = default;

  ComPtr<FilterBase> filter_;
  uint32_t position_;
};

class MediaTypeEnumerator final
    : public com::PluginRefCounted<IEnumMediaTypes> {
 public:
  MediaTypeEnumerator(PinBase* pin, uint32_t position)
      : pin_(pin), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
      return com::QiHit(static_cast<IEnumMediaTypes*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count,
                                 AM_MEDIA_TYPE** types,
                                 ULONG* fetched) override {
    if (!types)
      return E_POINTER;
    ULONG i = 0;
    while (i < count) {
      auto* type =
          static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(kEnumeratedFormatSize));
      if (!type || !block) {
        CoTaskMemFree(type);
        CoTaskMemFree(block);
        for (ULONG j = 0; j < i; ++j) {
          FreeMediaType(types[j]);
          types[j] = nullptr;
        }
        NPM_LOG_ERROR("enumerate media types: no memory hr=0x%08x",
                      static_cast<unsigned>(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
      }
      memset(type, 0, sizeof(*type));
      memset(block, 0, kEnumeratedFormatSize);
      type->cbFormat = kEnumeratedFormatSize;
      type->pbFormat = block;
      const bool more =
          pin_->GetMediaType(static_cast<int32_t>(position_), *type);
      ++position_;
      if (!more) {
        if (type->pbFormat != block)
          CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(block);
        CoTaskMemFree(type);
        break;
      }
      if (type->pbFormat != block)
        CoTaskMemFree(block);
      types[i++] = type;
    }
    if (fetched)
      *fetched = i;
    return i == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out)
      return E_POINTER;
    *out = new MediaTypeEnumerator(
        pin_.Get(), position_);  // starts with the caller's reference
    return S_OK;
  }

 private:
  ~MediaTypeEnumerator() = default;

  ComPtr<PinBase> pin_;
  uint32_t position_;
};

// ---------------------------------------------------------------------------
// FilterBase
// ---------------------------------------------------------------------------

FilterBase::FilterBase() = default;

FilterBase::~FilterBase() = default;

HRESULT FilterBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // IBaseFilter itself is not answered: the graph manager is handed the
  // pointer directly, and intelligent connect never asks for it.
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter)
    return com::QiHit(static_cast<IBaseFilter*>(this), ppv);
  return com::QiMiss(ppv);
}

ULONG FilterBase::AddRef() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

ULONG FilterBase::Release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
  return 1;
}

HRESULT FilterBase::Stop() {
  state_.store(State_Stopped);
  return S_OK;
}

HRESULT FilterBase::Pause() {
  state_.store(State_Paused);
  return S_OK;
}

HRESULT FilterBase::Run(REFERENCE_TIME) {
  state_.store(State_Running);
  return S_OK;
}

HRESULT FilterBase::GetState(DWORD, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  *State = static_cast<FILTER_STATE>(state_.load());
  return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* pClock) {
  ComPtr<IReferenceClock> old;
  {
    base::AutoLock hold(clock_lock_);
    old.Swap(clock_);
    clock_ = pClock;
  }
  return S_OK;
}

HRESULT FilterBase::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock)
    return E_POINTER;
  base::AutoLock hold(clock_lock_);
  *pClock = clock_.Get();
  if (*pClock)
    (*pClock)->AddRef();
  return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = new PinEnumerator(this, 0);  // starts with the caller's reference
  return S_OK;
}

HRESULT FilterBase::FindPin(LPCWSTR, IPin** ppPin) {
  if (ppPin)
    *ppPin = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  pInfo->achName[0] = 0;
  pInfo->pGraph = graph_.load();
  if (pInfo->pGraph)
    pInfo->pGraph->AddRef();
  return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR) {
  graph_.store(pGraph);
  return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo)
    *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// PinBase
// ---------------------------------------------------------------------------

PinBase::PinBase(FilterBase* owner) : owner_(owner) {}

PinBase::~PinBase() {
  base::AutoLock hold(connection_lock_);
  peer_.Reset();
  ClearMediaType(&connection_type_);
}

HRESULT PinBase::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin)
    return com::QiHit(static_cast<IPin*>(this), ppv);
  if (riid == IID_IMemInputPin)
    return com::QiHit(static_cast<IMemInputPin*>(this), ppv);
  return com::QiMiss(ppv);
}

ULONG PinBase::AddRef() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

ULONG PinBase::Release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
  return 1;
}

ComPtr<IPin> PinBase::peer() {
  base::AutoLock hold(connection_lock_);
  return peer_;
}

HRESULT PinBase::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin)
    return E_POINTER;
  HRESULT hr = E_FAIL;
  if (pmt) {
    {
      base::AutoLock hold(connection_lock_);
      ClearMediaType(&connection_type_);
      if (!CopyMediaType(*pmt, &connection_type_))
        return E_OUTOFMEMORY;
    }
    hr = pReceivePin->ReceiveConnection(this, pmt);
  } else {
    bool connected = false;
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(types.GetAddressOf())) && types) {
      types->Reset();
      for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (FAILED(types->Next(1, &type, &fetched)) || fetched == 0 || !type)
          break;
        hr = CheckMediaType(*type) ? pReceivePin->ReceiveConnection(this, type)
                                   : E_FAIL;
        FreeMediaType(type);
        if (SUCCEEDED(hr)) {
          connected = true;
          break;
        }
      }
    }
    if (!connected) {
      for (int32_t n = 0;; ++n) {
        AM_MEDIA_TYPE type = {};
        if (!GetMediaType(n, type))
          break;
        hr = pReceivePin->ReceiveConnection(this, &type);
        ClearMediaType(&type);
        if (SUCCEEDED(hr)) {
          base::AutoLock hold(connection_lock_);
          ClearMediaType(&connection_type_);
          connection_type_ = type;
          break;
        }
      }
    }
  }
  if (FAILED(hr)) {
    NPM_LOG_ERROR("pin connect: the receiving pin refused hr=0x%08x",
                  static_cast<unsigned>(hr));
    return hr;
  }
  ComPtr<IPin> earlier;
  {
    base::AutoLock hold(connection_lock_);
    earlier.Swap(peer_);
    peer_ = pReceivePin;
  }
  return hr;
}

HRESULT PinBase::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt)
    return E_POINTER;
  {
    base::AutoLock hold(connection_lock_);
    if (peer_)
      return VFW_E_ALREADY_CONNECTED;
  }
  if (!CheckMediaType(*pmt))
    return VFW_E_TYPE_NOT_ACCEPTED;
  base::AutoLock hold(connection_lock_);
  if (peer_)
    return VFW_E_ALREADY_CONNECTED;
  ClearMediaType(&connection_type_);
  if (!CopyMediaType(*pmt, &connection_type_))
    return E_OUTOFMEMORY;
  peer_ = pConnector;
  return S_OK;
}

HRESULT PinBase::Disconnect() {
  // The peer is released after the lock, in case its release reaches back.
  // Taken over with Swap: the mingw-w64 WRL's move assignment copies, which
  // would leave the pin connected.
  ComPtr<IPin> peer;
  {
    base::AutoLock hold(connection_lock_);
    if (!peer_)
      return S_FALSE;
    peer.Swap(peer_);
    ClearMediaType(&connection_type_);
  }
  return S_OK;
}

HRESULT PinBase::ConnectedTo(IPin** pPin) {
  if (!pPin)
    return E_POINTER;
  base::AutoLock hold(connection_lock_);
  *pPin = peer_.Get();
  if (!*pPin)
    return VFW_E_NOT_CONNECTED;
  (*pPin)->AddRef();
  return S_OK;
}

HRESULT PinBase::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  base::AutoLock hold(connection_lock_);
  if (!peer_)
    return VFW_E_NOT_CONNECTED;
  return CopyMediaType(connection_type_, pmt) ? S_OK : E_OUTOFMEMORY;
}

HRESULT PinBase::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  pInfo->pFilter = owner_.load();
  if (pInfo->pFilter)
    pInfo->pFilter->AddRef();
  pInfo->dir = PINDIR_INPUT;
  pInfo->achName[0] = 0;
  return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir)
    return E_POINTER;
  *pPinDir = PINDIR_INPUT;
  return S_OK;
}

HRESULT PinBase::QueryId(LPWSTR*) {
  return E_OUTOFMEMORY;
}

HRESULT PinBase::QueryAccept(const AM_MEDIA_TYPE*) {
  return S_FALSE;
}

HRESULT PinBase::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum =
      new MediaTypeEnumerator(this, 0);  // starts with the caller's reference
  return S_OK;
}

HRESULT PinBase::QueryInternalConnections(IPin**, ULONG*) {
  return E_NOTIMPL;
}

HRESULT PinBase::EndOfStream() {
  return S_OK;
}

HRESULT PinBase::BeginFlush() {
  return S_OK;
}

HRESULT PinBase::EndFlush() {
  return S_OK;
}

HRESULT PinBase::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  return E_NOTIMPL;
}

HRESULT PinBase::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator)
    *ppAllocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

HRESULT PinBase::NotifyAllocator(IMemAllocator*, BOOL) {
  return S_OK;
}

HRESULT PinBase::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

HRESULT PinBase::ReceiveMultiple(IMediaSample** pSamples,
                                 LONG nSamples,
                                 LONG* nSamplesProcessed) {
  if (!nSamplesProcessed || (nSamples > 0 && !pSamples))
    return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  for (LONG i = 0; i < nSamples; ++i) {
    hr = Receive(pSamples[i]);
    if (hr != S_OK)
      return hr;
    ++*nSamplesProcessed;
  }
  return hr;
}

HRESULT PinBase::ReceiveCanBlock() {
  return S_FALSE;
}

}  // namespace media_plugin
