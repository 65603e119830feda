/*
 * Implements the common DirectShow side of filters and pins: state changes, enumeration,
 * connection and sample transport. An output pin leads the connection by trying media types on the
 * receiving pin, after which its CompleteConnect settles the allocator that both ends share. Pause
 * commits that allocator through the pins' Active and Stop decommits it through Inactive, so
 * buffers are available only between the two. Filter state and pin state have separate mutexes,
 * and calls to the peer or the graph are made after releasing them, because those may call back
 * in. Input pins keep their flushing, error and end-of-stream marks as atomics that CheckStreaming
 * turns into one answer.
 */
#include "platform/dshow/quartz/filter_base.h"

#include <string.h>

namespace quartz {

namespace {

// Pins of a filter, taken when the enumerator is made; a change of the
// filter's pins afterwards answers VFW_E_ENUM_OUT_OF_SYNC until Reset.
class PinEnumerator final : public com::RefCounted<IEnumPins> {
 public:
  explicit PinEnumerator(BaseFilter* filter, size_t position = 0)
      : filter_(filter), position_(position) {
    Snapshot();
  }

  // Interface pointers go out through com::QiHit, and a null |ppv| is rejected before anything is
  // written.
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
    // With more than one pin asked for, the caller has no other way to learn how many entries were
    // filled, so |fetched| is required.
    if (count > 1 && !fetched)
      return E_INVALIDARG;
    if (fetched)
      *fetched = 0;
    if (version_ != filter_->pin_version())
      return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG i = 0;
    // Each pointer handed out carries its own reference, which the caller releases. With two pins,
    // position 1 and a count of 3, one pin is returned, |fetched| is 1 and the result is S_FALSE.
    while (i < count && position_ < pins_.size()) {
      pins_[position_++].CopyTo(&pins[i]);
      ++i;
    }
    if (fetched)
      *fetched = i;
    return i == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (version_ != filter_->pin_version())
      return VFW_E_ENUM_OUT_OF_SYNC;
    // Compared with what is left rather than by adding to position_, which a huge count could
    // overflow. It relies on position_ never passing the end of pins_.
    if (count > pins_.size() - position_) {
      position_ = pins_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    Snapshot();
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    if (!out)
      return E_POINTER;
    if (version_ != filter_->pin_version()) {
      *out = nullptr;
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *out = new PinEnumerator(filter_.Get(), position_);
    return S_OK;
  }

 private:
  // The version is read before the pins, so a change made while they are being collected shows up
  // as a mismatch later. The stored pointers hold references, keeping the pins alive as long as
  // the enumerator.
  void Snapshot() {
    version_ = filter_->pin_version();
    pins_.clear();
    for (int i = 0, n = filter_->PinCount(); i < n; ++i)
      pins_.emplace_back(static_cast<IPin*>(filter_->GetPin(i)));
  }

  ComPtr<BaseFilter> filter_;
  std::vector<ComPtr<IPin>> pins_;
  size_t position_;
  int version_ = 0;
};

// The types a pin proposes, taken when the enumerator is made.
class MediaTypeEnumerator final : public com::RefCounted<IEnumMediaTypes> {
 public:
  explicit MediaTypeEnumerator(std::vector<MediaType> types,
                               size_t position = 0)
      : types_(std::move(types)), position_(position) {}

