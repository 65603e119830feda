/*
 * Implements the two ends of a playback graph for tests: a source serving bytes from memory and a
 * renderer hashing each NV12 sample. Each filter owns its single pin, and the pin forwards
 * reference counting to the filter, so both live and die together. On the source side a reader
 * queues requests and collects them in order on its own thread, and a gate, a flush or a set
 * failure offset can hold or fail them. On the render side a sample is recorded first and then
 * held while the filter is paused or its time has not come. Each side pairs a mutex with a
 * condition variable, and events go to the graph only after the renderer's mutex is released.
 */
#include "tests/dshow/test_filters.h"

#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "tests/support/md5.h"

namespace dshow_test {

namespace {

// Frees what the struct points to, not the struct itself. The pointers are nulled afterwards, so a
// second call, or one on a zeroed struct, does nothing. CoTaskMemFree matches the allocation made
// in CopyType.
void FreeType(AM_MEDIA_TYPE* mt) {
  if (mt->pbFormat)
    CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk)
    mt->pUnk->Release();
  mt->pUnk = nullptr;
}

// Overwrites dst without freeing what it held, so a dst already in use must go through FreeType
// first. The caller owns the copy's format block and its pUnk reference.
void CopyType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  *dst = *src;
  // The struct assignment left both types pointing at one format block; give dst its own so that
  // each can be freed separately.
  if (src->cbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
  }
  if (dst->pUnk)
    dst->pUnk->AddRef();
}

// Copies at most n - 1 characters and then terminates, so n must be at least 1. With n = 4,
// "Input" becomes "Inp" plus the terminator.
void SetName(const std::wstring& name, WCHAR* out, size_t n) {
  size_t i = 0;
  for (; i < name.size() && i + 1 < n; ++i)
    out[i] = name[i];
  out[i] = 0;
}

// Enumerates one media type, or none when built with a null type. The position is 0 before the
// type has been handed out and 1 or more after.
class OneTypeEnum final : public com::RefCounted<IEnumMediaTypes> {
 public:
  explicit OneTypeEnum(const AM_MEDIA_TYPE* type, size_t pos = 0) : pos_(pos) {
    if (type) {
      has_ = true;
      // A shallow copy, which is enough only while the type carries no format block or pUnk
      // reference of its own.
      type_ = *type;
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }
  // Hands out a deep copy in a freshly allocated struct, which the caller must free along with its
  // contents.
  HRESULT STDMETHODCALLTYPE Next(ULONG n,
                                 AM_MEDIA_TYPE** out,
                                 ULONG* fetched) override {
    ULONG i = 0;
    if (n > 0 && has_ && pos_ == 0) {
      out[0] =
          static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      CopyType(out[0], &type_);
      pos_ = 1;
      i = 1;
    }
    if (fetched)
      *fetched = i;
    // S_OK only when the full count was delivered: Next(2) on a fresh enumerator gives one type,
    // sets fetched to 1 and returns S_FALSE.
    return i == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    // The position may run past the end, and Next then yields nothing until Reset. With one type,
    // Skip(1) from the start returns S_OK and Skip(2) returns S_FALSE.
    pos_ += n;
    return pos_ <= (has_ ? 1u : 0u) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    *out = new OneTypeEnum(has_ ? &type_ : nullptr, pos_);
    return S_OK;
  }

 private:
  bool has_ = false;
  AM_MEDIA_TYPE type_ = {};  // no format block
  size_t pos_;
};

// Same scheme as OneTypeEnum for a filter's only pin. The reference it holds counts on the filter,
// so an enumerator still in use keeps the filter alive.
class OnePinEnum final : public com::RefCounted<IEnumPins> {
 public:
  explicit OnePinEnum(IPin* pin, size_t pos = 0) : pin_(pin), pos_(pos) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IEnumPins)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG n, IPin** out, ULONG* fetched) override {
    ULONG i = 0;
    if (n > 0 && pos_ == 0) {
      // CopyTo adds a reference, which the caller must release.
      pin_.CopyTo(&out[0]);
      pos_ = 1;
      i = 1;
    }
    if (fetched)
      *fetched = i;
    return i == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    pos_ += n;
    return pos_ <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    *out = new OnePinEnum(pin_.Get(), pos_);
    return S_OK;
  }

 private:
  ComPtr<IPin> pin_;
  size_t pos_;
};

}  // namespace

