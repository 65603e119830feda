#include "platform/mf/mf/media_session.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/base/logging.h"
#include "platform/mf/mf/media_type_util.h"
#include "platform/mf/mf/scoped_prop_variant.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

bool SameObject(IUnknown* a, IUnknown* b) {
  ComPtr<IUnknown> ua, ub;
  if (a)
    a->QueryInterface(IID_PPV_ARGS(ua.ReleaseAndGetAddressOf()));
  if (b)
    b->QueryInterface(IID_PPV_ARGS(ub.ReleaseAndGetAddressOf()));
  return ua.Get() == ub.Get();
}

// What a source-stream node names.
struct SourceStream {
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFPresentationDescriptor> descriptor;
  ComPtr<IMFStreamDescriptor> stream_descriptor;
};

constexpr DWORD kNoStream = 0xFFFFFFFF;

// Logs the step at which a topology could not be resolved (for stream |id|
// unless kNoStream); answers |hr|.
HRESULT ResolveFailed(const char* step, HRESULT hr, DWORD id = kNoStream) {
  char stream[24] = "";
  if (id != kNoStream)
    snprintf(stream, sizeof(stream), "stream %u: ", static_cast<unsigned>(id));
  NPM_LOG_ERROR(
      "media session: resolving the topology: %s%s failed (hr=0x%08x)", stream,
      step, static_cast<unsigned>(hr));
  return hr;
}

// The source, presentation and stream a source-stream node names; the
// topology must give all three.
HRESULT ReadSourceNode(IMFTopologyNode* node, SourceStream* out) {
  if (FAILED(node->GetUnknown(
          MF_TOPONODE_SOURCE,
          IID_PPV_ARGS(out->source.ReleaseAndGetAddressOf()))) ||
      !out->source)
    return ResolveFailed("reading a source node's media source",
                         MF_E_TOPO_MISSING_SOURCE);
  if (FAILED(node->GetUnknown(
          MF_TOPONODE_PRESENTATION_DESCRIPTOR,
          IID_PPV_ARGS(out->descriptor.ReleaseAndGetAddressOf()))) ||
      !out->descriptor)
    return ResolveFailed("reading a source node's presentation descriptor",
                         MF_E_TOPO_MISSING_PRESENTATION_DESCRIPTOR);
  if (FAILED(node->GetUnknown(
          MF_TOPONODE_STREAM_DESCRIPTOR,
          IID_PPV_ARGS(out->stream_descriptor.ReleaseAndGetAddressOf()))) ||
      !out->stream_descriptor)
    return ResolveFailed("reading a source node's stream descriptor",
                         MF_E_TOPO_MISSING_STREAM_DESCRIPTOR);
  return S_OK;
}

// The stream sink the source node's first output is connected to; S_FALSE
// when it has none.
HRESULT FindStreamSink(IMFTopologyNode* node,
                       DWORD id,
                       ComPtr<IMFStreamSink>* sink) {
  ComPtr<IMFTopologyNode> output;
  DWORD input = 0;
  if (FAILED(node->GetOutput(0, output.ReleaseAndGetAddressOf(), &input))) {
    NPM_LOG(kDebug, "media session: stream %u is not connected; not played",
            static_cast<unsigned>(id));
    return S_FALSE;
  }
  MF_TOPOLOGY_TYPE type;
  if (FAILED(output->GetNodeType(&type)) || type != MF_TOPOLOGY_OUTPUT_NODE) {
    // Transforms and tees are not supported.
    return ResolveFailed("connecting to a node other than an output node",
                         MF_E_TOPO_UNSUPPORTED, id);
  }
  ComPtr<IUnknown> object;
  if (FAILED(output->GetObject(object.ReleaseAndGetAddressOf())) || !object)
    return ResolveFailed("reading the output node's object",
                         MF_E_TOPO_CANNOT_CONNECT, id);
  object.As(sink);
  if (!*sink)
    return ResolveFailed("finding a stream sink in the output node",
                         MF_E_TOPO_SINK_ACTIVATES_UNSUPPORTED, id);
  return S_OK;
}

HRESULT CreateDecoder(IMFStreamDescriptor* sd,
                      DWORD id,
                      std::unique_ptr<SampleDecoder>* out) {
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  codec::StreamInfo stream;
  if (FAILED(sd->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf())) ||
      FAILED(handler->GetCurrentMediaType(type.ReleaseAndGetAddressOf())) ||
      !GetCodecStream(type.Get(), &stream))
    return ResolveFailed("reading the codec from the stream's media type",
                         MF_E_TOPO_CODEC_NOT_FOUND, id);
  // The platform has decoders for a fixed set of codecs only; FFmpeg's
  // being able to decode more must not make the stand-in more forgiving.
  GUID subtype = GUID_NULL;
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype == GUID_NULL)
    return ResolveFailed("finding a decoder for the stream's codec",
                         MF_E_TOPO_CODEC_NOT_FOUND, id);
  std::string error;
  *out = SampleDecoder::Create(stream, &error);
  if (!*out) {
    const std::string step = "creating the decoder (" + error + ")";
    return ResolveFailed(step.c_str(), MF_E_TOPO_CODEC_NOT_FOUND, id);
  }
  return S_OK;
}

