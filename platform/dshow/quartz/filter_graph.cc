/*
 * Keeps a DirectShow graph's filter list, joins pins into working chains, moves the filters
 * together between stopped, paused and running, and gathers their events for the application.
 * Render and Connect try filters already in the graph, then entries of the table kRegistered.
 * State changes pass through PauseLocked, RunLocked and StopLocked, which visit filters in
 * SortedLocked order; seeking goes to the renderers. graph_lock_ guards filters and state,
 * events_lock_ the event queue, cancel_lock_ the StopWhenReady thread. Code that joins that thread
 * must do so before taking graph_lock_, because the thread takes that lock itself.
 */
#include "platform/dshow/quartz/filter_graph.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "platform/dshow/quartz/decoder_filters.h"
#include "platform/dshow/quartz/filter_base.h"
#include "platform/dshow/quartz/splitter.h"

namespace quartz {

namespace {

// Intelligent connect goes this many filters deep at most.
constexpr int kMaxDepth = 5;
// Run starts this far ahead of the clock, so every filter gets the command
// before stream time 0.
constexpr REFERENCE_TIME kStartLatency = 20 * 10000;

// The filters intelligent connect may add: what the system's filter mapper
// would list for the module.
struct RegisteredFilter {
  const CLSID* clsid;
  const wchar_t* name;
  DWORD merit;
  // ConnectVia skips entries with this flag because it needs a way through to another input pin.
  // RenderVia does try them, since a filter without outputs is where its search ends.
  bool renderer;
  // A cheap test on the offered type, made before the filter is created. A match does not settle
  // anything: the pins still have to agree in Connect.
  bool (*accepts)(const AM_MEDIA_TYPE& mt);
};

bool SplitterAccepts(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Stream;
}
bool VideoDecoderAccepts(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Video &&
         (mt.subtype == MEDIASUBTYPE_AVC1 || mt.subtype == MEDIASUBTYPE_H264 ||
          mt.subtype == MEDIASUBTYPE_VP80 || mt.subtype == MEDIASUBTYPE_VP90);
}
// Within audio this is the exact complement of AudioRendererAccepts, so an audio type matches
// either the decoder or the renderer but not both. A type added to one test has to be taken out of
// the other to keep that.
bool AudioDecoderAccepts(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Audio && mt.subtype != MEDIASUBTYPE_PCM &&
         mt.subtype != MEDIASUBTYPE_IEEE_FLOAT;
}
bool AudioRendererAccepts(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Audio &&
         (mt.subtype == MEDIASUBTYPE_PCM ||
          mt.subtype == MEDIASUBTYPE_IEEE_FLOAT);
}

// The one renderer listed takes uncompressed audio. Decoded video can therefore end only at a
// filter the application has put into the graph itself.
const RegisteredFilter kRegistered[] = {
    {&CLSID_DSoundRender, L"Default DirectSound Device", MERIT_PREFERRED, true,
     &AudioRendererAccepts},
    {&CLSID_QuartzSplitter, L"Media Splitter", MERIT_NORMAL, false,
     &SplitterAccepts},
    {&CLSID_QuartzVideoDecoder, L"Video Decoder", MERIT_NORMAL, false,
     &VideoDecoderAccepts},
    {&CLSID_QuartzAudioDecoder, L"Audio Decoder", MERIT_NORMAL, false,
     &AudioDecoderAccepts},
};

std::vector<const RegisteredFilter*> ByMerit() {
  std::vector<const RegisteredFilter*> list;
  for (const RegisteredFilter& r : kRegistered)
    list.push_back(&r);
  // The sort is stable, so entries of equal merit keep their table order. The renderer comes first
  // with MERIT_PREFERRED, followed by the splitter, the video decoder and the audio decoder.
  std::stable_sort(list.begin(), list.end(),
                   [](auto* a, auto* b) { return a->merit > b->merit; });
  return list;
}

// Collects the pins first, holding a reference to each, so callers can disconnect pins or change
// the graph while they loop. A failing enumerator gives an empty list, or the pins fetched up to
// that point.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e)
    return pins;
  e->Reset();
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (e->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1)
      break;
    pins.push_back(std::move(pin));
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  // A pin that fails QueryDirection counts as an input, since this default is left in place.
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

bool Connected(IPin* pin) {
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.GetAddressOf())) && peer;
}

std::vector<ComPtr<IPin>> FreePins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> out;
  for (auto& p : PinsOf(filter)) {
    if (DirectionOf(p.Get()) == dir && !Connected(p.Get()))
      out.push_back(p);
  }
  return out;
}

IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info = {};
  if (FAILED(pin->QueryPinInfo(&info)))
    return nullptr;
  IBaseFilter* f = info.pFilter;
  if (f)
    f->Release();  // the graph holds it; only the identity is wanted
  return f;
}

// Asks the pin for its preferred types, which the connect code matches against the accepts tests.
// An empty list means that no registered filter will be tried for the pin.
std::vector<MediaType> TypesOf(IPin* pin) {
  std::vector<MediaType> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.GetAddressOf())) || !e)
    return types;
  e->Reset();
  // The bound of 64 ends the loop even if a pin's enumerator never reports its end.
  for (int i = 0; i < 64; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt)
      break;
    types.emplace_back(*mt);
    // The enumerator hands over an allocated structure that the caller owns, so it has to be freed
    // on each pass, after its content has gone into the list.
    DeleteMediaType(mt);
  }
  return types;
}