// ---------------------------------------------------------------------------
// AsyncSource
// ---------------------------------------------------------------------------

class SourcePin final : public IPin, public IAsyncReader {
 public:
  // The owner is kept as a plain pointer: the filter owns this pin, and a counted reference back
  // would keep the filter alive forever.
  SourcePin(AsyncSource* owner, std::vector<uint8_t> data)
      : owner_(owner), data_(std::move(data)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // Both bases derive from IUnknown, so IUnknown is answered through the IPin base each time.
    // COM identity needs the same pointer whichever interface is asked.
    if (riid == IID_IUnknown || riid == IID_IPin)
      return com::QiHit(static_cast<IPin*>(this), ppv);
    if (riid == IID_IAsyncReader)
      return com::QiHit(static_cast<IAsyncReader*>(this), ppv);
    return com::QiMiss(ppv);
  }
  // The pin has no count of its own. A reference to either of its interfaces holds the whole
  // filter, and the pin is destroyed with it.
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* receive,
                                    const AM_MEDIA_TYPE* pmt) override {
    if (!receive)
      return E_POINTER;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (peer_)
        return VFW_E_ALREADY_CONNECTED;
    }
    // A null type or a GUID_NULL major type leaves the choice to this pin. Whatever passes, the
    // peer is offered the pin's own stream type, not pmt.
    if (pmt && pmt->majortype != GUID_NULL &&
        pmt->majortype != MEDIATYPE_Stream)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // Without the lock: the peer reads the stream while it connects.
    AM_MEDIA_TYPE mt = Type();
    // peer_ is set only once the peer has agreed, so a refused connection leaves this pin
    // unconnected and free to try again.
    HRESULT hr = receive->ReceiveConnection(this, &mt);
    if (SUCCEEDED(hr)) {
      std::lock_guard<std::mutex> hold(lock_);
      peer_ = receive;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*,
                                              const AM_MEDIA_TYPE*) override {
    // An output pin starts connections and does not receive them.
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!peer_)
      return S_FALSE;
    peer_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    std::lock_guard<std::mutex> hold(lock_);
    *pin = nullptr;
    if (!peer_)
      return VFW_E_NOT_CONNECTED;
    return peer_.CopyTo(pin);
  }
  // The stream type owns no memory, so a plain struct copy is enough here.
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!peer_)
      return VFW_E_NOT_CONNECTED;
    *mt = Type();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    // The filter pointer goes out with a reference added, which the caller must release.
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = PINDIR_OUTPUT;
    SetName(L"Output", info->achName, MAX_PIN_NAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
    AM_MEDIA_TYPE mt = Type();
    *out = new OneTypeEnum(&mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME,
                                       REFERENCE_TIME,
                                       double) override {
    return S_OK;
  }

  // IAsyncReader
  HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred,
                                             ALLOCATOR_PROPERTIES* props,
                                             IMemAllocator** actual) override {
    // Uses the caller's allocator if there is one and creates the system memory allocator
    // otherwise. A failure returns before the output pointer is written.
    ComPtr<IMemAllocator> a(preferred);
    if (!a) {
      HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                                    CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                    reinterpret_cast<void**>(a.GetAddressOf()));
      if (FAILED(hr))
        return hr;
    }
    // Work on a copy so that raising a zero alignment to 1 does not change the caller's struct.
    ALLOCATOR_PROPERTIES want = *props, got = {};
    if (want.cbAlign < 1)
      want.cbAlign = 1;
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr))
      return hr;
    *actual = a.Detach();
    return S_OK;
  }
  // Only validates and queues the request; the bytes are copied later, when WaitForNext takes it
  // from the queue.
  HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample,
                                    DWORD_PTR user) override {
    REFERENCE_TIME start, stop;
    if (FAILED(sample->GetTime(&start, &stop)))
      return VFW_E_SAMPLE_TIME_NOT_SET;
    std::lock_guard<std::mutex> hold(lock_);
    if (flushing_)
      return VFW_E_WRONG_STATE;
    // IAsyncReader passes byte positions as sample times scaled by 10,000,000. A start of
    // 40,960,000,000 and a stop of 61,440,000,000 mean offset 4096 and length 2048.
    const int64_t offset = start / 10000000, length = (stop - start) / 10000000;
    if (offset >= static_cast<int64_t>(data_.size()))
      return E_FAIL;  // no such bytes, and none will come
    // With 1000 bytes of data, a request for 200 at offset 900 fails here if the flag is set.
    // Otherwise it is queued and WaitForNext completes it with 100 bytes and S_FALSE.
    if (refuse_past_end_ &&
        offset + length > static_cast<int64_t>(data_.size()))
      return E_FAIL;
    // WaitForNext copies into the sample without checking its capacity again, so a length larger
    // than the buffer has to be turned away here.
    if (offset < 0 || length > sample->GetSize())
      return E_INVALIDARG;
    // No reference is taken on the sample; the requester has to keep it alive while it is queued.
    pending_.push_back({sample, user, offset, length});
    ++stats_.requests;
    stats_.request_offsets.push_back(offset);
    stats_.request_lengths.push_back(length);
    // Measured after the push, so the new request counts towards the peak queue depth.
    stats_.max_outstanding = std::max<int>(stats_.max_outstanding,
                                           static_cast<int>(pending_.size()));
    // Wakes a reader that is already waiting in WaitForNext on an empty queue.
    changed_.notify_all();
    return S_OK;
  }
  // Completes requests strictly in the order they were queued. A front request held at the gate
  // also holds those behind it, even ones that end before the gate.
  HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout,
                                        IMediaSample** sample,
                                        DWORD_PTR* user) override {
    *sample = nullptr;
    *user = 0;
    std::unique_lock<std::mutex> hold(lock_);
    // Fixed once before the loop, so that wake-ups for other reasons do not lengthen the wait. It
    // is not used when the timeout is INFINITE.
    auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    for (;;) {
      // During a flush the front request is let out whatever the gate says, so the reader can
      // collect its queued samples one call at a time.
      if (!pending_.empty() && (flushing_ || !Blocked(pending_.front().offset +
                                                      pending_.front().length)))
        break;
      // Flushing with nothing left in the queue: the reader gets the error with a null sample,
      // which tells it the queue is drained.
      if (flushing_)
        return VFW_E_WRONG_STATE;
      // A request is queued but held by the gate; let WaitUntilBlocked know before going to sleep.
      if (!pending_.empty()) {
        blocked_ = true;
        changed_.notify_all();
      }
      if (timeout == INFINITE)
        changed_.wait(hold);
      else if (changed_.wait_until(hold, deadline) == std::cv_status::timeout)
        return VFW_E_TIMEOUT;
    }
    // The sample and user value are handed back before the checks below, so the caller recovers
    // its sample even when the read was aborted or failed.
    Pending p = pending_.front();
    pending_.pop_front();
    *sample = p.sample;
    *user = p.user;
    if (flushing_)
      return VFW_E_WRONG_STATE;  // aborted by the flush
    // Compares the end of the read. With fail_from_ at 1000, a request for 100 bytes at 900
    // succeeds and one for 101 bytes fails.
    if (fail_from_ >= 0 && p.offset + p.length > fail_from_)
      return E_FAIL;
    BYTE* buf = nullptr;
    p.sample->GetPointer(&buf);
    // Request has checked that the offset lies inside the data, so the subtraction cannot wrap and
    // at least the bytes up to the end remain.
    int64_t n = std::min<int64_t>(p.length, data_.size() - p.offset);
    memcpy(buf, data_.data() + p.offset, n);
    p.sample->SetActualDataLength(static_cast<LONG>(n));
    return n == p.length ? S_OK : S_FALSE;
  }
  // Decodes the byte range from the sample times as Request does, then reads on the calling thread
  // without touching the queue.
  HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) override {
    REFERENCE_TIME start, stop;
    if (FAILED(sample->GetTime(&start, &stop)))
      return VFW_E_SAMPLE_TIME_NOT_SET;
    BYTE* buf = nullptr;
    sample->GetPointer(&buf);
    return SyncRead(start / 10000000, (stop - start) / 10000000, buf);
  }
  HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG pos,
                                     LONG length,
                                     BYTE* buf) override {
    std::unique_lock<std::mutex> hold(lock_);
    // Counted before any wait or check, so held, aborted and failed reads are included.
    ++stats_.sync_reads;
    // Rechecked after each wake-up, because changed_ also signals new requests and other held
    // reads. Only an opened gate or a flush ends the wait.
    while (!flushing_ && Blocked(pos + length)) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(hold);
    }
    if (flushing_)
      return VFW_E_WRONG_STATE;
    if (pos < 0 || pos >= static_cast<LONGLONG>(data_.size()) || length <= 0)
      return E_FAIL;
    // A read that crosses the end is cut short: 200 bytes asked at 900 of 1000 gives 100 and
    // S_FALSE.
    LONGLONG n = std::min<LONGLONG>(length, data_.size() - pos);
    memcpy(buf, data_.data() + pos, n);
    return n == length ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Length(LONGLONG* total,
                                   LONGLONG* available) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (total)
      *total = hide_length_ ? 0 : data_.size();
    if (available)
      *available = hide_length_ ? 0 : data_.size();
    return S_OK;
  }
  // Until EndFlush, new requests and synchronous reads are refused. The notification is what gets
  // readers out of their waits; without it a read held at the gate would sleep on.
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    std::lock_guard<std::mutex> hold(lock_);
    flushing_ = true;
    ++stats_.begin_flushes;
    changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    std::lock_guard<std::mutex> hold(lock_);
    flushing_ = false;
    // Requests the reader did not collect during the flush are dropped, so that they cannot
    // complete among those made after it.
    pending_.clear();
    return S_OK;
  }

  void SetGate(int64_t offset) {
    std::lock_guard<std::mutex> hold(lock_);
    gate_ = offset;
  }
  void HideLength() {
    std::lock_guard<std::mutex> hold(lock_);
    hide_length_ = true;
  }
  void RefuseRequestsPastTheEnd() {
    std::lock_guard<std::mutex> hold(lock_);
    refuse_past_end_ = true;
  }
  void FailFrom(int64_t offset) {
    std::lock_guard<std::mutex> hold(lock_);
    fail_from_ = offset;
  }
  // Needs the notification, since held reads test the gate again only when woken.
  void OpenGate() {
    std::lock_guard<std::mutex> hold(lock_);
    gate_ = -1;
    changed_.notify_all();
  }
  // The flag is tested before waiting, so a read that was held before this call is noticed too.
  bool WaitUntilBlocked(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                             [&] { return blocked_; });
  }
  AsyncSource::Stats stats() {
    std::lock_guard<std::mutex> hold(lock_);
    return stats_;
  }

 private:
  // One queued read, with offset and length already converted from sample times to bytes.
  struct Pending {
    IMediaSample* sample;
    DWORD_PTR user;
    int64_t offset;
    int64_t length;
  };
  // The zeroed struct leaves the format block and pUnk null, so the result can be copied and
  // dropped without FreeType.
  static AM_MEDIA_TYPE Type() {
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = GUID_NULL;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    return mt;
  }
  // Takes the end of a read, not its start. With the gate at 1000, a read ending at 1000 passes
  // and one ending at 1001 waits.
  bool Blocked(int64_t end) const { return gate_ >= 0 && end > gate_; }

  AsyncSource* const owner_;
  const std::vector<uint8_t> data_;
  std::mutex lock_;
  // Shared by every kind of waiter on this pin, so each wait must test its own condition again
  // after waking.
  std::condition_variable changed_;
  ComPtr<IPin> peer_;
  std::deque<Pending> pending_;
  bool flushing_ = false;
  // Negative means no gate; fail_from_ below follows the same rule.
  int64_t gate_ = -1;
  int64_t fail_from_ = -1;
  bool hide_length_ = false;
  bool refuse_past_end_ = false;
  bool blocked_ = false;
  AsyncSource::Stats stats_;
};