  // Asks for types by rising index until the answer is not S_OK. The end of the list may come as
  // VFW_S_NO_MORE_ITEMS, a success code, so a FAILED test would not stop. A pin must end its list
  // this way, or the loop would not finish.
  static MediaTypeEnumerator* ForPin(BasePin* pin) {
    std::vector<MediaType> types;
    for (int i = 0;; ++i) {
      MediaType mt;
      if (pin->GetMediaType(i, &mt) != S_OK)
        break;
      types.push_back(mt);
    }
    return new MediaTypeEnumerator(std::move(types));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
      return com::QiHit(static_cast<IEnumMediaTypes*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count,
                                 AM_MEDIA_TYPE** out,
                                 ULONG* fetched) override {
    if (!out)
      return E_POINTER;
    if (count > 1 && !fetched)
      return E_INVALIDARG;
    ULONG i = 0;
    while (i < count && position_ < types_.size()) {
      // The caller gets its own copy and frees it with DeleteMediaType.
      out[i] = CreateMediaType(types_[position_].get());
      if (!out[i]) {
        // The caller gets either the whole batch or none of it, so the copies already made are
        // freed.
        while (i > 0)
          DeleteMediaType(out[--i]);
        if (fetched)
          *fetched = 0;
        return E_OUTOFMEMORY;
      }
      ++position_;
      ++i;
    }
    if (fetched)
      *fetched = i;
    return i == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Same overflow-proof comparison as in the pin enumerator.
    if (count > types_.size() - position_) {
      position_ = types_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The types are copied along with the position, so the two enumerators move independently and
  // the pin is not asked again.
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    if (!out)
      return E_POINTER;
    *out = new MediaTypeEnumerator(types_, position_);
    return S_OK;
  }

 private:
  std::vector<MediaType> types_;
  size_t position_;
};

}  // namespace

// ---------------------------------------------------------------------------
// BaseFilter
// ---------------------------------------------------------------------------

BaseFilter::BaseFilter(const CLSID& clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

// Interfaces beyond the base ones are left to QueryExtra, where a derived filter can add its own.
HRESULT BaseFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist ||
      riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    return com::QiHit(static_cast<IBaseFilter*>(this), ppv);
  }
  return QueryExtra(riid, ppv);
}

HRESULT BaseFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID)
    return E_POINTER;
  *pClassID = clsid_;
  return S_OK;
}

// The state changes before the pins are told, so streaming calls already see a stopped filter
// while the allocators are being decommitted. The pins are called without filter_lock_, because it
// is not recursive and state() takes it too. Stopping twice does nothing the second time.
HRESULT BaseFilter::Stop() {
  FILTER_STATE old;
  {
    std::lock_guard<std::mutex> hold(filter_lock_);
    old = state_;
    state_ = State_Stopped;
  }
  if (old != State_Stopped) {
    for (int i = 0, n = PinCount(); i < n; ++i) {
      if (BasePin* pin = GetPin(i); pin && pin->IsConnected())
        pin->Inactive();
    }
  }
  return S_OK;
}

// Coming from stopped, connected pins are activated first and the state changes last, so the
// filter does not count as paused before its allocators are committed. If a pin fails, the filter
// stays stopped. Coming from running, only the state changes.
HRESULT BaseFilter::Pause() {
  FILTER_STATE old;
  {
    std::lock_guard<std::mutex> hold(filter_lock_);
    old = state_;
  }
  if (old == State_Stopped) {
    for (int i = 0, n = PinCount(); i < n; ++i) {
      BasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr))
          return hr;
      }
    }
  }
  std::lock_guard<std::mutex> hold(filter_lock_);
  state_ = State_Paused;
  return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME tStart) {
  {
    std::lock_guard<std::mutex> hold(filter_lock_);
    // A second Run just moves the start time; the pins are already active.
    if (state_ == State_Running) {
      start_ = tStart;
      return S_OK;
    }
  }
  // A stopped filter goes through Pause, which activates the pins, and its failure is passed on.
  if (state() == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr))
      return hr;
  }
  std::lock_guard<std::mutex> hold(filter_lock_);
  start_ = tStart;
  state_ = State_Running;
  return S_OK;
}

// The timeout is not used: this class has no intermediate state to wait for, so it answers at
// once.
HRESULT BaseFilter::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  *State = state();
  return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* pClock) {
  // Declared before the guard so that it is destroyed after it: the old clock is released once the
  // mutex is free.
  ComPtr<IReferenceClock> old;
  std::lock_guard<std::mutex> hold(filter_lock_);
  old = std::move(clock_);
  clock_ = pClock;
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(filter_lock_);
  return clock_.CopyTo(pClock);
}

HRESULT BaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = new PinEnumerator(this);
  return S_OK;
}

// Pins are found by name, the same string that BasePin::QueryId gives out. The returned pin
// carries a reference for the caller.
HRESULT BaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin)
    return E_POINTER;
  *ppPin = nullptr;
  for (int i = 0, n = PinCount(); i < n; ++i) {
    BasePin* pin = GetPin(i);
    if (pin && pin->name() == Id) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(filter_lock_);
  CopyName(name_, pInfo->achName, MAX_FILTER_NAME);
  // The caller owns a reference to the graph and must release it; the pointer is null when the
  // filter is in no graph.
  pInfo->pGraph = graph_;
  if (graph_)
    graph_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  graph_ = pGraph;
  // Leaving the graph, with a null |pGraph|, clears the name as well.
  name_ = pGraph && pName ? pName : L"";
  return S_OK;
}

HRESULT BaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  return E_NOTIMPL;
}