// Enumerates the graph's filters, most recently added first.
class FilterEnumerator final : public com::RefCounted<IEnumFilters> {
 public:
  FilterEnumerator(FilterGraph* graph, size_t position = 0)
      : graph_(graph), position_(position) {
    Snapshot();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters)
      return com::QiHit(static_cast<IEnumFilters*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count,
                                 IBaseFilter** out,
                                 ULONG* fetched) override {
    if (!out)
      return E_POINTER;
    if (count > 1 && !fetched)
      return E_INVALIDARG;
    if (fetched)
      *fetched = 0;
    // Works on the list taken by Snapshot and refuses to go on once a filter was added or removed.
    // The caller then has to call Reset, which takes a new list and starts from the front.
    if (version_ != graph_->version())
      return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG i = 0;
    // Fewer filters than asked for is not an error: with one left and a count of 3, one is
    // returned, fetched is 1 and the result is S_FALSE.
    while (i < count && position_ < filters_.size())
      filters_[position_++].CopyTo(&out[i++]);
    if (fetched)
      *fetched = i;
    return i == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (version_ != graph_->version())
      return VFW_E_ENUM_OUT_OF_SYNC;
    if (count > filters_.size() - position_) {
      position_ = filters_.size();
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
  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** out) override {
    if (!out)
      return E_POINTER;
    *out = new FilterEnumerator(graph_.Get(), position_);
    return S_OK;
  }

 private:
  void Snapshot() {
    // The version is read before the list, and each call takes the lock on its own. If a filter is
    // added in between, the old version makes Next report out of sync. The other way round, an old
    // list could be paired with the new version and pass as current.
    version_ = graph_->version();
    filters_ = graph_->Filters();
  }
  ComPtr<FilterGraph> graph_;
  std::vector<ComPtr<IBaseFilter>> filters_;
  size_t position_;
  int version_ = 0;
};

}  // namespace

FilterGraph::FilterGraph() {
  // A manual-reset event, at first not signalled. It mirrors the queue: QueueEvent sets it, and
  // the code that empties the queue resets it, so an application can wait on the handle and then
  // call GetEvent until nothing is left.
  event_handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FilterGraph::~FilterGraph() {
  if (event_handle_)
    CloseHandle(event_handle_);
}

// Takes the graph apart in a fixed order: end the StopWhenReady thread, stop the filters, break
// the connections, take away the clock and graph pointers, and last drop the references. The graph
// pointer held by a filter is not counted, so it has to be cleared while the graph still exists.
void FilterGraph::LastReleased() {
  // Filters stopped here may still report to us from their streaming
  // threads until those are joined; we are whole until this returns.
  CancelStopWhenReady();
  std::vector<Entry> filters;
  {
    std::lock_guard<std::recursive_mutex> hold(graph_lock_);
    StopLocked();
    // Moving the list out lets the teardown below run without graph_lock_. A call back into the
    // graph during that time finds no filters. The clear that follows makes the moved-from vector
    // reliably empty.
    filters = std::move(filters_);
    filters_.clear();
    clock_.Reset();
  }
  // Connections and clocks hold references across filters: break them all.
  for (Entry& e : filters) {
    for (auto& pin : PinsOf(e.filter.Get()))
      pin->Disconnect();
  }
  for (Entry& e : filters) {
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters.clear();
}

// IUnknown is answered through one fixed base, because COM compares that pointer to tell whether
// two interfaces belong to one object. IDispatch could be reached through more than one base, and
// the answer here is the IMediaControl one.
HRESULT FilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph ||
      riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
    return com::QiHit(static_cast<IFilterGraph2*>(this), ppv);
  if (riid == IID_IMediaControl || riid == IID_IDispatch)
    return com::QiHit(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaSeeking)
    return com::QiHit(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
    return com::QiHit(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink)
    return com::QiHit(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaFilter || riid == IID_IPersist)
    return com::QiHit(static_cast<IMediaFilter*>(this), ppv);
  return com::QiMiss(ppv);
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::Filters() {
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  std::vector<ComPtr<IBaseFilter>> out;
  // Newest first, so the connect code tries recently added filters before older ones. The result
  // is a copy holding references, which lets callers add and remove filters while looping over it.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
    out.push_back(it->filter);
  return out;
}

int FilterGraph::version() {
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return version_;
}

// ---------------------------------------------------------------------------
// IFilterGraph
// ---------------------------------------------------------------------------

bool FilterGraph::ContainsLocked(IBaseFilter* filter) {
  for (const Entry& e : filters_) {
    if (e.filter.Get() == filter)
      return true;
  }
  return false;
}

bool FilterGraph::PinInGraphLocked(IPin* pin) {
  IBaseFilter* owner = OwnerOf(pin);
  return owner && ContainsLocked(owner);
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return AddFilterLocked(pFilter, pName);
}

// Gives the filter a name unique in the graph, then joins it. VFW_S_DUPLICATE_NAME is still a
// success: it says that a number was added to the name asked for.
HRESULT FilterGraph::AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
  if (ContainsLocked(filter))
    return E_INVALIDARG;
  std::wstring base = name ? name : L"";
  // Leaves room for the suffix of a space and four digits plus the terminator. With
  // MAX_FILTER_NAME at 128, a long name is cut to 122 characters, and 122 + 5 + 1 is again 128.
  if (base.size() >= MAX_FILTER_NAME)
    base.resize(MAX_FILTER_NAME - 6);
  std::wstring unique = base;
  HRESULT result = S_OK;
  auto taken = [&](const std::wstring& n) {
    for (const Entry& e : filters_) {
      if (e.name == n)
        return true;
    }
    return false;
  };
  // An empty name is numbered as well, so the first unnamed filter becomes " 0001" and the result
  // stays S_OK. A second filter called "Decoder" becomes "Decoder 0001".
  if (taken(unique) || unique.empty()) {
    for (int i = 1; i < 10000; ++i) {
      wchar_t suffix[8];
      swprintf(suffix, 8, L" %04d", i);
      unique = base + suffix;
      if (!taken(unique))
        break;
    }
    if (!base.empty())
      result = VFW_S_DUPLICATE_NAME;
    // Still taken here means that the numbers up to 9999 are used up. The filter has not been
    // joined yet, so there is nothing to undo.
    if (taken(unique))
      return VFW_E_DUPLICATE_NAME;
  }
  // The filter joins before it is listed, so one that refuses leaves the list and version_ as they
  // were.
  HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
  if (FAILED(hr))
    return hr;
  filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
  ++version_;
  // A filter that arrives after the clock was chosen would otherwise miss it, because
  // ChooseClockLocked returns early once a choice has been made.
  if (clock_)
    filter->SetSyncSource(clock_.Get());
  return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return RemoveFilterLocked(pFilter);
}

HRESULT FilterGraph::RemoveFilterLocked(IBaseFilter* filter) {
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) {
    return e.filter.Get() == filter;
  });
  if (it == filters_.end())
    return VFW_E_NOT_FOUND;
  if (state_ != State_Stopped)
    filter->Stop();
  // Both ends are disconnected, since a pin's Disconnect clears its own side only. The peer
  // reference is taken first, because the pin no longer knows its peer afterwards.
  for (auto& pin : PinsOf(filter)) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.GetAddressOf())) && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  // The list may hold the last reference to the filter, which is still used below, so one is kept
  // until the method returns.
  ComPtr<IBaseFilter> keep = it->filter;
  filters_.erase(it);
  ++version_;
  ComPtr<IReferenceClock> its_clock;
  if (clock_ &&
      SUCCEEDED(filter->QueryInterface(
          IID_IReferenceClock,
          reinterpret_cast<void**>(its_clock.GetAddressOf()))) &&
      its_clock.Get() == clock_.Get()) {
    // Its clock goes with it.
    clock_.Reset();
    // With the choice cleared, the next pause from stopped picks a new clock from the filters that
    // remain.
    clock_chosen_ = false;
    for (Entry& e : filters_)
      e.filter->SetSyncSource(nullptr);
  }
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum)
    return E_POINTER;
  *ppEnum = new FilterEnumerator(this);
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter)
    return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  for (const Entry& e : filters_) {
    if (e.name == pName)
      return e.filter.CopyTo(ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* ppinOut,
                                   IPin* ppinIn,
                                   const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  if (!PinInGraphLocked(ppinOut) || !PinInGraphLocked(ppinIn))
    return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT ||
      DirectionOf(ppinIn) != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT FilterGraph::Reconnect(IPin* ppin) {
  return ReconnectEx(ppin, nullptr);
}

// Breaks the connection and makes it again with the given type, or with the previous type if none
// is given. When a new type is refused, the old connection is tried again, and the caller still
// gets the error of the new type.
HRESULT FilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
  if (!ppin)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer;
  if (FAILED(ppin->ConnectedTo(peer.GetAddressOf())) || !peer)
    return VFW_E_NOT_CONNECTED;
  IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
  IPin* in = out == ppin ? peer.Get() : ppin;
  MediaType old;
  // The old type has to be read before the pins are disconnected, since it belongs to the
  // connection.
  out->ConnectionMediaType(old.get());
  ComPtr<IPin> keep_out(out), keep_in(in);
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, pmt ? pmt : old.get());
  if (FAILED(hr) && pmt)
    out->Connect(in, old.get());
  return hr;
}