// The pin receives this before the filter is fully built, which works because its constructor only
// stores the pointer.
AsyncSource::AsyncSource(std::vector<uint8_t> data)
    : pin_(std::make_unique<SourcePin>(this, std::move(data))) {}

// Defined here, where SourcePin is a complete type, as the unique_ptr member needs for deleting
// it.
AsyncSource::~AsyncSource() = default;

// A file that cannot be opened gives an empty source and no error here; reads from it then fail.
ComPtr<AsyncSource> AsyncSource::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  return com::Adopt(new AsyncSource(std::move(data)));
}

// Like the plug-in's own filters, these do not answer IID_IBaseFilter: the
// graph must work with the pointer it was given.
HRESULT AsyncSource::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter)
    return com::QiHit(static_cast<IBaseFilter*>(this), ppv);
  return com::QiMiss(ppv);
}
HRESULT AsyncSource::GetClassID(CLSID*) {
  return E_NOTIMPL;
}
// Stop, Pause and Run only record the state. The source has no thread of its own, and reads are
// served on the caller's thread in any state.
HRESULT AsyncSource::Stop() {
  std::lock_guard<std::mutex> hold(filter_lock_);
  state_ = State_Stopped;
  return S_OK;
}
HRESULT AsyncSource::Pause() {
  std::lock_guard<std::mutex> hold(filter_lock_);
  state_ = State_Paused;
  return S_OK;
}
HRESULT AsyncSource::Run(REFERENCE_TIME) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  state_ = State_Running;
  return S_OK;
}
HRESULT AsyncSource::GetState(DWORD, FILTER_STATE* state) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  *state = state_;
  return S_OK;
}
HRESULT AsyncSource::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  clock_ = clock;
  return S_OK;
}
HRESULT AsyncSource::GetSyncSource(IReferenceClock** clock) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  return clock_.CopyTo(clock);
}
HRESULT AsyncSource::EnumPins(IEnumPins** out) {
  *out = new OnePinEnum(pin());
  return S_OK;
}
// No name can match, since the pin does not implement QueryId either.
HRESULT AsyncSource::FindPin(LPCWSTR, IPin** pin) {
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}
HRESULT AsyncSource::QueryFilterInfo(FILTER_INFO* info) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  SetName(name_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  // graph_ is held without a reference, so one is added for the pointer given to the caller.
  if (graph_)
    graph_->AddRef();
  return S_OK;
}
HRESULT AsyncSource::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard<std::mutex> hold(filter_lock_);
  // Kept as a plain pointer: the graph holds references to its filters, and a counted one back
  // would form a cycle. A null graph means the filter is leaving.
  graph_ = graph;
  name_ = name ? name : L"";
  return S_OK;
}
HRESULT AsyncSource::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}
// Returns the pin without adding a reference; it stays valid only as long as the filter does.
IPin* AsyncSource::pin() {
  return static_cast<IPin*>(pin_.get());
}
void AsyncSource::SetGate(int64_t offset) {
  pin_->SetGate(offset);
}
void AsyncSource::OpenGate() {
  pin_->OpenGate();
}
void AsyncSource::HideLength() {
  pin_->HideLength();
}
void AsyncSource::RefuseRequestsPastTheEnd() {
  pin_->RefuseRequestsPastTheEnd();
}
void AsyncSource::FailFrom(int64_t offset) {
  pin_->FailFrom(offset);
}
bool AsyncSource::WaitUntilBlocked(int ms) {
  return pin_->WaitUntilBlocked(ms);
}
AsyncSource::Stats AsyncSource::stats() {
  return pin_->stats();
}