FILTER_STATE BaseFilter::state() {
  std::lock_guard<std::mutex> hold(filter_lock_);
  return state_;
}

ComPtr<IReferenceClock> BaseFilter::clock() {
  std::lock_guard<std::mutex> hold(filter_lock_);
  return clock_;
}

REFERENCE_TIME BaseFilter::run_start() {
  std::lock_guard<std::mutex> hold(filter_lock_);
  return start_;
}

// The sink is fetched under the lock, but Notify runs outside it, since the graph may call back
// into this filter while handling the event. Without a graph the event is dropped.
void BaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  ComPtr<IMediaEventSink> sink;
  {
    std::lock_guard<std::mutex> hold(filter_lock_);
    if (graph_) {
      graph_->QueryInterface(IID_IMediaEventSink,
                             reinterpret_cast<void**>(sink.GetAddressOf()));
    }
  }
  if (sink)
    sink->Notify(code, param1, param2);
}

// ---------------------------------------------------------------------------
// BasePin
// ---------------------------------------------------------------------------

BasePin::BasePin(BaseFilter* filter, std::wstring name, PIN_DIRECTION dir)
    : filter_(filter), name_(std::move(name)), dir_(dir) {}

BasePin::~BasePin() = default;

HRESULT BasePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin)
    return com::QiHit(static_cast<IPin*>(this), ppv);
  return com::QiMiss(ppv);
}

bool BasePin::IsConnected() {
  std::lock_guard<std::mutex> hold(pin_lock_);
  return peer_ != nullptr;
}

ComPtr<IPin> BasePin::peer() {
  std::lock_guard<std::mutex> hold(pin_lock_);
  return peer_;
}

// Returns a copy, so the caller can go on reading it after the pin disconnects.
MediaType BasePin::connection_type() {
  std::lock_guard<std::mutex> hold(pin_lock_);
  return mt_;
}

// Runs on the output pin for one concrete type. A failure at any step leaves the pin unconnected,
// so TryTypes can go on with the next type.
HRESULT BasePin::AttemptConnection(IPin* receive, const AM_MEDIA_TYPE* mt) {
  if (CheckMediaType(mt) != S_OK)
    return VFW_E_TYPE_NOT_ACCEPTED;
  {
    std::lock_guard<std::mutex> hold(pin_lock_);
    // Stored before the peer is called, so that a peer asking this pin about the connection
    // already gets an answer.
    peer_ = receive;
    mt_ = MediaType(*mt);
  }
  HRESULT hr = receive->ReceiveConnection(this, mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receive);
    if (SUCCEEDED(hr))
      return S_OK;
    // The peer has already accepted by now, so it must be told to let go before our own side is
    // undone.
    receive->Disconnect();
  }
  BreakConnect();
  std::lock_guard<std::mutex> hold(pin_lock_);
  peer_ = nullptr;
  mt_.Clear();
  return hr;
}

// Tries the enumerator's types in order, passing over those that do not match |partial|, and stops
// at the first that connects. A specific failure is remembered in preference to
// VFW_E_NO_ACCEPTABLE_TYPES: if one type is refused with VFW_E_TYPE_NOT_ACCEPTED and the rest do
// not match, the caller sees the former.
HRESULT BasePin::TryTypes(IPin* receive,
                          const AM_MEDIA_TYPE* partial,
                          IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  types->Reset();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt)
      break;
    HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
    if (MatchesPartial(partial, *mt))
      hr = AttemptConnection(receive, mt);
    // The enumerator handed over ownership, so the type is freed whether or not it was tried.
    DeleteMediaType(mt);
    if (SUCCEEDED(hr))
      return S_OK;
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
      last = hr;
  }
  return last;
}