// Gives the stream sink the decoder's output type: NV12 video or float
// audio, for a sink of the same major type.
HRESULT SetSinkMediaType(IMFStreamSink* sink,
                         const SampleDecoder& decoder,
                         DWORD id) {
  ComPtr<IMFMediaTypeHandler> handler;
  HRESULT hr = sink->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return ResolveFailed("getting the stream sink's type handler", hr, id);
  GUID major = GUID_NULL;
  hr = handler->GetMajorType(&major);
  if (FAILED(hr))
    return ResolveFailed("reading the stream sink's major type", hr, id);
  ComPtr<IMFMediaType> type;
  if (decoder.is_video()) {
    if (major != MFMediaType_Video)
      return ResolveFailed("connecting video to a sink that is not video",
                           MF_E_TOPO_CANNOT_CONNECT, id);
    hr = CreateNv12MediaType(decoder.layout(), decoder.frame_rate_num(),
                             decoder.frame_rate_den(),
                             type.ReleaseAndGetAddressOf());
  } else {
    if (major != MFMediaType_Audio)
      return ResolveFailed("connecting audio to a sink that is not audio",
                           MF_E_TOPO_CANNOT_CONNECT, id);
    hr = CreateFloatAudioMediaType(decoder.sample_rate(), decoder.channels(),
                                   type.ReleaseAndGetAddressOf());
  }
  if (FAILED(hr))
    return ResolveFailed("making the decoder's output type", hr, id);
  hr = handler->IsMediaTypeSupported(type.Get(), nullptr);
  if (FAILED(hr))
    return ResolveFailed("the stream sink accepting the output type", hr, id);
  hr = handler->SetCurrentMediaType(type.Get());
  if (FAILED(hr))
    return ResolveFailed("setting the stream sink's media type", hr, id);
  return S_OK;
}

}  // namespace

HRESULT MediaSession::Create(IMFAttributes* configuration,
                             IMFMediaSession** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  auto session = com::Adopt<MediaSession>(new MediaSession());
  HRESULT hr = session->Initialize();
  if (FAILED(hr)) {
    session->Shutdown();
    return hr;
  }
  *out = static_cast<IMFMediaSession*>(session.Detach());
  return S_OK;
}

MediaSession::MediaSession() = default;

MediaSession::~MediaSession() {
  bool shut_down;
  {
    base::AutoLock lock(session_lock_);
    shut_down = shut_down_;
  }
  if (!shut_down)
    Shutdown();
}