// ---------------------------------------------------------------------------
// Nv12Renderer
// ---------------------------------------------------------------------------

class Nv12Renderer::InputPin final : public IPin, public IMemInputPin {
 public:
  explicit InputPin(Nv12Renderer* owner) : owner_(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin)
      return com::QiHit(static_cast<IPin*>(this), ppv);
    if (riid == IID_IMemInputPin)
      return com::QiHit(static_cast<IMemInputPin*>(this), ppv);
    return com::QiMiss(ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  // Besides matching the type, this makes sure the format block is large enough for a
  // VIDEOINFOHEADER, which image_size relies on when it casts the block.
  static bool Accept(const AM_MEDIA_TYPE* mt) {
    return mt->majortype == MEDIATYPE_Video &&
           mt->subtype == MEDIASUBTYPE_NV12 &&
           mt->formattype == FORMAT_VideoInfo && mt->pbFormat &&
           mt->cbFormat >= sizeof(VIDEOINFOHEADER);
  }

  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE
  ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (peer_)
      return VFW_E_ALREADY_CONNECTED;
    if (!Accept(mt))
      return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = connector;
    // CopyType overwrites its target, so anything still held from before has to be freed first.
    FreeType(&mt_);
    CopyType(&mt_, mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!peer_)
      return S_FALSE;
    peer_.Reset();
    FreeType(&mt_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    std::lock_guard<std::mutex> hold(lock_);
    *pin = nullptr;
    if (!peer_)
      return VFW_E_NOT_CONNECTED;
    return peer_.CopyTo(pin);
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!peer_)
      return VFW_E_NOT_CONNECTED;
    // A deep copy, so the caller can free it without touching the pin's own type.
    CopyType(mt, &mt_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = PINDIR_INPUT;
    SetName(L"Input", info->achName, MAX_PIN_NAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override {
    return Accept(mt) ? S_OK : S_FALSE;
  }
  // An empty enumerator: the pin proposes no types, and a connector finds out through QueryAccept
  // or ReceiveConnection.
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new OneTypeEnum(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
    return E_NOTIMPL;
  }
  // Remembers the end of the stream, but reports completion at once only when running. If it
  // arrives while paused, Run reports it later.
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    std::unique_lock<std::mutex> hold(owner_->lock_);
    ++owner_->end_of_streams_;
    owner_->eos_ = true;
    const bool running = owner_->state_ == State_Running;
    // NotifyComplete takes the same mutex, which is not recursive, so it must be released first.
    hold.unlock();
    if (running)
      owner_->NotifyComplete();
    return S_OK;
  }
  // Forgets the end of stream so that the data after a seek can complete again, and wakes a held
  // ReceiveSample, which then returns S_FALSE. The recorded frames stay; only the count since the
  // flush restarts.
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    std::lock_guard<std::mutex> hold(owner_->lock_);
    owner_->flushing_ = true;
    owner_->eos_ = false;
    owner_->eos_reported_ = false;
    ++owner_->begin_flushes_;
    owner_->since_flush_ = 0;
    owner_->changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    std::lock_guard<std::mutex> hold(owner_->lock_);
    owner_->flushing_ = false;
    ++owner_->end_flushes_;
    owner_->changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start,
                                       REFERENCE_TIME stop,
                                       double rate) override {
    std::lock_guard<std::mutex> hold(owner_->lock_);
    owner_->segments_.push_back({start, stop, rate});
    return S_OK;
  }

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override {
    return VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    return owner_->ReceiveSample(sample);
  }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples,
                                            LONG n,
                                            LONG* done) override {
    *done = 0;
    // Stops at the first result other than S_OK, including the S_FALSE of a flush. If the second
    // of three samples gets S_FALSE, done is 1.
    for (LONG i = 0; i < n; ++i) {
      HRESULT hr = Receive(samples[i]);
      if (hr != S_OK)
        return hr;
      ++*done;
    }
    return S_OK;
  }
  // S_OK says that Receive may block, which it does while paused or pacing.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