HRESULT FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  return ppin->Disconnect();
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  clock_chosen_ = false;
  ChooseClockLocked();
  return S_OK;
}

// Picks a clock once and keeps it until SetDefaultSyncSource is called or the filter that provides
// it is removed. A choice made through SetSyncSource counts too, even a null one, so a graph told
// to run without a clock is left that way.
void FilterGraph::ChooseClockLocked() {
  if (clock_chosen_)
    return;
  // A connected filter that is a clock (the audio renderer), else the
  // system clock.
  ComPtr<IReferenceClock> chosen;
  for (auto it = filters_.rbegin(); it != filters_.rend() && !chosen; ++it) {
    ComPtr<IReferenceClock> c;
    if (FAILED(it->filter->QueryInterface(
            IID_IReferenceClock, reinterpret_cast<void**>(c.GetAddressOf()))) ||
        !c)
      continue;
    // A clock filter with no connected pin is passed over: an unused audio renderer gets no data,
    // so it should not time the others.
    bool connected = false;
    for (auto& pin : PinsOf(it->filter.Get()))
      connected = connected || Connected(pin.Get());
    if (connected)
      chosen = c;
  }
  if (!chosen)
    CreateInstance(CLSID_SystemClock, &chosen);
  clock_ = chosen;
  clock_chosen_ = true;
  for (Entry& e : filters_)
    e.filter->SetSyncSource(clock_.Get());
}

// ---------------------------------------------------------------------------
// Intelligent connect
// ---------------------------------------------------------------------------

void FilterGraph::UndoFilter(IBaseFilter* filter) {
  ComPtr<IBaseFilter> keep(filter);
  RemoveFilterLocked(filter);
}

HRESULT FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  if (!PinInGraphLocked(ppinOut) || !PinInGraphLocked(ppinIn))
    return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT ||
      DirectionOf(ppinIn) != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  if (Connected(ppinOut) || Connected(ppinIn))
    return VFW_E_ALREADY_CONNECTED;
  return ConnectVia(ppinOut, ppinIn, 0);
}

