/*
 * Stands in for the Media Foundation session, resolver, topology and audio renderer, so that a
 * test can script their replies and read back a log of the calls made on them. Constructing
 * ScriptedMf installs a table of hooks; each hook goes through g_world to the ScriptedMf, which
 * creates the objects, and these in turn log through it and read its settings. Events run the
 * other way: Deliver puts one on the real queue of the newest session, follows it with a numbered
 * marker, and waits until EndGetEvent hands that marker out. The log, the counters, the current
 * session and the last marker seen share one mutex and one condition variable. The hooks and the
 * scripted objects use g_world unchecked, so the ScriptedMf has to outlive the calls made on them.
 */
#include "tests/media/wmf/wmf_media_instance_scripted_mf.h"

#include <chrono>
#include <sstream>

#include "tests/media/wmf/wmf_media_instance_fake_mf.h"

namespace media_plugin {
namespace {

// Set by the ScriptedMf constructor and cleared at the end of its destructor. There is room for
// one world only: a second one constructed meanwhile would take over the hooks and the log entries
// of the first.
ScriptedMf* g_world = nullptr;

// Turns 100-nanosecond units into seconds for the log, so 15000000 becomes "1.5" and 20000000
// becomes "2". The stream keeps its default six significant digits, so 12345678900 is logged as
// "1234.57"; expected strings in tests have to allow for that rounding.
std::string Seconds(int64_t hns) {
  std::ostringstream out;
  out << static_cast<double>(hns) / 1e7;
  return out.str();
}

// Uses stream formatting rather than std::to_string so that log entries stay short: 1.0 gives "1"
// and 0.5 gives "0.5", not "1.000000". The six-digit default also hides the error of a float
// widened to double, so 0.1f still prints as "0.1".
std::string Number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Reference counting and QueryInterface for the scripted objects.
template <typename Primary, typename... Others>
class Scripted : public Primary, public Others... {
 public:
  // Tries IUnknown and Primary first, then each of Others in order, and at last Extra. The fold
  // expression tests !*out before each comparison, so the first match stands. On failure *out
  // stays null and no reference is added.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the Primary pointer every time. COM compares IUnknown pointers to
    // decide whether two interfaces belong to one object, and with several bases the others would
    // have different addresses.
    if (iid == IID_IUnknown || iid == NpmInterfaceId<Primary>::value)
      *out = static_cast<Primary*>(this);
    ((!*out && iid == NpmInterfaceId<Others>::value
          ? (void)(*out = static_cast<Others*>(this))
          : (void)0),
     ...);
    if (!*out && !Extra(iid, out))
      return E_NOINTERFACE;
    // The reference belongs to the caller, and it is added only once an interface has been found.
    // Extra therefore must not add one itself.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is kept in a local because refs_ no longer exists once the object has deleted
  // itself. Returning refs_ instead would read freed memory on the last release.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // Protected, so that outside code cannot delete an object and has to call Release. Virtual, so
  // that the delete in Release reaches the derived destructors, which give back the references
  // they hold.
  virtual ~Scripted() = default;
  // Interfaces a base of Primary stands for (IMFAttributes, ...).
  virtual bool Extra(REFIID iid, void** out) { return false; }