  // Returns a counted copy, so the peer stays alive for the caller even if Disconnect runs right
  // after the unlock.
  ComPtr<IPin> peer() {
    std::lock_guard<std::mutex> hold(lock_);
    return peer_;
  }
  // Gives 0 when disconnected, because FreeType nulls the format pointer.
  size_t image_size() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!mt_.pbFormat)
      return 0;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt_.pbFormat)
        ->bmiHeader.biSizeImage;
  }

 private:
  Nv12Renderer* const owner_;
  // Guards the connection only; streaming state is under the filter's lock_. Pause and GetState
  // call peer() while holding the filter's lock, so code holding this one must not take that one.
  std::mutex lock_;
  ComPtr<IPin> peer_;
  AM_MEDIA_TYPE mt_ = {};
};

Nv12Renderer::Nv12Renderer(bool paced)
    : paced_(paced), pin_(std::make_unique<InputPin>(this)) {}

// Defined here, where InputPin is complete, so that the unique_ptr can delete it.
Nv12Renderer::~Nv12Renderer() = default;

IPin* Nv12Renderer::pin() {
  return static_cast<IPin*>(pin_.get());
}

HRESULT Nv12Renderer::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter)
    return com::QiHit(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaSeeking) {
    // As renderers do: the upstream pin's seeking.
    if (ComPtr<IPin> up = pin_->peer())
      return up->QueryInterface(riid, ppv);
  }
  return com::QiMiss(ppv);
}