// Connections start at the output pin, with the filter stopped and the pin free. A complete type
// is tried alone, with no fallback; otherwise |pmt| works as a filter on the proposed types.
HRESULT BasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin)
    return E_POINTER;
  if (dir_ != PINDIR_OUTPUT)
    return E_UNEXPECTED;
  if (IsConnected())
    return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped())
    return VFW_E_NOT_STOPPED;
  PIN_DIRECTION other;
  if (FAILED(pReceivePin->QueryDirection(&other)) || other == dir_)
    return VFW_E_INVALID_DIRECTION;
  if (IsFullySpecified(pmt))
    return AttemptConnection(pReceivePin, pmt);
  // The receiving pin's types first, then ours.
  HRESULT theirs = VFW_E_NO_ACCEPTABLE_TYPES;
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(pReceivePin->EnumMediaTypes(types.GetAddressOf())) && types) {
    theirs = TryTypes(pReceivePin, pmt, types.Get());
    if (SUCCEEDED(theirs))
      return S_OK;
  }
  // Lets go of the peer's enumerator before the pointer is filled again with our own.
  types.Reset();
  HRESULT ours = VFW_E_NO_ACCEPTABLE_TYPES;
  if (SUCCEEDED(EnumMediaTypes(types.GetAddressOf())) && types) {
    ours = TryTypes(pReceivePin, pmt, types.Get());
    if (SUCCEEDED(ours))
      return S_OK;
  }
  // Our own list gives the more telling error if at least one of its types was tried; otherwise
  // the result of the peer's list is returned.
  if (ours != VFW_E_NO_ACCEPTABLE_TYPES)
    return ours;
  return theirs;
}

// The input side's half of AttemptConnection, called by the connecting output pin. It repeats the
// checks on direction, state and type for this pin, and undoes its own changes if CompleteConnect
// fails.
HRESULT BasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt)
    return E_POINTER;
  if (dir_ != PINDIR_INPUT)
    return E_UNEXPECTED;
  if (IsConnected())
    return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped())
    return VFW_E_NOT_STOPPED;
  PIN_DIRECTION other;
  if (FAILED(pConnector->QueryDirection(&other)) || other == dir_)
    return VFW_E_INVALID_DIRECTION;
  if (CheckMediaType(pmt) != S_OK)
    return VFW_E_TYPE_NOT_ACCEPTED;
  {
    std::lock_guard<std::mutex> hold(pin_lock_);
    peer_ = pConnector;
    mt_ = MediaType(*pmt);
  }
  // Called without pin_lock_, because an override may take that mutex itself, as OutputPin's does.
  HRESULT hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    std::lock_guard<std::mutex> hold(pin_lock_);
    peer_ = nullptr;
    mt_.Clear();
    return hr;
  }
  return S_OK;
}

HRESULT BasePin::Disconnect() {
  if (!filter_->IsStopped())
    return VFW_E_NOT_STOPPED;
  if (!IsConnected())
    return S_FALSE;
  // Must run before pin_lock_ is taken, since OutputPin::BreakConnect locks the same mutex.
  BreakConnect();
  // Outlives the guard, so the peer is released after the mutex is free; that release may be the
  // last one and run the peer's destructor.
  ComPtr<IPin> old;
  std::lock_guard<std::mutex> hold(pin_lock_);
  old = std::move(peer_);
  mt_.Clear();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pPin) {
  if (!pPin)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(pin_lock_);
  *pPin = nullptr;
  if (!peer_)
    return VFW_E_NOT_CONNECTED;
  return peer_.CopyTo(pPin);
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(pin_lock_);
  if (!peer_) {
    // Leaves an empty type with no format pointer, so a caller that frees it regardless has
    // nothing to free.
    memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, mt_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo)
    return E_POINTER;
  pInfo->pFilter = filter_;
  // The reference belongs to the caller, who must release pFilter.
  filter_->AddRef();
  pInfo->dir = dir_;
  CopyName(name_, pInfo->achName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir)
    return E_POINTER;
  *pPinDir = dir_;
  return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  // One character more for the terminator. The caller frees the string with CoTaskMemFree.
  size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id)
    return E_OUTOFMEMORY;
  CopyName(name_, *Id, name_.size() + 1);
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  // Whatever CheckMediaType says other than S_OK becomes S_FALSE, so a refused type is a plain no
  // and not an error.
  return CheckMediaType(pmt) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = MediaTypeEnumerator::ForPin(this);
  return S_OK;
}

HRESULT BasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  return E_NOTIMPL;
}

HRESULT BasePin::EndOfStream() {
  return S_OK;
}
HRESULT BasePin::BeginFlush() {
  return S_OK;
}
HRESULT BasePin::EndFlush() {
  return S_OK;
}

HRESULT BasePin::NewSegment(REFERENCE_TIME tStart,
                            REFERENCE_TIME tStop,
                            double dRate) {
  segment_start_ = tStart;
  segment_stop_ = tStop;
  segment_rate_ = dRate;
  return S_OK;
}

// ---------------------------------------------------------------------------
// InputPin
// ---------------------------------------------------------------------------

InputPin::InputPin(BaseFilter* filter, std::wstring name)
    : BasePin(filter, std::move(name), PINDIR_INPUT) {}