// Searches depth first for a chain from out to in. It tries a direct connection, then a way
// through a filter in the graph, then through a new one from the table. A failed branch is taken
// back before the next is tried, so a failure leaves no new filters or connections behind.
HRESULT FilterGraph::ConnectVia(IPin* out, IPin* in, int depth) {
  HRESULT direct = out->Connect(in, nullptr);
  if (SUCCEEDED(direct))
    return S_OK;
  // The check comes after the direct attempt. A call at depth 5 may still link directly, so up to
  // five filters can stand between the two pins that Connect was given.
  if (depth >= kMaxDepth)
    return VFW_E_CANNOT_CONNECT;
  IBaseFilter* from = OwnerOf(out);
  IBaseFilter* to = OwnerOf(in);
  // Filters already in the graph with a free input pin.
  for (const ComPtr<IBaseFilter>& f : Filters()) {
    if (f.Get() == from || f.Get() == to)
      continue;
    for (auto& pin : FreePins(f.Get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(pin.Get(), nullptr)))
        continue;
      for (auto& next : FreePins(f.Get(), PINDIR_OUTPUT)) {
        if (SUCCEEDED(ConnectVia(next.Get(), in, depth + 1)))
          return S_OK;
      }
      out->Disconnect();
      pin->Disconnect();
    }
  }
  // Registered filters by merit whose inputs take one of our types.
  HRESULT result = VFW_E_CANNOT_CONNECT;
  std::vector<MediaType> types = TypesOf(out);
  for (const RegisteredFilter* r : ByMerit()) {
    if (r->renderer)
      continue;  // a renderer leads nowhere
    bool wanted = false;
    for (const MediaType& t : types)
      wanted = wanted || r->accepts(*t.get());
    if (!wanted)
      continue;
    ComPtr<IBaseFilter> f;
    if (FAILED(CreateInstance(*r->clsid, &f)) || !f)
      continue;
    // The filter has to be in the graph before its pins are connected, so that it knows its graph
    // and so that UndoFilter can remove it through the normal path.
    if (FAILED(AddFilterLocked(f.Get(), r->name)))
      continue;
    bool linked = false;
    for (auto& pin : FreePins(f.Get(), PINDIR_INPUT)) {
      HRESULT hr = out->Connect(pin.Get(), nullptr);
      if (SUCCEEDED(hr)) {
        linked = true;
        break;
      }
      // A parser that knew the kind of data but not this stream says so.
      if (hr == VFW_E_UNSUPPORTED_STREAM || hr == VFW_E_INVALID_FILE_FORMAT)
        result = hr;
    }
    if (linked) {
      for (auto& next : FreePins(f.Get(), PINDIR_OUTPUT)) {
        if (SUCCEEDED(ConnectVia(next.Get(), in, depth + 1)))
          return S_OK;
      }
    }
    // Reached when the new filter would not link or led nowhere. Removing it also disconnects its
    // pins, which leaves out free for the next candidate.
    UndoFilter(f.Get());
  }
  return result;
}

HRESULT FilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  if (!PinInGraphLocked(ppinOut))
    return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT)
    return VFW_E_INVALID_DIRECTION;
  if (Connected(ppinOut))
    return VFW_E_ALREADY_CONNECTED;
  return RenderVia(ppinOut, 0, false);
}

HRESULT FilterGraph::RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) {
  if (!pPinOut)
    return E_POINTER;
  if (pvContext || (dwFlags & ~AM_RENDEREX_RENDERTOEXISTINGRENDERERS))
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  if (!PinInGraphLocked(pPinOut))
    return VFW_E_NOT_IN_GRAPH;
  if (Connected(pPinOut))
    return VFW_E_ALREADY_CONNECTED;
  return RenderVia(pPinOut, 0,
                   (dwFlags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0);
}

// Carries rendering on from a filter that has just been connected. One output rendered out of two
// gives VFW_S_PARTIAL_RENDER, which is a success, so RenderVia keeps the chain. No output rendered
// is a failure, and the caller then takes the filter out again.
HRESULT FilterGraph::RenderOutputs(IBaseFilter* filter,
                                   int depth,
                                   bool existing_only) {
  std::vector<ComPtr<IPin>> outs = FreePins(filter, PINDIR_OUTPUT);
  bool any_output = false;
  for (auto& p : PinsOf(filter))
    any_output = any_output || DirectionOf(p.Get()) == PINDIR_OUTPUT;
  if (!any_output)
    return S_OK;  // a renderer: the stream ends here
  int rendered = 0;
  for (auto& next : outs) {
    if (SUCCEEDED(RenderVia(next.Get(), depth + 1, existing_only)))
      ++rendered;
  }
  if (rendered == 0)
    return VFW_E_CANNOT_RENDER;
  return rendered == static_cast<int>(outs.size()) ? S_OK
                                                   : VFW_S_PARTIAL_RENDER;
}

// Finds a filter for the pin and has RenderOutputs follow that filter's own outputs, so the two
// call each other down to a filter without outputs. With depth running from 0 to 4, a chain holds
// at most five filters below the starting pin, and the last of them must be a renderer.
HRESULT FilterGraph::RenderVia(IPin* out, int depth, bool existing_only) {
  if (depth >= kMaxDepth)
    return VFW_E_CANNOT_RENDER;
  IBaseFilter* from = OwnerOf(out);
  for (const ComPtr<IBaseFilter>& f : Filters()) {
    if (f.Get() == from)
      continue;
    for (auto& pin : FreePins(f.Get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(pin.Get(), nullptr)))
        continue;
      HRESULT hr = RenderOutputs(f.Get(), depth, existing_only);
      if (SUCCEEDED(hr))
        return hr;
      out->Disconnect();
      pin->Disconnect();
    }
  }
  // From here on new filters would be created. A caller that wants existing renderers only gets
  // the failure instead, even where a decoder from the table would have closed the gap.
  if (existing_only)
    return VFW_E_CANNOT_RENDER;
  HRESULT result = VFW_E_CANNOT_RENDER;
  std::vector<MediaType> types = TypesOf(out);
  for (const RegisteredFilter* r : ByMerit()) {
    bool wanted = false;
    for (const MediaType& t : types)
      wanted = wanted || r->accepts(*t.get());
    if (!wanted)
      continue;
    ComPtr<IBaseFilter> f;
    if (FAILED(CreateInstance(*r->clsid, &f)) || !f)
      continue;
    if (FAILED(AddFilterLocked(f.Get(), r->name)))
      continue;
    bool linked = false;
    for (auto& pin : FreePins(f.Get(), PINDIR_INPUT)) {
      HRESULT hr = out->Connect(pin.Get(), nullptr);
      if (SUCCEEDED(hr)) {
        linked = true;
        break;
      }
      // Keeps the more telling error of a parser, so that RenderVia does not reduce it to
      // VFW_E_CANNOT_RENDER when nothing else works. If several filters report such an error, the
      // last one is returned.
      if (hr == VFW_E_UNSUPPORTED_STREAM || hr == VFW_E_INVALID_FILE_FORMAT)
        result = hr;
    }
    if (linked) {
      HRESULT hr = RenderOutputs(f.Get(), depth, existing_only);
      if (SUCCEEDED(hr))
        return hr;
    }
    UndoFilter(f.Get());
  }
  return result;
}

HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;  // no file source filter in this runtime
}
HRESULT FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** pp) {
  if (pp)
    *pp = nullptr;
  return E_NOTIMPL;
}
HRESULT FilterGraph::SetLogFile(DWORD_PTR) {
  return S_OK;
}
HRESULT FilterGraph::Abort() {
  return S_OK;
}
HRESULT FilterGraph::ShouldOperationContinue() {
  return S_OK;
}
HRESULT FilterGraph::AddSourceFilterForMoniker(IMoniker*,
                                               IBindCtx*,
                                               LPCWSTR,
                                               IBaseFilter** pp) {
  if (pp)
    *pp = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IDispatch
// ---------------------------------------------------------------------------

HRESULT FilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo)
    return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}
HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}
HRESULT FilterGraph::Invoke(DISPID,
                            REFIID,
                            LCID,
                            WORD,
                            DISPPARAMS*,
                            VARIANT*,
                            EXCEPINFO*,
                            UINT*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraph::SortedLocked() {
  // Depth-first along the connections downstream; a filter is placed after
  // everything downstream of it, so renderers come first.
  std::vector<ComPtr<IBaseFilter>> order;
  // A filter reached by two paths, such as a splitter feeding two decoders that meet again, is
  // placed once. The set also ends the recursion if the connections form a loop.
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!seen.insert(f).second)
      return;
    for (auto& pin : PinsOf(f)) {
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT)
        continue;
      ComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(peer.GetAddressOf())) && peer) {
        IBaseFilter* down = OwnerOf(peer.Get());
        if (down && ContainsLocked(down))
          visit(down);
      }
    }
    order.emplace_back(f);
  };
  // Starting from each filter in turn brings in unconnected ones too. A chain of splitter, decoder
  // and renderer comes out as renderer, decoder, splitter, so the receivers have changed state
  // before the filter that feeds them does.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it)
    visit(it->filter.Get());
  return order;
}

// A renderer here is a filter with no output pin and at least one connected input. One left
// unconnected does not count, because it gets no stream and so could not send the EC_COMPLETE that
// Notify would wait for.
std::vector<ComPtr<IBaseFilter>> FilterGraph::RenderersLocked() {
  std::vector<ComPtr<IBaseFilter>> out;
  for (const Entry& e : filters_) {
    bool has_output = false, connected_input = false;
    for (auto& pin : PinsOf(e.filter.Get())) {
      if (DirectionOf(pin.Get()) == PINDIR_OUTPUT)
        has_output = true;
      else if (Connected(pin.Get()))
        connected_input = true;
    }
    if (!has_output && connected_input)
      out.push_back(e.filter);
  }
  return out;
}

std::vector<ComPtr<IMediaSeeking>> FilterGraph::SeekersLocked() {
  std::vector<ComPtr<IMediaSeeking>> out;
  for (auto& f : RenderersLocked()) {
    ComPtr<IMediaSeeking> s;
    if (SUCCEEDED(f->QueryInterface(
            IID_IMediaSeeking, reinterpret_cast<void**>(s.GetAddressOf()))) &&
        s)
      out.push_back(s);
  }
  return out;
}

void FilterGraph::ResetCompletionLocked() {
  // Counted before events_lock_ is taken, as it calls into the filters. A filter that posts an
  // event from such a call would otherwise wait for a lock its own caller holds.
  const size_t count = RenderersLocked().size();
  std::lock_guard<std::mutex> hold(events_lock_);
  renderer_count_ = count;
  completed_.clear();
  complete_sent_ = false;
}

REFERENCE_TIME FilterGraph::ClockNowLocked() {
  REFERENCE_TIME t = 0;
  if (clock_ && SUCCEEDED(clock_->GetTime(&t)))
    return t;
  return MonotonicNow();
}

// Time since the start of the run, in 100 ns units, not scaled by the rate. Before the start time
// has come it is held at 0, and while paused it stays at the value noted by PauseLocked.
REFERENCE_TIME FilterGraph::StreamTimeLocked() {
  switch (state_) {
    case State_Running:
      return std::max<REFERENCE_TIME>(0, ClockNowLocked() - start_time_);
    case State_Paused:
      return paused_at_;
    default:
      return 0;
  }
}

REFERENCE_TIME FilterGraph::CurrentPositionLocked() {
  // Stream time times rate is the distance covered since position_base_. With a base of 10 s, a
  // stream time of 4 s and a rate of 2, the position is 18 s. GetDuration locks graph_lock_ a
  // second time, which is one reason why that mutex is recursive.
  REFERENCE_TIME pos =
      position_base_ + static_cast<REFERENCE_TIME>(StreamTimeLocked() * rate_);
  LONGLONG duration = 0;
  if (SUCCEEDED(GetDuration(&duration)) && duration > 0)
    pos = std::min<REFERENCE_TIME>(pos, duration);
  return pos;
}

// Moves to paused from whichever state the graph is in. S_FALSE means that some filter is still
// waiting for its first data; the graph counts as paused all the same, and GetState can be used to
// wait.
HRESULT FilterGraph::PauseLocked() {
  if (state_ == State_Stopped) {
    ChooseClockLocked();
    ResetCompletionLocked();
  } else if (state_ == State_Running) {
    // Noted before the filters are paused, while the graph still counts as running, so the time
    // they take to pause is not added to the stream time.
    paused_at_ = std::max<REFERENCE_TIME>(0, ClockNowLocked() - start_time_);
  }
  HRESULT result = S_OK;
  for (auto& f : SortedLocked()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // Leave nothing half started.
      for (auto& g : SortedLocked())
        g->Stop();
      state_ = State_Stopped;
      return hr;
    }
    if (hr == S_FALSE)
      result = S_FALSE;
  }
  state_ = State_Paused;
  ++state_generation_;
  return result;
}

HRESULT FilterGraph::RunLocked(REFERENCE_TIME start) {
  for (auto& f : SortedLocked()) {
    // Callers pause the filters first; RunLocked does not do so itself. If one filter fails, the
    // whole graph is stopped, so that it is not left half running.
    HRESULT hr = f->Run(start);
    if (FAILED(hr)) {
      for (auto& g : SortedLocked())
        g->Stop();
      state_ = State_Stopped;
      return hr;
    }
  }
  start_time_ = start;
  state_ = State_Running;
  ++state_generation_;
  return S_OK;
}