HRESULT Nv12Renderer::GetClassID(CLSID*) {
  return E_NOTIMPL;
}

// Resets the end-of-stream state and the frame count for the next start, and wakes a held
// ReceiveSample, which returns VFW_E_WRONG_STATE. Recorded frames are kept.
HRESULT Nv12Renderer::Stop() {
  ComPtr<IMediaEventSink> sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = State_Stopped;
    eos_ = false;
    eos_reported_ = false;
    since_flush_ = 0;
    changed_.notify_all();
    // The sink is fetched under the lock, while graph_ cannot change, but called after it, so a
    // graph that calls back into this filter does not deadlock.
    if (notify_on_stop_ && graph_) {
      graph_->QueryInterface(IID_IMediaEventSink,
                             reinterpret_cast<void**>(sink.GetAddressOf()));
    }
  }
  if (sink)
    sink->Notify(EC_REPAINT, 0, 0);
  return S_OK;
}

HRESULT Nv12Renderer::Pause() {
  std::lock_guard<std::mutex> hold(lock_);
  const bool from_stop = state_ == State_Stopped;
  state_ = State_Paused;
  changed_.notify_all();
  // S_FALSE tells the graph that the pause is not finished: a connected renderer coming from stop
  // still waits for its first frame. GetState then reports when it has arrived.
  return from_stop && pin_->peer() && since_flush_ == 0 ? S_FALSE : S_OK;
}