HRESULT InputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IMemInputPin)
    return com::QiHit(static_cast<IMemInputPin*>(this), ppv);
  return BasePin::QueryInterface(riid, ppv);
}

// From here CheckStreaming answers S_FALSE, which turns away samples and end-of-stream calls until
// EndFlush.
HRESULT InputPin::BeginFlush() {
  flushing_.store(true);
  return S_OK;
}

// flushing_ is cleared last: a streaming thread that sees the flush finished must not meet an
// end-of-stream or error mark from before it.
HRESULT InputPin::EndFlush() {
  end_of_stream_.store(false);
  runtime_error_.store(false);
  flushing_.store(false);
  return S_OK;
}

// After this, CheckStreaming rejects further data with VFW_E_SAMPLE_REJECTED_EOS, a second end of
// stream included, until EndFlush or Inactive clears the mark.
HRESULT InputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr == S_OK)
    end_of_stream_.store(true);
  return hr;
}

HRESULT InputPin::Disconnect() {
  HRESULT hr = BasePin::Disconnect();
  // S_FALSE means there was no connection, and the allocator is then kept.
  if (hr == S_OK) {
    std::lock_guard<std::mutex> hold(allocator_lock_);
    allocator_.Reset();
  }
  return hr;
}

// Clears the marks on Stop, so the next Pause starts with a pin that accepts data.
void InputPin::Inactive() {
  end_of_stream_.store(false);
  runtime_error_.store(false);
  flushing_.store(false);
}

// The allocator is created on first request and kept, so repeated calls give the same one until
// NotifyAllocator replaces it or the pin disconnects.
HRESULT InputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator)
    return E_POINTER;
  *ppAllocator = nullptr;
  std::lock_guard<std::mutex> hold(allocator_lock_);
  if (!allocator_) {
    HRESULT hr = CreateInstance(CLSID_MemoryAllocator, &allocator_);
    if (FAILED(hr))
      return hr;
  }
  return allocator_.CopyTo(ppAllocator);
}

HRESULT InputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(allocator_lock_);
  allocator_ = pAllocator;
  return S_OK;
}

// No wishes of its own: OutputPin::CompleteConnect ignores the result and goes on with zeros.
HRESULT InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  return E_NOTIMPL;
}

HRESULT InputPin::Receive(IMediaSample* pSample) {
  return E_NOTIMPL;
}

// Stops at the first answer other than S_OK, including the S_FALSE of a flush. If the second of
// three samples gets S_FALSE, the processed count is 1 and S_FALSE is returned.
HRESULT InputPin::ReceiveMultiple(IMediaSample** pSamples,
                                  LONG nSamples,
                                  LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed)
    return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  for (LONG i = 0; i < nSamples; ++i) {
    hr = Receive(pSamples[i]);
    if (hr != S_OK)
      break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// S_OK means that Receive may block, so upstream must not call it from a thread that cannot wait.
HRESULT InputPin::ReceiveCanBlock() {
  return S_OK;
}

// The order sets which answer wins. Flushing comes before the error and end-of-stream marks
// because EndFlush will clear both, so upstream gets the mild S_FALSE instead of a failure.
HRESULT InputPin::CheckStreaming() {
  if (filter_->IsStopped())
    return VFW_E_WRONG_STATE;
  if (flushing_.load())
    return S_FALSE;
  if (runtime_error_.load())
    return VFW_E_RUNTIME_ERROR;
  if (end_of_stream_.load())
    return VFW_E_SAMPLE_REJECTED_EOS;
  return S_OK;
}

// ---------------------------------------------------------------------------
// OutputPin
// ---------------------------------------------------------------------------

OutputPin::OutputPin(BaseFilter* filter, std::wstring name)
    : BasePin(filter, std::move(name), PINDIR_OUTPUT) {}

// Settles the transport: the peer must offer IMemInputPin, the buffer wishes of both sides are
// merged, and an allocator is agreed on. The members are set at the very end, so a failure leaves
// the pin without a half-made transport.
HRESULT OutputPin::CompleteConnect(IPin* peer) {
  ComPtr<IMemInputPin> input;
  HRESULT hr = peer->QueryInterface(
      IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf()));
  if (FAILED(hr) || !input)
    return VFW_E_NO_TRANSPORT;
  ALLOCATOR_PROPERTIES wanted = {};
  // The result may be ignored: a peer without requirements leaves the zeros, and the larger value
  // wins in each comparison below. Three buffers here against five there gives five; alignment 16
  // against 1 stays 16.
  input->GetAllocatorRequirements(&wanted);
  ALLOCATOR_PROPERTIES props = {};
  GetBufferRequirements(&props);
  if (wanted.cbAlign > props.cbAlign)
    props.cbAlign = wanted.cbAlign;
  if (wanted.cBuffers > props.cBuffers)
    props.cBuffers = wanted.cBuffers;
  if (wanted.cbBuffer > props.cbBuffer)
    props.cbBuffer = wanted.cbBuffer;
  if (wanted.cbPrefix > props.cbPrefix)
    props.cbPrefix = wanted.cbPrefix;
  // The peer's allocator when it has one, else our own.
  ComPtr<IMemAllocator> allocator;
  ALLOCATOR_PROPERTIES actual = {};
  hr = input->GetAllocator(allocator.GetAddressOf());
  if (SUCCEEDED(hr) && allocator) {
    hr = allocator->SetProperties(&props, &actual);
    // SetProperties may succeed and still grant less than was asked, so the real buffer size is
    // checked. Buffers that are too small send us to an allocator of our own.
    if (SUCCEEDED(hr) && actual.cbBuffer >= props.cbBuffer)
      hr = input->NotifyAllocator(allocator.Get(), FALSE);
    else
      hr = E_FAIL;
  }
  if (FAILED(hr) || !allocator) {
    hr = CreateInstance(CLSID_MemoryAllocator, &allocator);
    if (FAILED(hr))
      return hr;
    hr = allocator->SetProperties(&props, &actual);
    if (FAILED(hr))
      return hr;
    // The peer has to agree to the replacement too; if it refuses, the connection fails.
    hr = input->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr))
      return hr;
  }
  std::lock_guard<std::mutex> hold(pin_lock_);
  input_ = std::move(input);
  allocator_ = std::move(allocator);
  return S_OK;
}