HRESULT FilterGraph::StopLocked() {
  if (state_ == State_Stopped)
    return S_OK;
  // Has to be read before the state changes, since StreamTimeLocked gives 0 for a stopped graph
  // and the progress of this run would be lost.
  const REFERENCE_TIME position = CurrentPositionLocked();
  HRESULT result = S_OK;
  for (auto& f : SortedLocked()) {
    HRESULT hr = f->Stop();
    // One failing filter does not end the loop: the others still have to stop. The last error is
    // what the caller gets.
    if (FAILED(hr))
      result = hr;
  }
  state_ = State_Stopped;
  ++state_generation_;
  // The next run goes on from where this one stopped.
  paused_at_ = 0;
  LONGLONG at = position;
  // The filters are told the position and position_base_ takes it over, as the stream time starts
  // again from 0. A graph stopped after 7 s therefore reports 7 s and goes on from there.
  for (auto& s : SeekersLocked())
    s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                    AM_SEEKING_NoPositioning);
  position_base_ = position;
  return result;
}

HRESULT FilterGraph::Run() {
  // Has to come before the lock: the thread being joined may itself be waiting for graph_lock_,
  // and neither would then get any further.
  CancelStopWhenReady();
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ == State_Running)
    return S_OK;
  HRESULT paused = S_OK;
  if (state_ == State_Stopped) {
    paused = PauseLocked();
    if (FAILED(paused))
      return paused;
  }
  // Sets the start so that stream time goes on from paused_at_ after the latency. Paused at
  // 50,000,000 (5 s) with the clock at 1,000,000,000, the start is 950,200,000. When the clock
  // reaches 1,000,200,000, 20 ms later, the stream time is 50,000,000 again.
  const REFERENCE_TIME start = ClockNowLocked() + kStartLatency - paused_at_;
  HRESULT hr = RunLocked(start);
  // S_FALSE: running, but some filter had not finished pausing.
  return FAILED(hr) ? hr : paused;
}

HRESULT FilterGraph::Pause() {
  CancelStopWhenReady();
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return PauseLocked();
}

HRESULT FilterGraph::Stop() {
  CancelStopWhenReady();
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return StopLocked();
}

HRESULT FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs)
    return E_POINTER;
  FILTER_STATE state;
  // A timeout of -1 turns into INFINITE in the cast, so the scripting interface can also wait
  // without limit.
  HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &state);
  *pfs = state;
  return hr;
}

// Reports the graph's state at the time of the call and then asks the filters whether they have
// reached it. An unfinished filter outweighs one that cannot cue, and a real error ends the loop
// at once.
HRESULT FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    std::lock_guard<std::recursive_mutex> hold(graph_lock_);
    *State = state_;
    if (state_ == State_Stopped)
      return S_OK;
    filters = SortedLocked();
  }
  // Without the graph's lock: a renderer may wait here for its first sample.
  using Clock = std::chrono::steady_clock;
  const bool forever = dwMilliSecsTimeout == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(
                                           forever ? 0 : dwMilliSecsTimeout);
  HRESULT result = S_OK;
  for (auto& f : filters) {
    DWORD left = INFINITE;
    if (!forever) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())
                    .count();
      // The filters share one deadline. With 100 ms allowed and 70 ms used by the first, the
      // second gets 30 ms. Once the time is up, the rest are still asked, with a timeout of 0.
      left = static_cast<DWORD>(std::max<int64_t>(0, ms));
    }
    FILTER_STATE fs;
    HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr))
      return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE)
      result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK)
      result = hr;
  }
  return result;
}

// Ends the thread of StopWhenReady, if there is one, and waits for it. Call it without graph_lock_
// held. The flag stays set until StopWhenReady starts a new thread.
void FilterGraph::CancelStopWhenReady() {
  std::thread t;
  {
    std::lock_guard<std::mutex> hold(cancel_lock_);
    cancel_stop_when_ready_ = true;
    cancel_changed_.notify_all();
    // The thread object is moved out under the lock but joined after it is released, because the
    // thread takes cancel_lock_ to read the flag.
    t = std::move(stop_when_ready_);
  }
  if (t.joinable())
    t.join();
}

// Pauses the graph so that renderers get their first data, then stops it. If everything is ready
// at once, the stop happens here. Otherwise S_FALSE is returned and a thread finishes the work.
HRESULT FilterGraph::StopWhenReady() {
  CancelStopWhenReady();
  int generation;
  {
    std::lock_guard<std::recursive_mutex> hold(graph_lock_);
    if (state_ == State_Stopped) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr))
        return hr;
    } else if (state_ == State_Running) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr))
        return hr;
    }
    // Remembers which state change the thread belongs to. Each completed pause, run or stop raises
    // the counter, so a different value later means the graph has moved on and must not be
    // stopped.
    generation = state_generation_;
  }
  FILTER_STATE fs;
  if (GetState(DWORD{0}, &fs) == S_OK) {
    std::lock_guard<std::recursive_mutex> hold(graph_lock_);
    return StopLocked();
  }
  // Stops once every renderer has its data, unless another state change
  // comes first.
  std::lock_guard<std::mutex> hold(cancel_lock_);
  cancel_stop_when_ready_ = false;
  stop_when_ready_ = std::thread([this, generation] {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(cancel_lock_);
        if (cancel_stop_when_ready_)
          return;
      }
      FILTER_STATE fs;
      // The short wait bounds how long CancelStopWhenReady can be held up, since the flag is read
      // again between two polls.
      HRESULT hr = GetState(DWORD{50}, &fs);
      std::unique_lock<std::mutex> hold(cancel_lock_);
      if (cancel_stop_when_ready_)
        return;
      if (hr != VFW_S_STATE_INTERMEDIATE) {
        // cancel_lock_ is released first, so this thread does not hold it while waiting for
        // graph_lock_.
        hold.unlock();
        std::lock_guard<std::recursive_mutex> graph_hold(graph_lock_);
        // Uses StopLocked rather than Stop, because Stop would join the thread it is running on.
        if (state_generation_ == generation)
          StopLocked();
        return;
      }
    }
  });
  return S_FALSE;
}