HRESULT Nv12Renderer::Run(REFERENCE_TIME start) {
  bool complete;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = State_Running;
    run_start_ = start;
    changed_.notify_all();
    // Catches a stream that ended before Run. The decision is made under the lock and the report
    // sent after it, because NotifyComplete locks again.
    complete = eos_ && !eos_reported_;
  }
  if (complete)
    NotifyComplete();
  return S_OK;
}

HRESULT Nv12Renderer::GetState(DWORD timeout, FILTER_STATE* state) {
  std::unique_lock<std::mutex> hold(lock_);
  // A pause counts as complete once a frame has arrived, the stream has ended, or there is no
  // connection that could deliver one. States other than paused are complete at once.
  auto cued = [&] {
    return state_ != State_Paused || since_flush_ > 0 || eos_ || !pin_->peer();
  };
  // A timeout of 0 only polls. INFINITE is cut to 3,600,000 ms, one hour, so a stuck test does
  // end.
  if (!cued() && timeout) {
    changed_.wait_for(
        hold,
        std::chrono::milliseconds(timeout == INFINITE ? 3600000 : timeout),
        cued);
  }
  *state = state_;
  // The state is filled in either way; the intermediate code only says that no frame is there yet.
  return cued() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT Nv12Renderer::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_ = clock;
  return S_OK;
}
HRESULT Nv12Renderer::GetSyncSource(IReferenceClock** clock) {
  std::lock_guard<std::mutex> hold(lock_);
  return clock_.CopyTo(clock);
}
HRESULT Nv12Renderer::EnumPins(IEnumPins** out) {
  *out = new OnePinEnum(pin());
  return S_OK;
}
HRESULT Nv12Renderer::FindPin(LPCWSTR, IPin** pin) {
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}
HRESULT Nv12Renderer::QueryFilterInfo(FILTER_INFO* info) {
  std::lock_guard<std::mutex> hold(lock_);
  SetName(name_, info->achName, MAX_FILTER_NAME);
  info->pGraph = graph_;
  if (graph_)
    graph_->AddRef();
  return S_OK;
}
HRESULT Nv12Renderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  std::lock_guard<std::mutex> hold(lock_);
  graph_ = graph;
  name_ = name ? name : L"";
  return S_OK;
}
HRESULT Nv12Renderer::QueryVendorInfo(LPWSTR*) {
  return E_NOTIMPL;
}