// Also runs after connections that failed early, when both members are still null. They are moved
// out under the lock, so Decommit and the releases happen without it.
void OutputPin::BreakConnect() {
  ComPtr<IMemAllocator> allocator;
  ComPtr<IMemInputPin> input;
  {
    std::lock_guard<std::mutex> hold(pin_lock_);
    allocator = std::move(allocator_);
    input = std::move(input_);
  }
  if (allocator)
    allocator->Decommit();
}

// GetBuffer fails on an allocator that is not committed, so this must come before the first
// sample. A missing allocator makes Pause fail.
HRESULT OutputPin::Active() {
  ComPtr<IMemAllocator> a = allocator();
  return a ? a->Commit() : VFW_E_NO_ALLOCATOR;
}

// Decommitting also wakes a thread waiting in GetBuffer, which then returns with an error instead
// of blocking the stop.
void OutputPin::Inactive() {
  if (ComPtr<IMemAllocator> a = allocator())
    a->Decommit();
}

ComPtr<IMemAllocator> OutputPin::allocator() {
  std::lock_guard<std::mutex> hold(pin_lock_);
  return allocator_;
}

// Waits until a buffer is free. The local reference keeps the allocator alive meanwhile, and
// pin_lock_ is not held, so Inactive can still decommit it to end the wait.
HRESULT OutputPin::GetDeliveryBuffer(IMediaSample** sample) {
  ComPtr<IMemAllocator> a = allocator();
  if (!a)
    return VFW_E_NO_ALLOCATOR;
  return a->GetBuffer(sample, nullptr, nullptr, 0);
}

// Receive may block for long or call back into this pin, so it runs on a local reference after the
// lock is released.
HRESULT OutputPin::Deliver(IMediaSample* sample) {
  ComPtr<IMemInputPin> input;
  {
    std::lock_guard<std::mutex> hold(pin_lock_);
    input = input_;
  }
  if (!input)
    return VFW_E_NOT_CONNECTED;
  return input->Receive(sample);
}

// This and the three calls below go through the peer's IPin, not the IMemInputPin that carries
// samples, and fail with VFW_E_NOT_CONNECTED when there is no peer.
HRESULT OutputPin::DeliverEndOfStream() {
  ComPtr<IPin> p = peer();
  return p ? p->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::DeliverBeginFlush() {
  ComPtr<IPin> p = peer();
  return p ? p->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::DeliverEndFlush() {
  ComPtr<IPin> p = peer();
  return p ? p->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::DeliverNewSegment(REFERENCE_TIME start,
                                     REFERENCE_TIME stop,
                                     double rate) {
  ComPtr<IPin> p = peer();
  return p ? p->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace quartz