 private:
  // Starts at one: whoever creates an object with new already owns a reference and passes it on or
  // releases it. An extra AddRef after new is needed only when a second pointer is kept, as
  // CreateSession does.
  std::atomic<ULONG> refs_{1};
};

// The IMFAttributes methods of an object, forwarded to a real store.
#define FORWARD_ATTRIBUTES(store)                                             \
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override {     \
    return store->GetItem(k, v);                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t)      \
      override {                                                              \
    return store->GetItemType(k, t);                                          \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) \
      override {                                                              \
    return store->CompareItem(k, v, r);                                       \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE Compare(                                          \
      IMFAttributes* t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override {       \
    return store->Compare(t, m, r);                                           \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override {        \
    return store->GetUINT32(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override {        \
    return store->GetUINT64(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override {        \
    return store->GetDouble(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override {            \
    return store->GetGUID(k, v);                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID k, UINT32* l) override {  \
    return store->GetStringLength(k, l);                                      \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetString(REFGUID k, LPWSTR v, UINT32 s,          \
                                      UINT32* l) override {                   \
    return store->GetString(k, v, s, l);                                      \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID k, LPWSTR* v,          \
                                               UINT32* l) override {          \
    return store->GetAllocatedString(k, v, l);                                \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID k, UINT32* s) override {      \
    return store->GetBlobSize(k, s);                                          \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* l) \
      override {                                                              \
    return store->GetBlob(k, b, s, l);                                        \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) \
      override {                                                              \
    return store->GetAllocatedBlob(k, b, s);                                  \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID i, LPVOID* o)        \
      override {                                                              \
    return store->GetUnknown(k, i, o);                                        \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, REFPROPVARIANT v) override {   \
    return store->SetItem(k, v);                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override {                  \
    return store->DeleteItem(k);                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {                       \
    return store->DeleteAllItems();                                           \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override {         \
    return store->SetUINT32(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override {         \
    return store->SetUINT64(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override {         \
    return store->SetDouble(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override {          \
    return store->SetGUID(k, v);                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetString(REFGUID k, LPCWSTR v) override {        \
    return store->SetString(k, v);                                            \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID k, const UINT8* b, UINT32 s)      \
      override {                                                              \
    return store->SetBlob(k, b, s);                                           \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* u) override {     \
    return store->SetUnknown(k, u);                                           \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE LockStore() override {                            \
    return store->LockStore();                                                \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE UnlockStore() override {                          \
    return store->UnlockStore();                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* c) override {                    \
    return store->GetCount(c);                                                \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) \
      override {                                                              \
    return store->GetItemByIndex(i, k, v);                                    \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* d) override {         \
    return store->CopyAllItems(d);                                            \
  }

// A clock whose time is whatever the test has set in the world. Only GetTime answers; the clock
// never runs by itself, so time in a test moves only when clock_time() gives another value.
class ScriptedClock : public Scripted<IMFPresentationClock> {
 public:
  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD,
                                              LONGLONG*,
                                              MFTIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetTimeSource(IMFPresentationTimeSource**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTime(MFTIME* time) override {
    *time = g_world->clock_time();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start(LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }

 protected:
  // IMFPresentationClock derives from IMFClock, but QueryInterface compares only the identifiers
  // of the listed types. Without this a query for IMFClock, the type GetClock hands out, would
  // fail.
  bool Extra(REFIID iid, void** out) override {
    if (iid != IID_IMFClock)
      return false;
    *out = static_cast<IMFClock*>(this);
    return true;
  }
};

}  // namespace

// Records its commands; its events come from the test through a real queue.
class ScriptedSession
    : public Scripted<IMFMediaSession, IMFRateControl, IMFRateSupport> {
 public:
  // Takes over the caller's reference to the queue without adding one, and owns the first
  // reference to its new clock. The destructor releases both.
  ScriptedSession(int index, IMFMediaEventQueue* queue)
      : index_(index), queue_(queue), clock_(new ScriptedClock) {}

  // Adds no reference. Deliver adds its own under the world's mutex before it uses the queue,
  // because CreateSession may drop the session at any time after that.
  IMFMediaEventQueue* queue() { return queue_; }

  // IMFMediaEventGenerator.
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** e) override {
    return queue_->GetEvent(flags, e);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override {
    return queue_->BeginGetEvent(callback, state);
  }
  // Besides forwarding, this is where the world learns how far the events have been consumed: a
  // marker taken here is reported to NoteMarker, which wakes Deliver. The marker is still returned
  // to the caller like other events, so the caller has to tolerate an event type it does not know.
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override {
    const HRESULT hr = queue_->EndGetEvent(result, event);
    MediaEventType type = MEUnknown;
    if (SUCCEEDED(hr) && *event && SUCCEEDED((*event)->GetType(&type)) &&
        type == ScriptedMf::kMarkerEvent) {
      // Initialised before GetValue so that PropVariantClear is valid even if GetValue fails. The
      // vt check comes before uhVal is read, since the members of the union mean something only
      // for their own type.
      PROPVARIANT value;
      PropVariantInit(&value);
      if (SUCCEEDED((*event)->GetValue(&value)) && value.vt == VT_UI8)
        g_world->NoteMarker(value.uhVal.QuadPart);
      PropVariantClear(&value);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended,
                                       HRESULT status,
                                       const PROPVARIANT* value) override {
    return queue_->QueueEventParamVar(type, extended, status, value);
  }

  // IMFMediaSession.
  HRESULT STDMETHODCALLTYPE SetTopology(DWORD flags,
                                        IMFTopology* topology) override {
    int stops = 0;
    IMFCollection* nodes = nullptr;
    if (topology && SUCCEEDED(topology->GetSourceNodeCollection(&nodes))) {
      DWORD count = 0;
      nodes->GetElementCount(&count);
      for (DWORD i = 0; i < count; ++i) {
        // Both pointers are reset on each pass, since the chain of calls below may stop at any
        // step. The releases after it then free just what this pass obtained. The value of stop is
        // not used, only whether the attribute exists.
        IUnknown* element = nullptr;
        IMFTopologyNode* node = nullptr;
        UINT64 stop = 0;
        if (SUCCEEDED(nodes->GetElement(i, &element)) &&
            SUCCEEDED(element->QueryInterface(IID_PPV_ARGS(&node))) &&
            SUCCEEDED(node->GetUINT64(MF_TOPONODE_MEDIASTOP, &stop))) {
          ++stops;
        }
        if (node)
          node->Release();
        if (element)
          element->Release();
      }
      nodes->Release();
    }
    // The flags are compared as a whole, so the entry ends in " deferred" for anything but exactly
    // MFSESSION_SETTOPOLOGY_IMMEDIATE, including that flag combined with another.
    g_world->Add("SetTopology stops=" + std::to_string(stops) +
                 (flags == MFSESSION_SETTOPOLOGY_IMMEDIATE ? "" : " deferred"));
    // Lets the session announce a topology status by itself. The event goes straight to the queue
    // with S_OK, an empty value and no marker, so nothing here waits for it to be handled; a test
    // that needs that uses Deliver with topology_status_on_set off.
    if (g_world->topology_status_on_set) {
      PROPVARIANT value;
      PropVariantInit(&value);
      queue_->QueueEventParamVar(MESessionTopologyStatus, GUID_NULL, S_OK,
                                 &value);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ClearTopologies() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start(const GUID* format,
                                  const PROPVARIANT* position) override {
    // A null format and GUID_NULL both stand for the default 100-nanosecond units. Another format
    // is refused before anything is logged.
    if (format && *format != GUID_NULL)
      return MF_E_UNSUPPORTED_TIME_FORMAT;
    // An empty position, which to a real session means starting from the current place, is refused
    // here and logged under its own text. A test thus notices a start that relied on it. A VT_I8
    // position of 25000000 is logged as "Start 2.5".
    if (!position || position->vt != VT_I8) {
      g_world->Add("Start with no position");
      return E_INVALIDARG;
    }
    g_world->Add("Start " + Seconds(position->hVal.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    g_world->Add("Pause");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    g_world->Add("Stop");
    return S_OK;
  }
  // Logs the session's number, so that tests with several sessions can tell which one was closed.
  // With close_replies set, MESessionClosed is queued before Close returns; without it the test
  // can send the event later through Deliver, or hold it back to play a session that never
  // answers.
  HRESULT STDMETHODCALLTYPE Close() override {
    g_world->Add("Close#" + std::to_string(index_));
    if (g_world->close_replies) {
      PROPVARIANT value;
      PropVariantInit(&value);
      queue_->QueueEventParamVar(MESessionClosed, GUID_NULL, S_OK, &value);
    }
    return S_OK;
  }
  // Logged before the queue is shut down, so the entry is already there when a pending event
  // request ends because of the shutdown. From then on the queue refuses events, and Deliver to
  // this session returns false.
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    g_world->Add("Shutdown#" + std::to_string(index_));
    return queue_->Shutdown();
  }
  // Each call returns the same clock with a new reference for the caller. The session keeps its
  // own until it is destroyed.
  HRESULT STDMETHODCALLTYPE GetClock(IMFClock** clock) override {
    clock_->AddRef();
    *clock = clock_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD,
                                            TOPOID,
                                            IMFTopology**) override {
    return E_NOTIMPL;
  }

  // IMFRateControl.
  HRESULT STDMETHODCALLTYPE SetRate(BOOL thin, float rate) override {
    g_world->Add("SetRate " + std::to_string(thin) + " " + Number(rate));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRate(BOOL*, float*) override {
    return E_NOTIMPL;
  }

  // IMFRateSupport.
  HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION,
                                           BOOL,
                                           float*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION,
                                           BOOL,
                                           float*) override {
    return E_NOTIMPL;
  }
  // Thinned and normal playback have separate sets of refused rates, so a rate can be refused in
  // one mode and accepted in the other. A rate missing from the set counts as supported. The
  // nearest supported rate is not written, so callers cannot use that output.
  HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL thin,
                                            float rate,
                                            float*) override {
    const auto& refused =
        thin ? g_world->refused_thinned_rates : g_world->refused_rates;
    return refused.count(rate) ? MF_E_UNSUPPORTED_RATE : S_OK;
  }

 protected:
  // Takes no lock and logs nothing. It has to stay that way: CreateSession may release the last
  // reference while it holds the world's mutex, and a call to Add from here would then deadlock.
  ~ScriptedSession() override {
    clock_->Release();
    queue_->Release();
  }
  // Needed because the event generator is a base of IMFMediaSession and not one of the listed
  // interfaces. The cast goes through IMFMediaSession so that the pointer is the one for that
  // base.
  bool Extra(REFIID iid, void** out) override {
    if (iid != IID_IMFMediaEventGenerator)
      return false;
    *out = static_cast<IMFMediaEventGenerator*>(
        static_cast<IMFMediaSession*>(this));
    return true;
  }

 private:
  const int index_;
  IMFMediaEventQueue* const queue_;
  ScriptedClock* const clock_;
};

namespace {

// A source that can only describe its streams and be shut down. It keeps no state, and its event
// and start methods answer E_NOTIMPL, since the session that would drive them is scripted too.
class ScriptedSource : public Scripted<IMFMediaSource> {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*,
                                          IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*,
                                        IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType,
                                       REFGUID,
                                       HRESULT,
                                       const PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  // Zero means that none of the characteristic flags is set, so the source does not claim that it
  // can pause or seek.
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* c) override {
    *c = 0;
    return S_OK;
  }
  // Builds a new descriptor on each call from the world's streams and duration. A test can change
  // those between calls, and stream selections made on one descriptor do not carry over to the
  // next.
  HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** out) override {
    return g_world->CreatePresentation(out);
  }
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*,
                                  const GUID*,
                                  const PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    g_world->Add("Source Shutdown");
    return S_OK;
  }
};

class ScriptedResolver : public Scripted<IMFSourceResolver> {
 public:
  HRESULT STDMETHODCALLTYPE CreateObjectFromURL(LPCWSTR,
                                                DWORD,
                                                IPropertyStore*,
                                                MF_OBJECT_TYPE*,
                                                IUnknown**) override {
    return E_NOTIMPL;
  }
  // Logs the request, runs the test's callback, and then fails or returns a new source, all before
  // returning. The byte stream is only asked for its content type, never read. For the name a.mp4,
  // the type video/mp4 and flags of 17 the entry is "Resolve a.mp4 video/mp4 flags=0x11".
  HRESULT STDMETHODCALLTYPE
  CreateObjectFromByteStream(IMFByteStream* stream,
                             LPCWSTR url,
                             DWORD flags,
                             IPropertyStore*,
                             MF_OBJECT_TYPE* type,
                             IUnknown** object) override {
    std::string entry = "Resolve ";
    entry += url ? Narrow(url) : "(no url)";
    IMFAttributes* attributes = nullptr;
    LPWSTR mime = nullptr;
    UINT32 length = 0;
    // The content type is optional: if the stream has no attributes or lacks this one, the entry
    // simply goes without it. The attributes are released outside the condition because the query
    // may succeed while the lookup after it fails.
    if (SUCCEEDED(stream->QueryInterface(IID_PPV_ARGS(&attributes))) &&
        SUCCEEDED(attributes->GetAllocatedString(MF_BYTESTREAM_CONTENT_TYPE,
                                                 &mime, &length))) {
      entry += " " + Narrow(mime);
      // GetAllocatedString allocates the string with the COM task allocator, so it has to be freed
      // with the matching call.
      CoTaskMemFree(mime);
    }
    if (attributes)
      attributes->Release();
    std::ostringstream hex;
    hex << std::hex << flags;
    g_world->Add(entry + " flags=0x" + hex.str());
    // Runs after the entry is logged and before resolve_result is read, so the callback can act in
    // the middle of a resolve and can still change its outcome. No lock is held here, so the
    // callback may use the log methods of the world.
    if (g_world->on_resolve)
      g_world->on_resolve();
    // On failure neither type nor object is written.
    if (FAILED(g_world->resolve_result))
      return g_world->resolve_result;
    *type = MF_OBJECT_MEDIASOURCE;
    *object = static_cast<IMFMediaSource*>(new ScriptedSource);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginCreateObjectFromURL(LPCWSTR,
                                                     DWORD,
                                                     IPropertyStore*,
                                                     IUnknown**,
                                                     IMFAsyncCallback*,
                                                     IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndCreateObjectFromURL(IMFAsyncResult*,
                                                   MF_OBJECT_TYPE*,
                                                   IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  BeginCreateObjectFromByteStream(IMFByteStream*,
                                  LPCWSTR,
                                  DWORD,
                                  IPropertyStore*,
                                  IUnknown**,
                                  IMFAsyncCallback*,
                                  IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndCreateObjectFromByteStream(IMFAsyncResult*,
                                                          MF_OBJECT_TYPE*,
                                                          IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown*) override {
    return E_NOTIMPL;
  }

 private:
  static std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text)
      out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
  }
};

// A topology node that holds its type, its object and an attribute store. The attributes matter
// most, since the session's SetTopology reads the media stop from them. Node identifiers,
// preferred types and lookups of connections are not offered.
class ScriptedNode : public Scripted<IMFTopologyNode> {
 public:
  // Takes over the caller's reference to the store; the destructor releases it.
  ScriptedNode(MF_TOPOLOGY_TYPE type, IMFAttributes* store)
      : type_(type), store_(store) {}

  // The store is a real one from MFCreateAttributes, so type checks, copies and error codes are
  // those of Media Foundation and need no imitation here.
  FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE SetObject(IUnknown* object) override {
    // The new object gains its reference before the old one is released. If both are the same
    // object and the node held the last reference, the other order would destroy it in between.
    // Null clears the node.
    if (object)
      object->AddRef();
    if (object_)
      object_->Release();
    object_ = object;
    return S_OK;
  }
  // An empty node gives a null pointer together with E_FAIL. Otherwise the caller receives a
  // reference of its own.
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override {
    *object = object_;
    if (object_)
      object_->AddRef();
    return object_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* type) override {
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD*) override {
    return E_NOTIMPL;
  }
  // Answers S_OK whatever the arguments are. The latest call decides the flag: a null node, or an
  // output or input other than 0, sets it back to false.
  HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD output,
                                          IMFTopologyNode* downstream,
                                          DWORD input) override {
    // Only whether it was connected matters here; no reference is kept, so
    // the nodes form no cycle.
    connected_ = downstream != nullptr && output == 0 && input == 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInput(DWORD,
                                     IMFTopologyNode**,
                                     DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutput(DWORD,
                                      IMFTopologyNode**,
                                      DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD, IMFMediaType*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD, IMFMediaType*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode*) override {
    return E_NOTIMPL;
  }

  bool connected() const { return connected_; }

 protected:
  ~ScriptedNode() override {
    if (object_)
      object_->Release();
    store_->Release();
  }
  bool Extra(REFIID iid, void** out) override {
    if (iid != IID_IMFAttributes)
      return false;
    *out = static_cast<IMFAttributes*>(this);
    return true;
  }

 private:
  const MF_TOPOLOGY_TYPE type_;
  IMFAttributes* const store_;
  IUnknown* object_ = nullptr;
  bool connected_ = false;
};

// A topology that keeps its nodes in the order they were added and finds them by index or by type.
// Its mutex guards the node list only; the attributes go to the store, outside that lock.
class ScriptedTopology : public Scripted<IMFTopology> {
 public:
  explicit ScriptedTopology(IMFAttributes* store) : store_(store) {}

  FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID*) override {
    return E_NOTIMPL;
  }
  // The topology holds a reference to each node until it is destroyed, as RemoveNode and Clear are
  // not offered. Duplicates are not looked for: a node added twice is counted twice and released
  // twice, which keeps the references balanced.
  HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* node) override {
    std::lock_guard<std::mutex> held(mutex_);
    node->AddRef();
    nodes_.push_back(node);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* count) override {
    std::lock_guard<std::mutex> held(mutex_);
    *count = static_cast<WORD>(nodes_.size());
    return S_OK;
  }
  // Indexes follow the order of AddNode, starting at 0. An index equal to the count is already out
  // of range, and *node is then left unwritten. The caller owns the reference it receives.
  HRESULT STDMETHODCALLTYPE GetNode(WORD index,
                                    IMFTopologyNode** node) override {
    std::lock_guard<std::mutex> held(mutex_);
    if (index >= nodes_.size())
      return MF_E_INVALIDINDEX;
    *node = nodes_[index];
    (*node)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID, IMFTopologyNode**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetSourceNodeCollection(IMFCollection** out) override {
    return Collect(MF_TOPOLOGY_SOURCESTREAM_NODE, out);
  }
  HRESULT STDMETHODCALLTYPE
  GetOutputNodeCollection(IMFCollection** out) override {
    return Collect(MF_TOPOLOGY_OUTPUT_NODE, out);
  }

 protected:
  ~ScriptedTopology() override {
    for (IMFTopologyNode* node : nodes_)
      node->Release();
    store_->Release();
  }
  // IMFTopology derives from IMFAttributes, and this lets a query for the base succeed. The
  // pointer leads back to the forwarding methods of this object and not to the store, so the
  // object keeps a single COM identity.
  bool Extra(REFIID iid, void** out) override {
    if (iid != IID_IMFAttributes)
      return false;
    *out = static_cast<IMFAttributes*>(this);
    return true;
  }

 private:
  // Returns a new collection that the caller owns, with the matching nodes in the order they were
  // added. If none match, the collection is empty and the result is still S_OK, which SetTopology
  // then counts as no stops. The collection holds its own references, so it stays valid after the
  // topology is gone.
  HRESULT Collect(MF_TOPOLOGY_TYPE wanted, IMFCollection** out) {
    HRESULT hr = g_world->NewCollection(out);
    if (FAILED(hr))
      return hr;
    // Held for the whole walk, because AddNode on another thread could make the vector reallocate
    // and leave the loop with invalid iterators.
    std::lock_guard<std::mutex> held(mutex_);
    for (IMFTopologyNode* node : nodes_) {
      MF_TOPOLOGY_TYPE type;
      if (SUCCEEDED(node->GetNodeType(&type)) && type == wanted)
        (*out)->AddElement(node);
    }
    return S_OK;
  }

  IMFAttributes* const store_;
  std::mutex mutex_;
  std::vector<IMFTopologyNode*> nodes_;
};

// The stream an audio renderer offers; nothing is ever delivered to it.
class ScriptedStreamSink : public Scripted<IMFStreamSink> {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*,
                                          IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*,
                                        IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType,
                                       REFGUID,
                                       HRESULT,
                                       const PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink**) override {
    return E_NOTIMPL;
  }
  // Matches the renderer, whose single stream has index 0.
  HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) override {
    *id = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE,
                                        const PROPVARIANT*,
                                        const PROPVARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Flush() override { return E_NOTIMPL; }
};

// An audio renderer with one fixed stream and a two-channel volume control, which records each
// volume set on it. The renderer implements the volume interface itself, so HookGetService can
// find it with a plain QueryInterface.
class ScriptedRenderer : public Scripted<IMFMediaSink, IMFAudioStreamVolume> {
 public:
  explicit ScriptedRenderer(int index) : index_(index) {}

  // IMFMediaSink.
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* c) override {
    *c = MEDIASINK_FIXED_STREAMS;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD,
                                          IMFMediaType*,
                                          IMFStreamSink**) override {
    return MF_E_STREAMSINKS_FIXED;
  }
  HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD) override {
    return MF_E_STREAMSINKS_FIXED;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override {
    *count = 1;
    return S_OK;
  }
  // Creates a new stream sink on each call and gives its only reference to the caller. Two calls
  // for index 0 therefore return different objects, and pointers must not be compared to recognise
  // the stream.
  HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index,
                                                 IMFStreamSink** out) override {
    if (index != 0)
      return MF_E_INVALIDINDEX;
    *out = new ScriptedStreamSink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD, IMFStreamSink**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  SetPresentationClock(IMFPresentationClock*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetPresentationClock(IMFPresentationClock**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override { return S_OK; }

  // IMFAudioStreamVolume.
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* count) override {
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32, const float) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32, float*) override {
    return E_NOTIMPL;
  }
  // Writes one entry for the whole set of channels, in order. For renderer 1 with volumes 0.5 and
  // 0.25 that is "Volume#1 0.5,0.25": a space comes before the first value and commas before the
  // rest. The count is taken from the caller and not compared with GetChannelCount, so a wrong
  // count shows up in the log.
  HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 count,
                                          const float* volumes) override {
    std::string entry = "Volume#" + std::to_string(index_);
    for (UINT32 i = 0; i < count; ++i)
      entry += (i ? "," : " ") + Number(volumes[i]);
    g_world->Add(entry);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32, float*) override {
    return E_NOTIMPL;
  }

 private:
  const int index_;
};

// The hooks: plain functions, so they reach the one world through g_world.
HRESULT HookCreateSession(IMFAttributes*, IMFMediaSession** out) {
  return g_world->CreateSession(out);
}
HRESULT HookCreateResolver(IMFSourceResolver** out) {
  return g_world->CreateResolver(out);
}
HRESULT HookCreateTopology(IMFTopology** out) {
  return g_world->CreateTopology(out);
}
HRESULT HookCreateNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** out) {
  return g_world->CreateNode(type, out);
}
HRESULT HookCreateRenderer(IMFAttributes*, IMFMediaSink** out) {
  return g_world->CreateRenderer(out);
}
// The scripted session and renderer implement their services themselves, so asking the object for
// the interface is enough. The service only has to be one of the two accepted here; whether this
// object offers the interface is left to its QueryInterface, which returns E_NOINTERFACE if it
// does not.
HRESULT HookGetService(IUnknown* object,
                       REFGUID service,
                       REFIID iid,
                       LPVOID* out) {
  if (!object || !out)
    return E_POINTER;
  if (service != MF_RATE_CONTROL_SERVICE && service != MR_STREAM_VOLUME_SERVICE)
    return MF_E_UNSUPPORTED_SERVICE;
  return object->QueryInterface(iid, out);
}

// Filled by position, so the order has to follow the fields of FakeMfHooks. It has static storage
// because the address is handed over at construction and stays in use until the destructor passes
// null.
constexpr FakeMfHooks kHooks = {
    HookCreateSession, HookCreateResolver, HookCreateTopology,
    HookCreateNode,    HookCreateRenderer, HookGetService,
};

// Looks up an exported function and gives null if the name is not found. F must match the real
// signature, as nothing checks it. The step through void* avoids the compiler warnings about
// casting between unrelated function types.
template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Needs an mfplat module that exports all seven functions looked up here, since the create methods
// call the pointers without a check. Neither module handle is kept, so both modules must stay
// loaded while this object lives.
ScriptedMf::ScriptedMf(HMODULE mf, HMODULE mfplat)
    : create_attributes_(
          Bind<CreateAttributesFunc>(mfplat, "MFCreateAttributes")),
      create_collection_(
          Bind<CreateCollectionFunc>(mfplat, "MFCreateCollection")),
      create_event_queue_(
          Bind<CreateEventQueueFunc>(mfplat, "MFCreateEventQueue")),
      create_media_event_(
          Bind<CreateMediaEventFunc>(mfplat, "MFCreateMediaEvent")),
      create_media_type_(
          Bind<CreateMediaTypeFunc>(mfplat, "MFCreateMediaType")),
      create_stream_descriptor_(
          Bind<CreateStreamDescriptorFunc>(mfplat, "MFCreateStreamDescriptor")),
      create_presentation_descriptor_(Bind<CreatePresentationDescriptorFunc>(
          mfplat,
          "MFCreatePresentationDescriptor")) {
  // Set before the hooks are installed, because from that moment a hook may be called and would go
  // through this pointer.
  g_world = this;
  auto set_hooks = Bind<FakeMfSetHooksFunc>(mf, FAKE_MF_SET_HOOKS_NAME);
  if (set_hooks)
    set_hooks(&kHooks);
  // Kept under a neutral pointer type. The destructor has to cast it back to FakeMfSetHooksFunc
  // before calling it, since calling through a different function type is undefined.
  set_hooks_ = reinterpret_cast<void (*)(const void*)>(set_hooks);
}

// Undoes the setup in an order that matters. The hooks go first, so that no new call is routed
// here; then the world's own session reference is dropped; g_world is cleared last, so that code
// run by that release can still reach this object.
ScriptedMf::~ScriptedMf() {
  if (set_hooks_)
    reinterpret_cast<FakeMfSetHooksFunc>(set_hooks_)(nullptr);
  if (session_)
    session_->Release();
  g_world = nullptr;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on logging.
std::vector<std::string> ScriptedMf::Log() {
  std::lock_guard<std::mutex> held(mutex_);
  return log_;
}

// Meant for use with LogSize: note the size, act, then read what was added. With five entries,
// LogFrom(3) returns the last two. A start at or past the end gives an empty result, and the check
// also keeps the iterator below within the log.
std::vector<std::string> ScriptedMf::LogFrom(size_t from) {
  std::lock_guard<std::mutex> held(mutex_);
  if (from >= log_.size())
    return {};
  return std::vector<std::string>(log_.begin() + from, log_.end());
}

size_t ScriptedMf::LogSize() {
  std::lock_guard<std::mutex> held(mutex_);
  return log_.size();
}

// Here n is the total number of entries since construction, not a number of new ones; to wait for
// one more, pass LogSize() + 1. It returns at once if the log is already that long, and false if
// 20 seconds pass first.
bool ScriptedMf::WaitForLogSize(size_t n) {
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, std::chrono::seconds(20),
                           [&] { return log_.size() >= n; });
}

// Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it.
// CreateSession and CreateRenderer close their locked blocks before they log. It wakes all
// waiters, because those waiting for entries and those waiting for a marker share one condition
// variable.
void ScriptedMf::Add(std::string entry) {
  std::lock_guard<std::mutex> held(mutex_);
  log_.push_back(std::move(entry));
  changed_.notify_all();
}

// Called from the session's EndGetEvent, on whatever thread takes the event. Only a higher number
// is stored, so marker_seen_ never goes back: after 3, a late 2 leaves it at 3.
void ScriptedMf::NoteMarker(uint64_t seq) {
  std::lock_guard<std::mutex> held(mutex_);
  if (seq > marker_seen_)
    marker_seen_ = seq;
  changed_.notify_all();
}

// Sends one event to the current session and returns true once it has been handled. It returns
// false if there is no session, if the event or its marker cannot be created or queued, or if 20
// seconds pass. A negative offset leaves the presentation time offset off the event; 0 is a real
// offset and is set. A null value sends an empty one.
bool ScriptedMf::Deliver(MediaEventType type,
                         HRESULT status,
                         int64_t offset,
                         const PROPVARIANT* value) {
  IMFMediaEventQueue* queue = nullptr;
  uint64_t seq = 0;
  {
    // The lock covers picking the queue, referencing it and drawing a number, so a CreateSession
    // on another thread cannot free the queue in between. It is dropped before anything is queued,
    // because the thread that takes the event needs the same mutex for Add and NoteMarker.
    std::lock_guard<std::mutex> held(mutex_);
    if (!session_)
      return false;
    queue = session_->queue();
    queue->AddRef();
    seq = ++marker_seq_;
  }
  PROPVARIANT empty;
  PropVariantInit(&empty);
  IMFMediaEvent* event = nullptr;
  HRESULT hr = create_media_event_(type, GUID_NULL, status,
                                   value ? value : &empty, &event);
  if (SUCCEEDED(hr) && offset >= 0)
    event->SetUINT64(MF_EVENT_PRESENTATION_TIME_OFFSET, offset);
  if (SUCCEEDED(hr))
    hr = queue->QueueEvent(event);
  // The queue holds its own reference to a queued event, so this one is released whether or not
  // queueing worked.
  if (event)
    event->Release();
  // The instance handles one event at a time, so once it takes the marker
  // that follows, the event before it has been handled.
  PROPVARIANT marker;
  // Carries the number as a plain integer, which owns no memory, so the marker needs no
  // PropVariantClear. EndGetEvent accepts just this type, VT_UI8, and the two places have to
  // agree.
  PropVariantInit(&marker);
  marker.vt = VT_UI8;
  marker.uhVal.QuadPart = seq;
  // Skipped if the event itself was not queued. Otherwise the marker would be taken and the call
  // would report an event that never arrived as handled.
  if (SUCCEEDED(hr))
    hr = queue->QueueEventParamVar(kMarkerEvent, GUID_NULL, S_OK, &marker);
  queue->Release();
  if (FAILED(hr))
    return false;
  // The marker may have been taken before the lock is held again. That is no problem, because
  // wait_for tests the condition before it sleeps, and marker_seen_ keeps the number.
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, std::chrono::seconds(20),
                           [&] { return marker_seen_ >= seq; });
}

// Makes the new session the one Deliver talks to. An earlier session lives on for as long as
// others hold it, but no longer receives events from Deliver. The number goes into the
// CreateSession, Close and Shutdown entries, so a test can follow each session.
HRESULT ScriptedMf::CreateSession(IMFMediaSession** out) {
  IMFMediaEventQueue* queue = nullptr;
  HRESULT hr = create_event_queue_(&queue);
  if (FAILED(hr))
    return hr;
  int index;
  {
    std::lock_guard<std::mutex> held(mutex_);
    index = ++sessions_;
  }
  auto* session = new ScriptedSession(index, queue);
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (session_)
      session_->Release();
    // The session now has two references: the one it was created with goes to the caller through
    // out, and this one belongs to session_. Without it the caller's last Release would leave
    // session_ dangling for Deliver and the destructor.
    session->AddRef();
    session_ = session;
  }
  Add("CreateSession#" + std::to_string(index));
  *out = session;
  return S_OK;
}

HRESULT ScriptedMf::CreateResolver(IMFSourceResolver** out) {
  *out = new ScriptedResolver;
  return S_OK;
}

// Describes each entry of streams by a stream descriptor with a single media type that holds only
// the major type. The first failure ends the loop, and the descriptors made so far are still
// released before the error is returned.
HRESULT ScriptedMf::CreatePresentation(IMFPresentationDescriptor** out) {
  std::vector<IMFStreamDescriptor*> descriptors;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < streams.size() && SUCCEEDED(hr); ++i) {
    IMFMediaType* type = nullptr;
    hr = create_media_type_(&type);
    if (SUCCEEDED(hr))
      hr = type->SetGUID(MF_MT_MAJOR_TYPE, streams[i].major);
    IMFStreamDescriptor* descriptor = nullptr;
    if (SUCCEEDED(hr)) {
      // Stream identifiers start at 1 while indexes start at 0: with two streams the identifiers
      // are 1 and 2 and the indexes 0 and 1. Code that mixes the two up thus picks the wrong
      // stream in a test instead of passing by luck.
      hr = create_stream_descriptor_(static_cast<DWORD>(i + 1), 1, &type,
                                     &descriptor);
    }
    if (SUCCEEDED(hr))
      descriptors.push_back(descriptor);
    // The stream descriptor holds its own reference to the type, so this one goes on success and
    // on failure alike. The same holds further down for the stream descriptors and the
    // presentation descriptor.
    if (type)
      type->Release();
  }
  if (SUCCEEDED(hr)) {
    hr = create_presentation_descriptor_(static_cast<DWORD>(descriptors.size()),
                                         descriptors.data(), out);
  }
  for (IMFStreamDescriptor* descriptor : descriptors)
    descriptor->Release();
  if (FAILED(hr))
    return hr;
  // Selection goes by index, not by identifier, so i is used without the added 1. Each stream is
  // set explicitly either way, so the result does not depend on the state a new descriptor starts
  // with.
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].selected)
      (*out)->SelectStream(static_cast<DWORD>(i));
    else
      (*out)->DeselectStream(static_cast<DWORD>(i));
  }
  (*out)->SetUINT64(MF_PD_DURATION, duration);
  return S_OK;
}

// The new store's single reference passes to the topology, which releases it when destroyed.
// CreateNode does the same. Neither is logged; a topology appears in the log only when it is set
// on a session.
HRESULT ScriptedMf::CreateTopology(IMFTopology** out) {
  IMFAttributes* store = nullptr;
  HRESULT hr = NewAttributes(&store);
  if (FAILED(hr))
    return hr;
  *out = new ScriptedTopology(store);
  return S_OK;
}

HRESULT ScriptedMf::CreateNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** out) {
  IMFAttributes* store = nullptr;
  HRESULT hr = NewAttributes(&store);
  if (FAILED(hr))
    return hr;
  *out = new ScriptedNode(type, store);
  return S_OK;
}

// Numbers the renderers so that their volume entries can be told apart. The creation is logged
// before the object exists, so its entry comes ahead of any volume entry with that number.
HRESULT ScriptedMf::CreateRenderer(IMFMediaSink** out) {
  int index;
  {
    std::lock_guard<std::mutex> held(mutex_);
    index = ++renderers_;
  }
  Add("CreateAudioRenderer#" + std::to_string(index));
  *out = new ScriptedRenderer(index);
  return S_OK;
}

// The 4 is only the initial capacity; a Media Foundation attribute store grows as needed.
HRESULT ScriptedMf::NewAttributes(IMFAttributes** out) {
  return create_attributes_(out, 4);
}

// Takes no lock, and the caller owns the collection. ScriptedTopology::Collect comes here through
// g_world before it locks its own node list.
HRESULT ScriptedMf::NewCollection(IMFCollection** out) {
  return create_collection_(out);
}

HRESULT ScriptedMf::NewEventQueue(IMFMediaEventQueue** out) {
  return create_event_queue_(out);
}

}  // namespace media_plugin