HRESULT MediaSession::Initialize() {
  HRESULT hr = MFCreateEventQueue(queue_.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  hr = MFCreatePresentationClock(clock_.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  ComPtr<IMFPresentationTimeSource> time_source;
  hr = MFCreateSystemTimeSource(time_source.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  hr = clock_->SetTimeSource(time_source.Get());
  if (FAILED(hr))
    return hr;
  clock_.As(&clock_rate_);
  if (!clock_rate_)
    return E_NOINTERFACE;
  if (!thread_.Start())
    return E_FAIL;
  return S_OK;
}

// --- IUnknown, events -------------------------------------------------------

HRESULT MediaSession::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator ||
      riid == IID_IMFMediaSession)
    return com::QiHit(static_cast<IMFMediaSession*>(this), ppv);
  if (riid == IID_IMFGetService)
    return com::QiHit(static_cast<IMFGetService*>(this), ppv);
  if (riid == IID_IMFRateControl)
    return com::QiHit(static_cast<IMFRateControl*>(this), ppv);
  if (riid == IID_IMFRateSupport)
    return com::QiHit(static_cast<IMFRateSupport*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT MediaSession::GetEvent(DWORD flags, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(session_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    queue = queue_;
  }
  return queue->GetEvent(flags, event);  // may block
}

HRESULT MediaSession::BeginGetEvent(IMFAsyncCallback* callback,
                                    IUnknown* state) {
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->BeginGetEvent(callback, state);
}

HRESULT MediaSession::EndGetEvent(IMFAsyncResult* result,
                                  IMFMediaEvent** event) {
  base::AutoLock lock(session_lock_);
  if (shut_down_) {
    if (event)
      *event = nullptr;
    return MF_E_SHUTDOWN;
  }
  return queue_->EndGetEvent(result, event);
}

HRESULT MediaSession::QueueEvent(MediaEventType type,
                                 REFGUID extended_type,
                                 HRESULT status,
                                 const PROPVARIANT* value) {
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->QueueEventParamVar(type, extended_type, status, value);
}

HRESULT MediaSession::QueueSessionEvent(MediaEventType type,
                                        HRESULT status,
                                        const PROPVARIANT* value) {
  return QueueEvent(type, GUID_NULL, status, value);
}

HRESULT MediaSession::QueueTopologyEvent(MediaEventType type,
                                         HRESULT status,
                                         IMFTopology* topology) {
  PROPVARIANT value;
  PropVariantInit(&value);
  if (topology) {
    value.vt = VT_UNKNOWN;
    value.punkVal = topology;  // borrowed: MFCreateMediaEvent copies it
  }
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = MFCreateMediaEvent(type, GUID_NULL, status, &value,
                                  event.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  if (type == MESessionTopologyStatus)
    event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY);
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->QueueEvent(event.Get());
}

// --- Commands ----------------------------------------------------------------

HRESULT MediaSession::PostCommand(std::function<void()> command,
                                  const char* label) {
  {
    base::AutoLock lock(session_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (closed_)
      return MF_E_INVALIDREQUEST;
  }
  base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
  if (!runner || !runner->PostTask(FROM_HERE_WITH_LABEL(label),
                                   [this, command = std::move(command)] {
                                     RunOrDefer(command);
                                   }))
    return MF_E_SHUTDOWN;
  return S_OK;
}

void MediaSession::RunOrDefer(std::function<void()> command) {
  if (in_transition_) {
    deferred_.push_back(std::move(command));
    return;
  }
  command();
}

void MediaSession::CompleteTransition() {
  in_transition_ = false;
  while (!in_transition_ && !deferred_.empty()) {
    std::function<void()> command = std::move(deferred_.front());
    deferred_.pop_front();
    command();
  }
}

HRESULT MediaSession::SetTopology(DWORD flags, IMFTopology* topology) {
  if (!topology && !(flags & MFSESSION_SETTOPOLOGY_CLEAR_CURRENT))
    return E_INVALIDARG;
  // Resolution is asynchronous: the outcome comes as MESessionTopologySet
  // (and MESessionTopologyStatus once the topology is ready).
  ComPtr<IMFTopology> held(topology);
  return PostCommand([this, flags, held] { DoSetTopology(flags, held); },
                     "mf::MediaSession::SetTopology");
}

HRESULT MediaSession::ClearTopologies() {
  return PostCommand(
      [this] {
        queued_topologies_.clear();
        waiting_topologies_.clear();
        QueueSessionEvent(MESessionTopologiesCleared, S_OK);
      },
      "mf::MediaSession::ClearTopologies");
}

HRESULT MediaSession::Start(const GUID* time_format,
                            const PROPVARIANT* start_position) {
  if (time_format && *time_format != GUID_NULL)
    return MF_E_UNSUPPORTED_TIME_FORMAT;
  bool has_position = false;
  int64_t position = 0;
  if (start_position && start_position->vt == VT_I8) {
    has_position = true;
    position = start_position->hVal.QuadPart;
    if (position < 0)
      return MF_E_INVALID_POSITION;
  } else if (start_position && start_position->vt != VT_EMPTY) {
    return MF_E_UNSUPPORTED_TIME_FORMAT;
  }
  return PostCommand(
      [this, has_position, position] { DoStart(has_position, position); },
      "mf::MediaSession::Start");
}

HRESULT MediaSession::Pause() {
  return PostCommand([this] { DoPause(); }, "mf::MediaSession::Pause");
}

HRESULT MediaSession::Stop() {
  return PostCommand([this] { DoStop(); }, "mf::MediaSession::Stop");
}

HRESULT MediaSession::Close() {
  {
    base::AutoLock lock(session_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (closed_)
      return MF_E_INVALIDREQUEST;
    closed_ = true;
  }
  // Close does not wait behind a start in progress: it cancels it.
  base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
  if (!runner ||
      !runner->PostTask(FROM_HERE_WITH_LABEL("mf::MediaSession::Close"),
                        [this] { DoClose(); }))
    return MF_E_SHUTDOWN;
  return S_OK;
}

HRESULT MediaSession::Shutdown() {
  std::vector<ComPtr<IMFMediaSink>> sinks;
  {
    base::AutoLock lock(session_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    shut_down_ = true;
    sinks.swap(media_sinks_);
    current_topology_.Reset();
  }
  // The running command finishes; the rest are dropped. From here on the
  // session thread's state belongs to this caller.
  thread_.Stop();
  deferred_.clear();
  in_transition_ = false;
  awaiting_source_ = false;
  sink_wait_.reset();
  if (presentation_) {
    for (auto& branch : presentation_->branches)
      branch->Quiesce();
    TearDown(std::move(presentation_));
  }
  if (clock_)
    clock_->Stop();
  for (auto& sink : sinks) {
    // Off the clock first: sinks hold the clock and the clock holds them.
    sink->SetPresentationClock(nullptr);
    sink->Shutdown();
  }
  if (queue_)
    queue_->Shutdown();
  return S_OK;
}

HRESULT MediaSession::GetClock(IMFClock** clock) {
  if (!clock)
    return E_POINTER;
  *clock = nullptr;
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return clock_->QueryInterface(IID_IMFClock, reinterpret_cast<void**>(clock));
}

HRESULT MediaSession::GetSessionCapabilities(DWORD* caps) {
  if (!caps)
    return E_POINTER;
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  *caps = MFSESSIONCAP_START | MFSESSIONCAP_SEEK | MFSESSIONCAP_PAUSE |
          MFSESSIONCAP_RATE_FORWARD;
  return S_OK;
}

HRESULT MediaSession::GetFullTopology(DWORD flags,
                                      TOPOID id,
                                      IMFTopology** topology) {
  if (!topology)
    return E_POINTER;
  *topology = nullptr;
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!current_topology_)
    return MF_E_NOT_FOUND;
  // The decoders are the session's own, so the full topology is the one
  // that was set.
  return current_topology_.CopyTo(topology);
}

// --- Session thread ----------------------------------------------------------

void MediaSession::DoSetTopology(DWORD flags, ComPtr<IMFTopology> topology) {
  const bool immediate = (flags & MFSESSION_SETTOPOLOGY_IMMEDIATE) != 0;
  if ((flags & MFSESSION_SETTOPOLOGY_CLEAR_CURRENT) &&
      (!topology ||
       (presentation_ &&
        SameObject(topology.Get(), presentation_->topology.Get())))) {
    // Queued topologies stay; the next one follows the cleared one.
    const bool was_running = state_ == State::kStarted;
    ClearCurrent();
    if (!queued_topologies_.empty()) {
      ComPtr<IMFTopology> next = std::move(queued_topologies_.front());
      queued_topologies_.pop_front();
      if (LoadTopology(next) && was_running)
        DoStart(true, 0);
    }
    return;
  }
  if (!topology)
    return;  // nothing current to clear
  if (!presentation_) {
    if (immediate)
      queued_topologies_.clear();
    LoadTopology(topology);
    return;
  }
  if (state_ == State::kStarted) {
    if (!immediate) {
      queued_topologies_.push_back(topology);
      return;
    }
    // The current presentation ends at once and the new one starts from its
    // beginning.
    queued_topologies_.clear();
    waiting_topologies_.clear();
    if (LoadTopology(topology))
      DoStart(true, 0);
    return;
  }
  // Paused or stopped: the topology takes effect on the next Start.
  if (immediate)
    waiting_topologies_.clear();
  waiting_topologies_.push_back({topology, immediate});
}

bool MediaSession::LoadTopology(ComPtr<IMFTopology> topology) {
  if (presentation_ &&
      SameObject(topology.Get(), presentation_->topology.Get())) {
    // The current topology again re-reads its stop points (re-arming a
    // presentation that ended at one); the playback state is kept.
    ReadStopPoints(presentation_.get());
    QueueTopologyEvent(MESessionTopologySet, S_OK, topology.Get());
    QueueTopologyEvent(MESessionTopologyStatus, S_OK, topology.Get());
    return true;
  }
  if (presentation_) {
    if (state_ != State::kStopped)
      StopPresentation();
    TearDown(std::move(presentation_));
    base::AutoLock lock(session_lock_);
    current_topology_.Reset();
  }
  SetState(State::kStopped);
  std::unique_ptr<Presentation> presentation;
  HRESULT hr = Resolve(topology.Get(), &presentation);
  if (FAILED(hr)) {
    QueueTopologyEvent(MESessionTopologySet, hr, topology.Get());
    return false;
  }
  presentation_ = std::move(presentation);
  {
    base::AutoLock lock(session_lock_);
    current_topology_ = topology;
  }
  QueueTopologyEvent(MESessionTopologySet, S_OK, topology.Get());
  QueueTopologyEvent(MESessionTopologyStatus, S_OK, topology.Get());
  return true;
}

void MediaSession::ClearCurrent() {
  if (presentation_) {
    if (state_ != State::kStopped)
      StopPresentation();
    TearDown(std::move(presentation_));
  }
  SetState(State::kStopped);
  {
    base::AutoLock lock(session_lock_);
    current_topology_.Reset();
  }
  QueueSessionEvent(MESessionTopologiesCleared, S_OK);
}

void MediaSession::ApplyWaitingTopologies() {
  std::vector<WaitingTopology> waiting;
  waiting.swap(waiting_topologies_);
  for (WaitingTopology& w : waiting) {
    if (w.immediate) {
      queued_topologies_.clear();
      LoadTopology(w.topology);
    } else {
      queued_topologies_.push_back(w.topology);
    }
  }
}

HRESULT MediaSession::Resolve(IMFTopology* topology,
                              std::unique_ptr<Presentation>* out) {
  auto p = std::make_unique<Presentation>();
  p->topology = topology;
  std::vector<ComPtr<IMFMediaSink>> media_sinks;
  HRESULT hr = ResolveBranches(topology, p.get(), &media_sinks);
  if (SUCCEEDED(hr)) {
    SelectConnectedStreams(p.get());
    hr = SetSinkClocks(media_sinks);
  }
  if (SUCCEEDED(hr)) {
    ReadStopPoints(p.get());
    hr = StartBranches(p.get());
  }
  if (SUCCEEDED(hr))
    hr = ListenToSource(p.get());
  if (FAILED(hr)) {
    TearDown(std::move(p));
    return hr;
  }
  *out = std::move(p);
  return S_OK;
}

HRESULT MediaSession::ResolveBranches(
    IMFTopology* topology,
    Presentation* p,
    std::vector<ComPtr<IMFMediaSink>>* media_sinks) {
  WORD count = 0;
  HRESULT hr = topology->GetNodeCount(&count);
  if (FAILED(hr))
    return ResolveFailed("counting the nodes", hr);
  for (WORD i = 0; i < count; ++i) {
    ComPtr<IMFTopologyNode> node;
    MF_TOPOLOGY_TYPE type;
    if (FAILED(topology->GetNode(i, node.ReleaseAndGetAddressOf())) ||
        FAILED(node->GetNodeType(&type)) ||
        type != MF_TOPOLOGY_SOURCESTREAM_NODE)
      continue;
    hr = ResolveBranch(node.Get(), p, media_sinks);
    if (FAILED(hr))
      return hr;
  }
  if (p->branches.empty()) {
    return ResolveFailed(
        "connecting any source stream to a stream sink",
        p->source ? MF_E_TOPO_UNSUPPORTED : MF_E_TOPO_MISSING_SOURCE);
  }
  return S_OK;
}

HRESULT MediaSession::ResolveBranch(
    IMFTopologyNode* node,
    Presentation* p,
    std::vector<ComPtr<IMFMediaSink>>* media_sinks) {
  SourceStream stream;
  HRESULT hr = ReadSourceNode(node, &stream);
  if (FAILED(hr))
    return hr;
  if (p->source && !SameObject(p->source.Get(), stream.source.Get()))
    return ResolveFailed("taking a second media source", MF_E_TOPO_UNSUPPORTED);
  if (!p->source) {
    p->source = stream.source;
    hr = stream.descriptor->Clone(p->descriptor.ReleaseAndGetAddressOf());
    if (FAILED(hr))
      return ResolveFailed("copying the presentation descriptor", hr);
  }
  DWORD id = 0;
  stream.stream_descriptor->GetStreamIdentifier(&id);
  ComPtr<IMFStreamSink> sink;
  hr = FindStreamSink(node, id, &sink);
  if (hr != S_OK)
    return hr;  // a failure, or S_FALSE: not connected, not played
  std::unique_ptr<SampleDecoder> decoder;
  hr = CreateDecoder(stream.stream_descriptor.Get(), id, &decoder);
  if (FAILED(hr))
    return hr;
  hr = SetSinkMediaType(sink.Get(), *decoder, id);
  if (FAILED(hr))
    return hr;
  ComPtr<IMFMediaSink> media_sink;
  hr = sink->GetMediaSink(media_sink.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !media_sink) {
    return ResolveFailed("getting the stream sink's media sink",
                         FAILED(hr) ? hr : E_POINTER, id);
  }
  ComPtr<IMFMediaSinkPreroll> preroller =
      AddMediaSink(media_sink.Get(), p, media_sinks);
  p->branches.push_back(std::make_unique<SessionBranch>(this, id, sink.Get(),
                                                        std::move(decoder)));
  p->branches.back()->set_prerolls(preroller != nullptr);
  p->source_nodes.push_back(node);
  return S_OK;
}

ComPtr<IMFMediaSinkPreroll> MediaSession::AddMediaSink(
    IMFMediaSink* media_sink,
    Presentation* p,
    std::vector<ComPtr<IMFMediaSink>>* media_sinks) {
  bool known = false;
  for (auto& ms : *media_sinks)
    known = known || SameObject(ms.Get(), media_sink);
  DWORD characteristics = 0;
  ComPtr<IMFMediaSinkPreroll> preroller;
  if (SUCCEEDED(media_sink->GetCharacteristics(&characteristics)) &&
      (characteristics & MEDIASINK_CAN_PREROLL))
    media_sink->QueryInterface(
        IID_PPV_ARGS(preroller.ReleaseAndGetAddressOf()));
  if (known)
    return preroller;
  media_sinks->push_back(media_sink);
  if (preroller)
    p->prerollers.push_back(preroller);
  // Shut down with the session, whether or not this topology plays.
  base::AutoLock lock(session_lock_);
  bool held = false;
  for (auto& ms : media_sinks_)
    held = held || SameObject(ms.Get(), media_sink);
  if (!held)
    media_sinks_.push_back(media_sink);
  return preroller;
}

void MediaSession::SelectConnectedStreams(Presentation* p) {
  // The source delivers exactly the streams that have a branch.
  DWORD streams = 0;
  p->descriptor->GetStreamDescriptorCount(&streams);
  for (DWORD i = 0; i < streams; ++i) {
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    DWORD id = 0;
    if (FAILED(p->descriptor->GetStreamDescriptorByIndex(
            i, &selected, sd.ReleaseAndGetAddressOf())) ||
        FAILED(sd->GetStreamIdentifier(&id)))
      continue;
    bool connected = false;
    for (auto& branch : p->branches)
      connected = connected || branch->stream_id() == id;
    if (connected)
      p->descriptor->SelectStream(i);
    else
      p->descriptor->DeselectStream(i);
  }
}

HRESULT MediaSession::SetSinkClocks(
    const std::vector<ComPtr<IMFMediaSink>>& media_sinks) {
  for (auto& media_sink : media_sinks) {
    HRESULT hr = media_sink->SetPresentationClock(clock_.Get());
    if (FAILED(hr))
      return ResolveFailed("giving a media sink the presentation clock", hr);
  }
  return S_OK;
}

HRESULT MediaSession::StartBranches(Presentation* p) {
  for (auto& branch : p->branches) {
    if (!branch->Start())
      return ResolveFailed("starting its thread", E_FAIL, branch->stream_id());
  }
  return S_OK;
}

HRESULT MediaSession::ListenToSource(Presentation* p) {
  Presentation* raw = p;
  p->source_listener = EventListener::Start(
      p->source.Get(),
      [this, raw](IMFMediaEvent* event, MediaEventType type, HRESULT status) {
        // Runs on a work-queue thread; |raw| outlives the listener.
        if (type == MENewStream || type == MEUpdatedStream) {
          ScopedPropVariant value;
          ComPtr<IMFMediaStream> stream;
          if (SUCCEEDED(event->GetValue(value.Get())) &&
              value->vt == VT_UNKNOWN && value->punkVal)
            value->punkVal->QueryInterface(
                IID_PPV_ARGS(stream.ReleaseAndGetAddressOf()));
          ComPtr<IMFStreamDescriptor> sd;
          DWORD id = 0;
          if (!stream ||
              FAILED(
                  stream->GetStreamDescriptor(sd.ReleaseAndGetAddressOf())) ||
              FAILED(sd->GetStreamIdentifier(&id)))
            return;
          for (auto& branch : raw->branches) {
            if (branch->stream_id() == id)
              branch->SetStream(stream.Get());
          }
          return;
        }
        OnSourceEvent(event, type, status);
      });
  if (!p->source_listener)
    return ResolveFailed("listening to the media source's events", E_FAIL);
  return S_OK;
}

void MediaSession::ReadStopPoints(Presentation* presentation) {
  for (size_t i = 0; i < presentation->branches.size(); ++i) {
    UINT64 stop = 0;
    std::optional<int64_t> stop_time;
    if (SUCCEEDED(presentation->source_nodes[i]->GetUINT64(
            MF_TOPONODE_MEDIASTOP, &stop)))
      stop_time = static_cast<int64_t>(stop);
    presentation->branches[i]->SetStopTime(stop_time);
  }
}

void MediaSession::OnSourceEvent(IMFMediaEvent* event,
                                 MediaEventType type,
                                 HRESULT status) {
  switch (type) {
    case MESourceStarted:
    case MESourceSeeked: {
      base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
      if (runner) {
        runner->PostTask(FROM_HERE_WITH_LABEL("mf::MediaSession::FinishStart"),
                         [this, status] { FinishStart(0, status); });
      }
      break;
    }
    case MEError:
      QueueSessionEvent(MEError, FAILED(status) ? status : E_FAIL);
      break;
    default:
      break;
  }
}

void MediaSession::DoStart(bool has_position, int64_t position) {
  ApplyWaitingTopologies();
  if (!presentation_) {
    QueueSessionEvent(MESessionStarted, MF_E_INVALIDREQUEST);
    return;
  }
  if (state_ == State::kStarted && !has_position) {
    ComPtr<IMFMediaEvent> event;
    if (SUCCEEDED(MFCreateMediaEvent(MESessionStarted, GUID_NULL, S_OK, nullptr,
                                     event.ReleaseAndGetAddressOf()))) {
      event->SetUINT64(MF_EVENT_PRESENTATION_TIME_OFFSET, 0);
      base::AutoLock lock(session_lock_);
      if (!shut_down_)
        queue_->QueueEvent(event.Get());
    }
    return;
  }
  const bool seek = has_position || state_ == State::kStopped;
  if (seek) {
    for (auto& branch : presentation_->branches)
      branch->Quiesce();
    for (auto& branch : presentation_->branches) {
      branch->sink()->Flush();
      branch->ResetForStart();
    }
    end_reported_ = false;
  }
  ++start_token_;
  start_seeks_ = seek;
  start_position_ = has_position ? position : 0;
  in_transition_ = true;
  awaiting_source_ = true;
  PROPVARIANT start;
  PropVariantInit(&start);
  if (seek) {
    start.vt = VT_I8;
    start.hVal.QuadPart = start_position_;
  }
  HRESULT hr = presentation_->source->Start(presentation_->descriptor.Get(),
                                            &GUID_NULL, &start);
  if (FAILED(hr)) {
    awaiting_source_ = false;
    QueueSessionEvent(MESessionStarted, hr);
    CompleteTransition();
  }
}

void MediaSession::FinishStart(uint64_t, HRESULT status) {
  if (!awaiting_source_ || !presentation_)
    return;
  awaiting_source_ = false;
  if (FAILED(status)) {
    QueueSessionEvent(MESessionStarted, status);
    CompleteTransition();
    return;
  }
  // Sinks that preroll get their first samples before the clock runs, from
  // a stopped or paused presentation starting at a new position.
  const bool preroll = start_seeks_ && state_ != State::kStarted &&
                       !presentation_->prerollers.empty();
  if (!preroll) {
    StartClock();
    return;
  }
  for (auto& branch : presentation_->branches) {
    if (branch->prerolls())
      branch->SetRunning(true);
  }
  AwaitSinks(
      MEStreamSinkPrerolled, true,
      [this] {
        for (auto& preroller : presentation_->prerollers)
          preroller->NotifyPreroll(start_position_);
      },
      [this] { StartClock(); });
}

void MediaSession::StartClock() {
  AwaitSinks(
      MEStreamSinkStarted, false,
      [this] {
        clock_->Start(start_seeks_ ? start_position_
                                   : PRESENTATION_CURRENT_POSITION);
        SetState(State::kStarted);
        for (auto& branch : presentation_->branches)
          branch->SetRunning(true);
      },
      [this] {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr =
            MFCreateMediaEvent(MESessionStarted, GUID_NULL, S_OK, nullptr,
                               event.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
          // Presentation time is media time here, so there is nothing to add.
          event->SetUINT64(MF_EVENT_PRESENTATION_TIME_OFFSET, 0);
          base::AutoLock lock(session_lock_);
          if (!shut_down_)
            queue_->QueueEvent(event.Get());
        }
        CompleteTransition();
      });
}

void MediaSession::AwaitSinks(MediaEventType type,
                              bool prerolling_only,
                              const std::function<void()>& change,
                              std::function<void()> then) {
  in_transition_ = true;
  SinkWait wait;
  wait.type = type;
  wait.then = std::move(then);
  // Counted before the change: an answer may come before it returns.
  for (auto& branch : presentation_->branches) {
    if (!prerolling_only || branch->prerolls())
      wait.counts.emplace_back(branch.get(), branch->SinkStateEvents(type));
  }
  sink_wait_ = std::move(wait);
  change();
  CheckSinkWait();
}

void MediaSession::CheckSinkWait() {
  if (!sink_wait_)
    return;
  for (const auto& [branch, before] : sink_wait_->counts) {
    if (branch->SinkStateEvents(sink_wait_->type) <= before)
      return;
  }
  std::function<void()> then = std::move(sink_wait_->then);
  sink_wait_.reset();
  then();
}

void MediaSession::OnBranchSinkStateEvent() {
  base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
  if (runner) {
    runner->PostTask(FROM_HERE_WITH_LABEL("mf::MediaSession::CheckSinkWait"),
                     [this] { CheckSinkWait(); });
  }
}

void MediaSession::DoPause() {
  if (!presentation_ || state_ == State::kStopped) {
    QueueSessionEvent(MESessionPaused, MF_E_SESSION_PAUSEWHILESTOPPED);
    return;
  }
  if (state_ != State::kStarted) {
    QueueSessionEvent(MESessionPaused, S_OK);
    return;
  }
  AwaitSinks(
      MEStreamSinkPaused, false,
      [this] {
        clock_->Pause();
        presentation_->source->Pause();
        SetState(State::kPaused);
      },
      [this] {
        QueueSessionEvent(MESessionPaused, S_OK);
        CompleteTransition();
      });
}

void MediaSession::DoStop() {
  if (!presentation_ || state_ == State::kStopped) {
    QueueSessionEvent(MESessionStopped, S_OK);
    return;
  }
  AwaitSinks(
      MEStreamSinkStopped, false, [this] { StopPresentation(); },
      [this] {
        QueueSessionEvent(MESessionStopped, S_OK);
        CompleteTransition();
      });
}

void MediaSession::StopPresentation() {
  for (auto& branch : presentation_->branches)
    branch->Quiesce();
  clock_->Stop();
  presentation_->source->Stop();
  for (auto& branch : presentation_->branches) {
    branch->sink()->Flush();
    branch->ResetForStart();
  }
  SetState(State::kStopped);
}

void MediaSession::DoClose() {
  // A start still waiting for the source, or a change waiting for the
  // sinks, is abandoned.
  in_transition_ = false;
  awaiting_source_ = false;
  sink_wait_.reset();
  deferred_.clear();
  queued_topologies_.clear();
  waiting_topologies_.clear();
  if (presentation_) {
    if (state_ != State::kStopped)
      StopPresentation();
    TearDown(std::move(presentation_));
  }
  {
    base::AutoLock lock(session_lock_);
    current_topology_.Reset();
  }
  QueueSessionEvent(MESessionClosed, S_OK);
}

void MediaSession::SetState(State state) {
  state_ = state;
  base::AutoLock lock(session_lock_);
  settled_state_ = state;
}

// As the platform's session: between forward play and scrubbing (rate 0)
// only while paused or stopped; into or out of reverse only while stopped.
HRESULT MediaSession::CheckRateTransition(State state, float from, float to) {
  auto kind = [](float r) { return r > 0.0f ? 1 : (r < 0.0f ? -1 : 0); };
  if (kind(from) == kind(to) || state == State::kStopped)
    return S_OK;
  if (state == State::kPaused && kind(from) >= 0 && kind(to) >= 0)
    return S_OK;
  return MF_E_UNSUPPORTED_RATE_TRANSITION;
}

void MediaSession::DoSetRate(BOOL thin, float rate) {
  float from;
  {
    base::AutoLock lock(session_lock_);
    from = rate_;
  }
  // Checked again in command order: a start queued before this call may
  // have set the session running.
  HRESULT hr = CheckRateTransition(state_, from, rate);
  if (SUCCEEDED(hr))
    hr = clock_rate_->SetRate(thin, rate);
  if (SUCCEEDED(hr)) {
    base::AutoLock lock(session_lock_);
    rate_ = rate;
    thin_ = thin;
  }
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = rate;
  QueueSessionEvent(MESessionRateChanged, hr, SUCCEEDED(hr) ? &value : nullptr);
}

void MediaSession::OnBranchEnded() {
  base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
  if (runner) {
    runner->PostTask(FROM_HERE_WITH_LABEL("mf::MediaSession::CheckEnded"),
                     [this] { RunOrDefer([this] { CheckEnded(); }); });
  }
}

void MediaSession::OnBranchError(HRESULT status) {
  QueueSessionEvent(MEError, status);
}

void MediaSession::CheckEnded() {
  if (!presentation_ || end_reported_ || state_ == State::kStopped)
    return;
  for (auto& branch : presentation_->branches) {
    if (!branch->ended())
      return;
  }
  // Every sink has rendered its last sample. A queued topology follows from
  // its beginning; otherwise the presentation is over once the sinks have
  // stopped.
  if (!queued_topologies_.empty()) {
    ComPtr<IMFTopology> next = std::move(queued_topologies_.front());
    queued_topologies_.pop_front();
    if (LoadTopology(next)) {
      DoStart(true, 0);
      return;
    }
  }
  end_reported_ = true;
  for (auto& branch : presentation_->branches)
    branch->Quiesce();
  AwaitSinks(
      MEStreamSinkStopped, false,
      [this] {
        clock_->Stop();
        presentation_->source->Stop();
        for (auto& branch : presentation_->branches)
          branch->ResetForStart();
        SetState(State::kStopped);
      },
      [this] {
        QueueSessionEvent(MESessionEnded, S_OK);
        CompleteTransition();
      });
}

void MediaSession::TearDown(std::unique_ptr<Presentation> presentation) {
  if (!presentation)
    return;
  if (presentation->source_listener)
    presentation->source_listener->Detach();
  for (auto& branch : presentation->branches)
    branch->Shutdown();
  presentation.reset();
}

// --- Rates -------------------------------------------------------------------

HRESULT MediaSession::GetService(REFGUID service, REFIID riid, LPVOID* object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (service != MF_RATE_CONTROL_SERVICE)
    return MF_E_UNSUPPORTED_SERVICE;
  if (riid != IID_IMFRateControl && riid != IID_IMFRateSupport)
    return E_NOINTERFACE;
  return QueryInterface(riid, object);
}

HRESULT MediaSession::SetRate(BOOL thin, float rate) {
  HRESULT hr = IsRateSupported(thin, rate, nullptr);
  if (FAILED(hr))
    return hr;
  {
    base::AutoLock lock(session_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    hr = CheckRateTransition(settled_state_, rate_, rate);
  }
  if (FAILED(hr))
    return hr;
  return PostCommand([this, thin, rate] { DoSetRate(thin, rate); },
                     "mf::MediaSession::SetRate");
}

HRESULT MediaSession::GetRate(BOOL* thin, float* rate) {
  if (!rate)
    return E_POINTER;
  base::AutoLock lock(session_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (thin)
    *thin = thin_;
  *rate = rate_;
  return S_OK;
}

HRESULT MediaSession::GetSlowestRate(MFRATE_DIRECTION direction,
                                     BOOL,
                                     float* rate) {
  if (!rate)
    return E_POINTER;
  *rate = 0.0f;
  if (direction == MFRATE_REVERSE)
    return MF_E_REVERSE_UNSUPPORTED;
  return S_OK;  // rate 0 scrubs
}

HRESULT MediaSession::GetFastestRate(MFRATE_DIRECTION direction,
                                     BOOL,
                                     float* rate) {
  if (!rate)
    return E_POINTER;
  *rate = 0.0f;
  if (direction == MFRATE_REVERSE)
    return MF_E_REVERSE_UNSUPPORTED;
  *rate = kFastestRate;
  return S_OK;
}

HRESULT MediaSession::IsRateSupported(BOOL, float rate, float* nearest) {
  if (std::isnan(rate))
    return E_INVALIDARG;
  if (rate < 0.0f) {
    if (nearest)
      *nearest = 0.0f;
    return MF_E_REVERSE_UNSUPPORTED;
  }
  if (rate > kFastestRate) {
    if (nearest)
      *nearest = kFastestRate;
    return MF_E_UNSUPPORTED_RATE;
  }
  if (nearest)
    *nearest = rate;
  return S_OK;
}

}  // namespace mf