HRESULT FilterGraph::RenderFile(BSTR) {
  return E_NOTIMPL;
}
HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch** pp) {
  if (pp)
    *pp = nullptr;
  return E_NOTIMPL;
}
HRESULT FilterGraph::get_FilterCollection(IDispatch** pp) {
  if (pp)
    *pp = nullptr;
  return E_NOTIMPL;
}
HRESULT FilterGraph::get_RegFilterCollection(IDispatch** pp) {
  if (pp)
    *pp = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IMediaFilter
// ---------------------------------------------------------------------------

HRESULT FilterGraph::GetClassID(CLSID* pClassID) {
  if (!pClassID)
    return E_POINTER;
  *pClassID = CLSID_FilterGraph;
  return S_OK;
}

HRESULT FilterGraph::Run(REFERENCE_TIME tStart) {
  CancelStopWhenReady();
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr))
      return hr;
  }
  // The caller's start time is passed on as it is. Unlike the Run without arguments, neither
  // kStartLatency nor paused_at_ is worked in, so the caller has to allow for both.
  return RunLocked(tStart);
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  clock_ = pClock;
  clock_chosen_ = true;  // null: run without a clock, as fast as possible
  for (Entry& e : filters_)
    e.filter->SetSyncSource(pClock);
  return S_OK;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return clock_.CopyTo(pClock);
}

// ---------------------------------------------------------------------------
// IMediaSeeking: the renderers' answers; they pass it upstream.
// ---------------------------------------------------------------------------

HRESULT FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  auto seekers = SeekersLocked();
  // Starts with all bits set and keeps those shared by the renderers that answer, so the graph
  // claims nothing that one of them lacks. If none answers, the result is 0 with E_NOTIMPL.
  DWORD caps = ~DWORD{0};
  bool any = false;
  for (auto& s : seekers) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) {
      caps &= c;
      any = true;
    }
  }
  *pCapabilities = any ? caps : 0;
  return any ? S_OK : E_NOTIMPL;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities)
    return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr))
    return hr;
  // Narrows the request to what is available. Asking for bits 0x7 where 0x3 is available gives
  // back 0x3 and S_FALSE; if no asked bit is left, the result is E_FAIL.
  DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  if (*pCapabilities == asked)
    return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT FilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
HRESULT FilterGraph::GetTimeFormat(GUID* pFormat) {
  return QueryPreferredFormat(pFormat);
}
HRESULT FilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat);
}
HRESULT FilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  if (state_ != State_Stopped)
    return VFW_E_NOT_STOPPED;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  bool any = false;
  LONGLONG best = 0;
  for (auto& s : SeekersLocked()) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      // The graph lasts as long as its longest stream: with audio of 60 s and video of 61 s it
      // reports 61 s.
      best = any ? std::max(best, d) : d;
      any = true;
    }
  }
  if (!any)
    return E_NOTIMPL;
  *pDuration = best;
  return S_OK;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  for (auto& s : SeekersLocked()) {
    if (SUCCEEDED(s->GetStopPosition(pStop)))
      return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  *pCurrent = CurrentPositionLocked();
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* pTarget,
                                       const GUID* pTargetFormat,
                                       LONGLONG Source,
                                       const GUID* pSourceFormat) {
  if (!pTarget)
    return E_POINTER;
  // A null format stands for the current one, which here can only be media time. Source and target
  // are therefore in the same unit, and the value is copied unchanged.
  auto media = [](const GUID* g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
  if (!media(pTargetFormat) || !media(pSourceFormat))
    return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* pCurrent,
                                  DWORD dwCurrentFlags,
                                  LONGLONG* pStop,
                                  DWORD dwStopFlags) {
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  return SetPositionsLocked(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

HRESULT FilterGraph::SetPositionsLocked(LONGLONG* current,
                                        DWORD current_flags,
                                        LONGLONG* stop,
                                        DWORD stop_flags) {
  const DWORD cur_mode = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_mode = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((cur_mode && !current) || (stop_mode && !stop))
    return E_POINTER;
  auto seekers = SeekersLocked();
  if (seekers.empty())
    return E_NOTIMPL;
  // Relative moves are turned into an absolute target once, before the graph is paused, so the
  // renderers are sent to the same place. At 10 s, a relative move of -3 s becomes an absolute 7
  // s.
  LONGLONG target = 0;
  if (cur_mode == AM_SEEKING_AbsolutePositioning)
    target = *current;
  else if (cur_mode == AM_SEEKING_RelativePositioning)
    target = CurrentPositionLocked() + *current;
  else if (cur_mode == AM_SEEKING_IncrementalPositioning)
    return E_INVALIDARG;
  const FILTER_STATE before = state_;
  // A seek while running pauses the graph, flushes and seeks (in the
  // filters), and runs again from a new start time.
  if (cur_mode && before == State_Running)
    PauseLocked();
  HRESULT result = E_FAIL;
  for (auto& s : seekers) {
    // Each renderer gets fresh copies, because SetPositions may write through its pointers, and
    // one renderer's answer must not become the next one's request.
    LONGLONG c = target;
    LONGLONG e = stop ? *stop : 0;
    HRESULT hr = s->SetPositions(
        cur_mode ? &c : nullptr,
        cur_mode ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
        stop_mode ? &e : nullptr, stop_flags);
    // One renderer that accepts the seek is enough for S_OK. If they all refuse, the last error is
    // returned.
    if (SUCCEEDED(hr))
      result = S_OK;
    else if (FAILED(result))
      result = hr;
  }
  if (cur_mode) {
    LONGLONG duration = 0;
    if (target < 0)
      target = 0;
    if (SUCCEEDED(GetDuration(&duration)) && duration > 0 && target > duration)
      target = duration;
    // The target, held to the range from 0 to the duration, becomes the new base, and the stream
    // time restarts at 0. In a 60 s stream a target of 70 s is reported as 60 s.
    position_base_ = target;
    paused_at_ = 0;
    // After a seek the renderers play to the end again, so the earlier completions must not count
    // and EC_COMPLETE may be sent once more.
    ResetCompletionLocked();
    if (current && (current_flags & AM_SEEKING_ReturnTime))
      *current = target;
    if (before == State_Running)
      RunLocked(ClockNowLocked() + kStartLatency);
  }
  return result;
}

HRESULT FilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) {
    HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr))
      return hr;
  }
  if (pStop)
    return GetStopPosition(pStop);
  return S_OK;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest)
    *pEarliest = 0;
  if (pLatest) {
    HRESULT hr = GetDuration(pLatest);
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

HRESULT FilterGraph::SetRate(double dRate) {
  if (dRate <= 0.0)
    return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  auto seekers = SeekersLocked();
  if (seekers.empty())
    return E_NOTIMPL;
  const FILTER_STATE before = state_;
  // Has to be taken while rate_ still has the old value. With a base of 0 and a stream time of 10
  // s, changing the rate from 1 to 2 first would make the position jump from 10 s to 20 s.
  const LONGLONG position = CurrentPositionLocked();
  HRESULT result = E_FAIL;
  for (auto& s : seekers) {
    HRESULT hr = s->SetRate(dRate);
    if (SUCCEEDED(hr))
      result = S_OK;
    else if (FAILED(result))
      result = hr;
  }
  if (FAILED(result))
    return result;
  rate_ = dRate;
  if (before != State_Stopped) {
    // The new rate starts with a new segment at the current position.
    LONGLONG at = position;
    if (before == State_Paused)
      position_base_ = position;
    SetPositionsLocked(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                       AM_SEEKING_NoPositioning);
  } else {
    position_base_ = position;
  }
  return S_OK;
}

HRESULT FilterGraph::GetRate(double* pdRate) {
  if (!pdRate)
    return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(graph_lock_);
  *pdRate = rate_;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll)
    return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void FilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // events_lock_ held by the caller.
  if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY)
    return;
  events_.push_back({code, p1, p2});
  // The handle stays signalled while events wait. The condition variable serves GetEvent and
  // WaitForCompletion, which do not use the handle.
  if (event_handle_)
    SetEvent(event_handle_);
  events_changed_.notify_all();
}