// Runs on the upstream's thread. It hashes the sample, records it, and then keeps the caller
// blocked until the sample may pass, or until a stop or flush ends the wait.
HRESULT Nv12Renderer::ReceiveSample(IMediaSample* sample) {
  Frame f;
  f.timed = SUCCEEDED(sample->GetTime(&f.start, &f.stop));
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // Hashes no more than the image size of the connected type, so trailing bytes do not alter the
  // digest: with an image size of 460800 and 462848 bytes delivered, 460800 are hashed. This is
  // done before taking the lock, so others are not kept waiting.
  size_t size = pin_->image_size();
  size = std::min<size_t>(size, sample->GetActualDataLength());
  f.md5 = codec_test::Md5Hex(p, size);
  std::unique_lock<std::mutex> hold(lock_);
  // Checked before recording, so samples that arrive while stopped or flushing leave no trace in
  // the frame list.
  if (state_ == State_Stopped)
    return VFW_E_WRONG_STATE;
  if (flushing_)
    return S_FALSE;
  // Recorded before the wait below, so that GetState and WaitForFrames see the first frame while
  // the filter is still paused and holding it.
  frames_.push_back(f);
  ++since_flush_;
  changed_.notify_all();
  for (;;) {
    if (state_ == State_Stopped)
      return VFW_E_WRONG_STATE;
    if (flushing_)
      return S_FALSE;
    // Wait without a limit; Run, Stop and BeginFlush all notify, and the loop then looks at the
    // new state from the top.
    if (state_ == State_Paused) {
      changed_.wait(hold);
      continue;
    }
    // Pacing needs both a clock and a time stamp; without either, the sample passes as soon as the
    // filter runs.
    if (!paced_ || !clock_ || !f.timed)
      return S_OK;
    REFERENCE_TIME now = 0;
    clock_->GetTime(&now);
    // Sample times count from the start of the run: a start of 5,000,000 with run_start_ at
    // 100,000,000 is due at 105,000,000. Waits are cut to about 10 ms and the clock read again,
    // since it may not advance like the system's. With 25,000 units left the wait is 2501
    // microseconds.
    const REFERENCE_TIME due = run_start_ + f.start;
    if (now >= due)
      return S_OK;
    // A pacing wait (the verdicts come from what was recorded).
    changed_.wait_for(
        hold, std::chrono::microseconds(
                  std::min<REFERENCE_TIME>(due - now, 100000) / 10 + 1));
  }
}

// Must be called without lock_ held. EndOfStream and Run may both get here for the same stream
// end.
void Nv12Renderer::NotifyComplete() {
  ComPtr<IMediaEventSink> sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (eos_reported_ || !graph_)
      return;
    // Set before the lock is released, so only the first caller sends EC_COMPLETE. Without a graph
    // the flag stays clear, and a later Run can still report.
    eos_reported_ = true;
    graph_->QueryInterface(IID_IMediaEventSink,
                           reinterpret_cast<void**>(sink.GetAddressOf()));
  }
  if (sink)
    sink->Notify(EC_COMPLETE, S_OK,
                 reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// Returns a copy, so a test can examine it while more samples arrive.
std::vector<Frame> Nv12Renderer::frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}
std::vector<Segment> Nv12Renderer::segments() {
  std::lock_guard<std::mutex> hold(lock_);
  return segments_;
}
int Nv12Renderer::begin_flushes() {
  std::lock_guard<std::mutex> hold(lock_);
  return begin_flushes_;
}
int Nv12Renderer::end_flushes() {
  std::lock_guard<std::mutex> hold(lock_);
  return end_flushes_;
}
int Nv12Renderer::end_of_streams() {
  std::lock_guard<std::mutex> hold(lock_);
  return end_of_streams_;
}
size_t Nv12Renderer::frames_since_flush() {
  std::lock_guard<std::mutex> hold(lock_);
  return since_flush_;
}
bool Nv12Renderer::WaitForFrames(size_t n, int ms, bool since_flush) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
    // The frame list is not cleared by a flush or a stop, while since_flush_ goes back to 0 on
    // both. After 5 frames, a flush and 2 more, the counts are 7 and 2.
    return (since_flush ? since_flush_ : frames_.size()) >= n;
  });
}

}  // namespace dshow_test