// Called by filters, also from their streaming threads. It must not take graph_lock_: a state
// change holds that lock while it waits for such a thread to end, and the two would block each
// other.
HRESULT FilterGraph::Notify(LONG EventCode,
                            LONG_PTR EventParam1,
                            LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> hold(events_lock_);
  // Completions are kept in a set keyed by the second parameter, so a renderer that reports twice
  // counts once. A zero parameter takes the next number as its key. With two renderers, the first
  // report is held back and the second puts one EC_COMPLETE in the queue.
  if (EventCode == EC_COMPLETE && default_complete_) {
    // One EC_COMPLETE for the application, once every renderer has sent
    // its own.
    completed_.insert(EventParam2
                          ? EventParam2
                          : static_cast<LONG_PTR>(completed_.size() + 1));
    if (!complete_sent_ && completed_.size() >= renderer_count_) {
      complete_sent_ = true;
      QueueEvent(EC_COMPLETE, S_OK, 0);
    }
    return S_OK;
  }
  QueueEvent(EventCode, EventParam1, EventParam2);
  return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent)
    return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(event_handle_);
  return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* lEventCode,
                              LONG_PTR* lParam1,
                              LONG_PTR* lParam2,
                              LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2)
    return E_POINTER;
  std::unique_lock<std::mutex> hold(events_lock_);
  auto ready = [&] { return !events_.empty(); };
  // A negative timeout waits until an event arrives, and 0 just looks at the queue. If the time
  // runs out, the outputs are zeroed and E_ABORT is returned.
  if (msTimeout < 0)
    events_changed_.wait(hold, ready);
  else
    events_changed_.wait_for(hold, std::chrono::milliseconds(msTimeout), ready);
  if (events_.empty()) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  Event e = events_.front();
  events_.pop_front();
  if (events_.empty() && event_handle_)
    ResetEvent(event_handle_);
  *lEventCode = e.code;
  *lParam1 = e.param1;
  *lParam2 = e.param2;
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode)
    return E_POINTER;
  *pEvCode = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(graph_lock_);
    // The state is checked in a block of its own, so graph_lock_ is free during the wait.
    // Otherwise another thread could not stop or pause the graph until the stream had ended.
    if (state_ != State_Running)
      return VFW_E_WRONG_STATE;
  }
  std::unique_lock<std::mutex> hold(events_lock_);
  auto find = [&] {
    return std::find_if(events_.begin(), events_.end(), [](const Event& e) {
      return e.code == EC_COMPLETE || e.code == EC_ERRORABORT ||
             e.code == EC_USERABORT;
    });
  };
  auto ready = [&] { return find() != events_.end(); };
  if (msTimeout < 0)
    events_changed_.wait(hold, ready);
  else
    events_changed_.wait_for(hold, std::chrono::milliseconds(msTimeout), ready);
  auto it = find();
  if (it == events_.end())
    return E_ABORT;
  *pEvCode = it->code;
  // Takes just the final event out, from wherever it stands in the queue. Others before and after
  // it stay for GetEvent, and the handle is reset only when none are left.
  events_.erase(it);
  if (events_.empty() && event_handle_)
    ResetEvent(event_handle_);
  return S_OK;
}

HRESULT FilterGraph::CancelDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(events_lock_);
  // From now on Notify queues each renderer's EC_COMPLETE with its own parameters, instead of
  // folding them into one for the whole graph.
  default_complete_ = false;
  return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(events_lock_);
  default_complete_ = true;
  return S_OK;
}

HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  return S_OK;  // no event here carries memory
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) {
  return S_OK;  // there are no windows to post to; the handle still works
}

HRESULT FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(events_lock_);
  notify_flags_ = lNoNotifyFlags;
  if (lNoNotifyFlags & AM_MEDIAEVENT_NONOTIFY) {
    // Turning notification off also drops the events already waiting, and the handle has to be
    // reset with them, or a waiting application would wake for an empty queue.
    events_.clear();
    if (event_handle_)
      ResetEvent(event_handle_);
  }
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(events_lock_);
  *lplNoNotifyFlags = notify_flags_;
  return S_OK;
}

}  // namespace quartz
