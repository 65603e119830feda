#include "npapi/media/wmf/wmf_media_instance.h"

#include <cmath>

#include <vector>

#include "npapi/media/network_source.h"
#include "npapi/media/playback_state.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/network_byte_stream.h"
#include "npapi/media/wmf/session_event_callback.h"
#include "npapi/media/wmf/video_media_sink.h"
#include "npapi/media/wmf/video_stream_sink.h"
#include "platform/base/logging.h"

namespace media_plugin {

namespace {

constexpr float kHundredNsPerSecond = 10000000.0f;
constexpr DWORD kResolutionFlags =
    MF_RESOLUTION_MEDIASOURCE |
    MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE |
    MF_RESOLUTION_READ;

// Text that is not valid UTF-8 becomes empty.
std::wstring ToUtf16(const std::string& text) {
  if (text.empty())
    return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                         text.data(), size, nullptr, 0);
  if (length <= 0)
    return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                          wide.data(), length) != length) {
    return std::wstring();
  }
  return wide;
}

// Logs a failed step of building the pipeline; passes |hr| on.
HRESULT BuildFailed(const char* step, HRESULT hr) {
  NPM_LOG_ERROR("BuildPipeline: %s failed (hr=0x%08x)", step,
                static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

WmfMediaInstance::WmfMediaInstance(
    MediaInstanceClient* client,
    base::scoped_refptr<base::TaskRunner> media_task_runner,
    MfLibrary* library)
    : MediaInstanceBase(client, std::move(media_task_runner)),
      video_sink_(com::Adopt(new VideoMediaSink(this, library))),
      library_(library),
      event_callback_(com::Adopt(new SessionEventCallback(this))) {}

WmfMediaInstance::~WmfMediaInstance() {
  // When initialisation failed DoShutdown never ran: the sink pair would keep
  // itself (and "VideoStreamSink thread") alive. A second Shutdown is
  // harmless.
  video_sink_->Shutdown();
  // Released in this order, the video sink last.
  event_callback_.Reset();
  byte_stream_.Reset();
  topology_.Reset();
  audio_volume_.Reset();
  clock_.Reset();
  rate_control_.Reset();
  rate_support_.Reset();
  source_.Reset();
  session_.Reset();
}

bool WmfMediaInstance::DoInitialize() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  const HRESULT hr = video_sink_->Prepare();
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DoInitialize: preparing the video sink failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
  }
  return SUCCEEDED(hr);
}

FrameSurface* WmfMediaInstance::GetFrameSurface() {
  return video_sink_->GetStreamSink();
}

void WmfMediaInstance::ApplyVolume() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (!audio_volume_)
    return;
  UINT32 channels = 0;
  {
    // The session resolves the topology after SetTopology returned, and a
    // renderer knows its channels only then: the volume waits for the
    // topology's status. Asked under the lock, so that the status cannot
    // pass unseen between the answer and the mark.
    base::AutoLock held(instance_lock_);
    if (FAILED(audio_volume_->GetChannelCount(&channels)) || channels == 0) {
      volume_pending_ = true;
      return;
    }
  }
  const std::vector<float> volumes(channels, IsMuted() ? 0.0f : GetVolume());
  audio_volume_->SetAllVolumes(channels, volumes.data());
}

// The session threads write the state that these read, so they take the
// lock even though only the media thread calls them.
bool WmfMediaInstance::IsSeekPending() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  return seeking_;
}

float WmfMediaInstance::GetBackEndTime() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  if (ended_ && !aborted_)
    return duration_;
  return static_cast<float>(static_cast<double>(CurrentPositionLocked())) /
         kHundredNsPerSecond;
}

// A plain query: under the lock, it may be asked from any thread.
float WmfMediaInstance::GetBackEndDuration() {
  base::AutoLock held(instance_lock_);
  return duration_;
}

void WmfMediaInstance::DiscardFailedPipeline() {
  // The old session's event loop must not reach the new session: cut it off
  // with its callback and start a new one.
  event_callback_->Detach();
  event_callback_ = com::Adopt(new SessionEventCallback(this));
  if (source_)
    source_->Shutdown();
  source_.Reset();
  if (session_)
    session_->Shutdown();
  session_.Reset();
  ComPtr<IMFPresentationClock> clock;
  ComPtr<IMFRateControl> rate_control;
  ComPtr<IMFRateSupport> rate_support;
  {
    base::AutoLock held(instance_lock_);
    clock = std::move(clock_);
    rate_control = std::move(rate_control_);
    rate_support = std::move(rate_support_);
  }
  clock.Reset();
  rate_control.Reset();
  rate_support.Reset();
}

bool WmfMediaInstance::BuildPipeline(const std::string& stream_mime_type,
                                     bool start_paused) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (session_)
    DiscardFailedPipeline();
  Branches branches;
  HRESULT hr = CreateSession();
  if (SUCCEEDED(hr))
    hr = CreateMediaSource(stream_mime_type);
  if (SUCCEEDED(hr))
    hr = CreateTopology(start_paused, &branches);
  if (SUCCEEDED(hr))
    hr = StartSession();
  if (FAILED(hr))
    return false;
  GetNetworkSource()->SetDataCallback([this] { OnDataArrived(); });
  OnPipelineStarted(branches.video, branches.audio);
  return true;
}

HRESULT WmfMediaInstance::CreateSession() {
  HRESULT hr = library_->MFCreateMediaSession(nullptr, session_.GetAddressOf());
  if (FAILED(hr))
    return BuildFailed("MFCreateMediaSession", hr);
  hr = session_->BeginGetEvent(event_callback_.Get(), nullptr);
  if (FAILED(hr)) {
    session_->Shutdown();
    session_.Reset();
    return BuildFailed("BeginGetEvent on the media session", hr);
  }
  return S_OK;
}

HRESULT WmfMediaInstance::CreateMediaSource(
    const std::string& stream_mime_type) {
  ComPtr<IMFSourceResolver> resolver;
  HRESULT hr = library_->MFCreateSourceResolver(resolver.GetAddressOf());
  if (FAILED(hr))
    return BuildFailed("MFCreateSourceResolver", hr);

  if (byte_stream_)
    byte_stream_->Detach();
  byte_stream_ =
      com::Adopt(new NetworkByteStream(GetNetworkSource(), library_));
  const std::wstring url = ToUtf16(GetUrl());
  const std::wstring mime = ToUtf16(stream_mime_type);
  if (!mime.empty()) {
    static_cast<IMFAttributes*>(byte_stream_.Get())
        ->SetString(MF_BYTESTREAM_CONTENT_TYPE, mime.c_str());
  }

  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  ComPtr<IUnknown> object;
  hr = resolver->CreateObjectFromByteStream(
      static_cast<IMFByteStream*>(byte_stream_.Get()),
      url.empty() ? nullptr : url.c_str(), kResolutionFlags, nullptr, &type,
      object.GetAddressOf());
  if (SUCCEEDED(hr) && (type != MF_OBJECT_MEDIASOURCE || !object))
    hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  if (FAILED(hr)) {
    // The player's summary shows this text.
    NPM_LOG_ERROR(
        "BuildPipeline: the source resolver made no media source of the "
        "stream (hr=0x%08x)",
        static_cast<unsigned>(hr));
    return hr;
  }
  hr = object.As(&source_);
  if (FAILED(hr))
    return BuildFailed("QueryInterface for the media source", hr);
  return S_OK;
}

HRESULT WmfMediaInstance::CreateTopology(bool start_paused,
                                         Branches* branches) {
  ComPtr<IMFTopology> topology;
  HRESULT hr = library_->MFCreateTopology(topology.GetAddressOf());
  {
    base::AutoLock held(instance_lock_);
    topology_ = topology;
  }
  if (FAILED(hr))
    return BuildFailed("MFCreateTopology", hr);

  ComPtr<IMFPresentationDescriptor> presentation;
  hr = source_->CreatePresentationDescriptor(presentation.GetAddressOf());
  if (FAILED(hr))
    return BuildFailed("CreatePresentationDescriptor", hr);
  DWORD count = 0;
  hr = presentation->GetStreamDescriptorCount(&count);
  if (FAILED(hr))
    return BuildFailed("GetStreamDescriptorCount", hr);
  UINT64 duration = 0;
  if (FAILED(presentation->GetUINT64(MF_PD_DURATION, &duration)))
    duration = 0;
  {
    base::AutoLock held(instance_lock_);
    duration_ = static_cast<float>(duration) / kHundredNsPerSecond;
  }

  for (DWORD i = 0; i < count; ++i) {
    ConnectStream(topology.Get(), presentation.Get(), i, start_paused,
                  branches);
  }
  if (!branches->audio && !branches->video) {
    NPM_LOG_ERROR(
        "BuildPipeline: none of the %lu streams has a playable audio or "
        "video branch (hr=0x%08x)",
        static_cast<unsigned long>(count),
        static_cast<unsigned>(MF_E_TOPO_UNSUPPORTED));
    return MF_E_TOPO_UNSUPPORTED;
  }
  return S_OK;
}

void WmfMediaInstance::ConnectStream(IMFTopology* topology,
                                     IMFPresentationDescriptor* presentation,
                                     DWORD index,
                                     bool start_paused,
                                     Branches* branches) {
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> stream;
  HRESULT hr = presentation->GetStreamDescriptorByIndex(index, &selected,
                                                        stream.GetAddressOf());
  if (FAILED(hr)) {
    NPM_LOG(kWarning, "BuildPipeline: stream %lu has no descriptor (hr=0x%08x)",
            static_cast<unsigned long>(index), static_cast<unsigned>(hr));
    return;
  }
  if (!selected)
    return;
  GUID major = GUID_NULL;
  {
    ComPtr<IMFMediaTypeHandler> handler;
    hr = stream->GetMediaTypeHandler(handler.GetAddressOf());
    if (SUCCEEDED(hr))
      hr = handler->GetMajorType(&major);
  }
  if (FAILED(hr)) {
    NPM_LOG(kWarning, "BuildPipeline: stream %lu has no major type (hr=0x%08x)",
            static_cast<unsigned long>(index), static_cast<unsigned>(hr));
    return;
  }
  if (major == MFMediaType_Video) {
    hr = AddBranch(topology, presentation, stream.Get(), source_.Get(),
                   video_sink_.Get(), start_paused);
    if (SUCCEEDED(hr))
      branches->video = true;
  } else if (major == MFMediaType_Audio) {
    // Every audio stream gets a renderer of its own; the volume control is
    // the last one's.
    ComPtr<IMFMediaSink> renderer;
    hr = library_->MFCreateAudioRenderer(nullptr, renderer.GetAddressOf());
    if (SUCCEEDED(hr)) {
      hr = AddBranch(topology, presentation, stream.Get(), source_.Get(),
                     renderer.Get(), start_paused);
    }
    if (SUCCEEDED(hr)) {
      branches->audio = true;
      if (FAILED(library_->MFGetService(
              renderer.Get(), MR_STREAM_VOLUME_SERVICE,
              IID_PPV_ARGS(audio_volume_.ReleaseAndGetAddressOf())))) {
        audio_volume_ = nullptr;
      }
    }
  } else {
    return;
  }
  if (FAILED(hr)) {
    NPM_LOG(kWarning,
            "BuildPipeline: no branch for stream %lu, left out (hr=0x%08x)",
            static_cast<unsigned long>(index), static_cast<unsigned>(hr));
  }
}

HRESULT WmfMediaInstance::StartSession() {
  ComPtr<IMFTopology> topology;
  {
    base::AutoLock held(instance_lock_);
    topology = topology_;
  }
  HRESULT hr =
      session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE, topology.Get());
  if (FAILED(hr))
    return BuildFailed("SetTopology", hr);

  // Fetched without the lock, published under it: the session's threads
  // read them when they replay a command. None is set before this step
  // (a new instance, or a failed build discarded), so a step that fails
  // leaves the rest empty, as it finds them.
  ComPtr<IMFPresentationClock> clock;
  ComPtr<IMFRateControl> rate_control;
  ComPtr<IMFRateSupport> rate_support;
  const char* step = "GetClock";
  {
    ComPtr<IMFClock> plain_clock;
    hr = session_->GetClock(plain_clock.GetAddressOf());
    if (SUCCEEDED(hr)) {
      step = "QueryInterface for the presentation clock";
      hr = plain_clock.As(&clock);
    }
  }
  if (SUCCEEDED(hr)) {
    step = "MFGetService for the rate control";
    hr = library_->MFGetService(session_.Get(), MF_RATE_CONTROL_SERVICE,
                                IID_PPV_ARGS(rate_control.GetAddressOf()));
  }
  if (SUCCEEDED(hr)) {
    step = "MFGetService for the rate support";
    hr = library_->MFGetService(session_.Get(), MF_RATE_CONTROL_SERVICE,
                                IID_PPV_ARGS(rate_support.GetAddressOf()));
  }
  {
    base::AutoLock held(instance_lock_);
    clock_ = std::move(clock);
    rate_control_ = std::move(rate_control);
    rate_support_ = std::move(rate_support);
  }
  return FAILED(hr) ? BuildFailed(step, hr) : S_OK;
}

HRESULT WmfMediaInstance::AddBranch(IMFTopology* topology,
                                    IMFPresentationDescriptor* presentation,
                                    IMFStreamDescriptor* stream,
                                    IMFMediaSource* source,
                                    IMFMediaSink* sink,
                                    bool start_paused) {
  ComPtr<IMFTopologyNode> source_node;
  ComPtr<IMFTopologyNode> output_node;
  ComPtr<IMFStreamSink> stream_sink;
  HRESULT hr = library_->MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE,
                                              source_node.GetAddressOf());
  if (SUCCEEDED(hr))
    hr = source_node->SetUnknown(MF_TOPONODE_SOURCE, source);
  if (SUCCEEDED(hr)) {
    hr = source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR,
                                 presentation);
  }
  if (SUCCEEDED(hr))
    hr = source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream);
  // A stop point 100 ns into the media: the session shows the first frame
  // and ends.
  if (SUCCEEDED(hr) && start_paused)
    source_node->SetUINT64(MF_TOPONODE_MEDIASTOP, 1);
  if (SUCCEEDED(hr)) {
    hr = library_->MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE,
                                        output_node.GetAddressOf());
  }
  if (SUCCEEDED(hr))
    hr = sink->GetStreamSinkByIndex(0, stream_sink.GetAddressOf());
  if (SUCCEEDED(hr))
    hr = output_node->SetObject(stream_sink.Get());
  if (SUCCEEDED(hr))
    hr = topology->AddNode(source_node.Get());
  if (SUCCEEDED(hr))
    hr = topology->AddNode(output_node.Get());
  if (SUCCEEDED(hr))
    hr = source_node->ConnectOutput(0, output_node.Get(), 0);
  return hr;
}

HRESULT WmfMediaInstance::ClearStopPointsLocked() {
  if (!topology_ || !session_)
    return E_UNEXPECTED;
  bool cleared = false;
  ComPtr<IMFCollection> nodes;
  if (SUCCEEDED(topology_->GetSourceNodeCollection(nodes.GetAddressOf()))) {
    DWORD count = 0;
    if (FAILED(nodes->GetElementCount(&count)))
      count = 0;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IUnknown> element;
      if (FAILED(nodes->GetElement(i, element.GetAddressOf())) || !element)
        continue;
      ComPtr<IMFTopologyNode> node;
      UINT64 stop = 0;
      if (SUCCEEDED(element.As(&node)) && node &&
          SUCCEEDED(node->GetUINT64(MF_TOPONODE_MEDIASTOP, &stop))) {
        node->DeleteItem(MF_TOPONODE_MEDIASTOP);
        cleared = true;
      }
    }
  }
  // Setting the topology again stops the session and resolves it anew; with
  // no stop point taken off, the session already holds this very topology
  // (and Wine's session loses its output nodes when given it twice).
  if (!cleared)
    return S_OK;
  return session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE,
                               topology_.Get());
}

HRESULT WmfMediaInstance::OnSessionEvent(IMFAsyncResult* result) {
  ComPtr<IMFMediaEvent> event;
  const HRESULT hr = session_->EndGetEvent(result, event.GetAddressOf());
  if (hr == MF_E_SHUTDOWN) {
    session_closed_.Signal();
    return S_OK;
  }
  if (FAILED(hr) || !event) {
    NPM_LOG_ERROR("session events: EndGetEvent failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
    return S_OK;
  }
  MediaEventType type = MEUnknown;
  if (FAILED(event->GetType(&type)))
    type = MEUnknown;
  if (type == MESessionClosed) {
    session_closed_.Signal();
    return S_OK;
  }
  // The next event may arrive on another thread while this one is handled;
  // the instance lock orders them.
  session_->BeginGetEvent(event_callback_.Get(), nullptr);
  base::AutoLock held(instance_lock_);
  HandleSessionEventLocked(type, event.Get());
  return S_OK;
}

void WmfMediaInstance::HandleSessionEventLocked(MediaEventType type,
                                                IMFMediaEvent* event) {
  HRESULT status = S_OK;
  const bool status_read = SUCCEEDED(event->GetStatus(&status));
  if (!status_read) {
    status = E_FAIL;
  } else if (FAILED(status)) {
    NPM_LOG_ERROR("media session: event %lu reports a failure (hr=0x%08x)",
                  static_cast<unsigned long>(type),
                  static_cast<unsigned>(status));
    if (type == MEError) {
      // The session gave up on the stream, perhaps long after it was
      // ready: without a report the host would take the end that follows
      // for the end of the media.
      aborted_ = true;
      PostPlaybackFailed();
    } else {
      InitializationFailed();
    }
    // A refused command is still over: left outstanding, it would hold back
    // every later command and the end of the media for good.
    if (type == MESessionStarted || type == MESessionPaused ||
        type == MESessionStopped) {
      OnCommandFailedLocked(type, status);
    }
    return;
  }
  switch (type) {
    case MESessionStarted: {
      UINT64 offset = 0;
      if (FAILED(event->GetUINT64(MF_EVENT_PRESENTATION_TIME_OFFSET, &offset)))
        offset = 0;
      time_offset_ = static_cast<int64_t>(offset);
      GetPlaybackState()->ClearSeeking();
      ended_ = false;
      aborted_ = false;
      seeking_ = false;
      OnCommandCompletedLocked(kStarted);
      break;
    }
    case MESessionPaused:
      OnCommandCompletedLocked(kPaused);
      // Data that is all there already brings no data callback: the landing
      // pause of a position change checks at once whether it may resume.
      if (resume_when_buffered_ && state_ == kPaused && !pending_) {
        media_task_runner()->PostTask(
            FROM_HERE_WITH_LABEL(
                "media_plugin::WmfMediaInstance::OnDataArrived"),
            [this] { OnDataArrived(); });
      }
      break;
    case MESessionStopped:
      OnCommandCompletedLocked(kStopped);
      break;
    case MESessionEnded:
      // After an error the time stays where playback stopped.
      if (aborted_)
        position_ = CurrentPositionLocked();
      ended_ = true;
      end_handled_ = false;
      if (!pending_)
        OnPlaybackEndedLocked();
      break;
    case MESessionRateChanged:
      if (!status_read) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_R4)
          rate_ = value.fltVal;
        PropVariantClear(&value);
      }
      break;
    case MESessionTopologyStatus:
      TopologyCreated();
      if (volume_pending_) {
        volume_pending_ = false;
        media_task_runner()->PostTask(
            FROM_HERE_WITH_LABEL("media_plugin::WmfMediaInstance::ApplyVolume"),
            [this] { ApplyVolume(); });
      }
      break;
    default:
      break;
  }
}

int64_t WmfMediaInstance::CurrentPositionLocked() {
  if (!clock_)
    return 0;
  if (state_ != kStarted)
    return position_;
  MFTIME now = 0;
  if (FAILED(clock_->GetTime(&now)))
    return now;
  return now - time_offset_;
}

bool WmfMediaInstance::StartLocked() {
  if (!session_) {
    // Setting auto-start may build the pipeline, which must not happen with
    // the instance lock held; the media thread does it next.
    media_task_runner()->PostTask(
        FROM_HERE_WITH_LABEL("media_plugin::WmfMediaInstance::StartInternal"),
        [this] { SetAutoStart(true); });
    return false;
  }
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = position_;
  if (FAILED(session_->Start(nullptr, &start)))
    return false;
  if (pause_after_start_) {
    pause_after_start_ = false;
    // With the data for playback already there the landing pause would
    // resume at once, for the price of a pause and of a second start with a
    // position, which seeks again. Wine's session, too, never answers a
    // pause after a start at a new position while paused.
    if (play_wanted_ && BufferedEnoughToResume()) {
      resume_when_buffered_ = false;
    } else {
      resume_when_buffered_ = true;
      request_ = kRequestPause;
    }
  } else {
    resume_when_buffered_ = false;
  }
  state_ = kStarted;
  pending_ = true;
  return true;
}

void WmfMediaInstance::PauseLocked() {
  if (!session_)
    return;
  position_ = CurrentPositionLocked();
  if (SUCCEEDED(session_->Pause())) {
    state_ = kPaused;
    pending_ = true;
  }
}

bool WmfMediaInstance::StopLocked() {
  if (pending_ || prerolling_) {
    request_ = kRequestStop;
    return true;
  }
  if (!session_)
    return false;
  position_ = CurrentPositionLocked();
  if (FAILED(session_->Stop()))
    return false;
  state_ = kStopped;
  pending_ = true;
  return true;
}

void WmfMediaInstance::SetPositionLocked(int64_t position) {
  if (state_ == kStarted) {
    // Replayed when the pause completes.
    seek_position_ = position;
    seek_requested_ = true;
    start_after_seek_ = true;
    PauseLocked();
    return;
  }
  seek_requested_ = false;
  pause_after_start_ = true;
  if (state_ == kStopped && end_handled_ && play_wanted_ && position == 0)
    start_after_seek_ = true;
  position_ = position;
  if (!start_after_seek_) {
    GetPlaybackState()->ClearSeeking();
    return;
  }
  start_after_seek_ = false;
  // A refused start leaves no seek behind that would hold the time still.
  if (StartLocked())
    seeking_ = true;
  else
    GetPlaybackState()->ClearSeeking();
}

void WmfMediaInstance::CommitRateChangeLocked(float rate) {
  if (!rate_support_ || !rate_control_) {
    requested_rate_ = rate_;
    return;
  }
  BOOL thin = FALSE;
  if (FAILED(rate_support_->IsRateSupported(FALSE, rate, nullptr))) {
    thin = TRUE;
    if (FAILED(rate_support_->IsRateSupported(TRUE, rate, nullptr))) {
      requested_rate_ = rate_;
      return;
    }
  }
  const bool turns = (rate > 0 && rate_ <= 0) || (rate < 0 && rate_ >= 0);
  if (turns) {
    // The session changes direction only while stopped.
    if (state_ == kStarted) {
      const int64_t position = CurrentPositionLocked();
      if (!StopLocked())
        return;
      request_ = kRequestStart;
      seek_position_ = position;
    } else if (state_ == kPaused) {
      if (!StopLocked())
        return;
      seek_position_ = position_;
      request_ = kRequestPause;
    }
  } else if (rate == 0 && rate_ != 0 && state_ == kStarted) {
    PauseLocked();
    request_ = kRequestStart;
  }
  const HRESULT hr = rate_control_->SetRate(thin, rate);
  if (SUCCEEDED(hr)) {
    rate_ = rate;
    requested_rate_ = rate;
  } else if (hr == MF_E_UNSUPPORTED_RATE_TRANSITION && pending_) {
    // The session changes between playing and rate 0 only once the pause
    // or stop issued above is done; the change is replayed then.
    requested_rate_ = rate;
  }
}

void WmfMediaInstance::OnCommandCompletedLocked(SessionState state) {
  if (!pending_ || state_ != state)
    return;
  pending_ = false;
  if (!prerolling_)
    ApplyPendingRequestsLocked();
  if (!pending_ && ended_ && !end_handled_)
    OnPlaybackEndedLocked();
}

void WmfMediaInstance::OnCommandFailedLocked(MediaEventType type,
                                             HRESULT status) {
  const SessionState issued = type == MESessionStarted  ? kStarted
                              : type == MESessionPaused ? kPaused
                                                        : kStopped;
  if (!pending_ || state_ != issued)
    return;
  switch (type) {
    case MESessionStarted:
      // Nothing runs: a seek that waited for this start is over, a landing
      // pause has nothing to land on, and a first-frame preroll ends here.
      state_ = kStopped;
      seeking_ = false;
      GetPlaybackState()->ClearSeeking();
      resume_when_buffered_ = false;
      if (request_ == kRequestPause)
        request_ = kRequestNone;
      prerolling_ = false;
      break;
    case MESessionPaused:
      // The session refuses a pause once it has stopped by itself at the end
      // of the media; otherwise it still runs.
      state_ = status == MF_E_SESSION_PAUSEWHILESTOPPED ? kStopped : kStarted;
      break;
    default:
      // A refused stop leaves the next start to set the position again.
      state_ = kStopped;
      break;
  }
  pending_ = false;
  if (!prerolling_)
    ApplyPendingRequestsLocked();
  if (!pending_ && ended_ && !end_handled_)
    OnPlaybackEndedLocked();
}

void WmfMediaInstance::ApplyPendingRequestsLocked() {
  if (requested_rate_ != rate_) {
    CommitRateChangeLocked(requested_rate_);
    if (pending_)
      return;
  }
  if (seek_requested_) {
    SetPositionLocked(seek_position_);
    if (pending_)
      return;
  }
  bool keep_pause = false;
  switch (request_) {
    case kRequestStop:
      if (state_ != kStopped)
        StopLocked();
      break;
    case kRequestStart:
      if (state_ != kStarted) {
        ClearStopPointsLocked();
        StartLocked();
      }
      break;
    case kRequestPause:
      if (state_ == kStopped) {
        // A pause needs a running session.
        ClearStopPointsLocked();
        StartLocked();
        keep_pause = true;
      } else if (state_ == kStarted) {
        PauseLocked();
      }
      break;
    case kRequestNone:
      break;
  }
  request_ = keep_pause ? kRequestPause : kRequestNone;
}

void WmfMediaInstance::OnPlaybackEndedLocked() {
  state_ = kStopped;
  if (rate_ < 0)
    CommitRateChangeLocked(1.0f);
  ClearStopPointsLocked();
  end_handled_ = true;
  if (prerolling_) {
    end_handled_ = false;
    prerolling_ = false;
    ended_ = false;
    ApplyPendingRequestsLocked();
  }
}

void WmfMediaInstance::CueFirstFrame() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  prerolling_ = true;
  // Without a start there is no end to finish the preroll.
  if (!StartLocked())
    prerolling_ = false;
}

void WmfMediaInstance::DoPlay() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  play_wanted_ = true;
  if (pending_ || prerolling_) {
    request_ = kRequestStart;
    return;
  }
  if (state_ != kStarted) {
    ClearStopPointsLocked();
    StartLocked();
  }
}

void WmfMediaInstance::DoPause() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  play_wanted_ = false;
  if (state_ == kStopped)
    return;
  if (state_ == kPaused) {
    resume_when_buffered_ = false;
    return;
  }
  if (pending_ || prerolling_) {
    if (seeking_)
      position_ = seek_position_;
    start_after_seek_ = false;
    request_ = kRequestPause;
    return;
  }
  PauseLocked();
}

void WmfMediaInstance::DoSeek(float seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // The target comes from the browser unchecked; a value that has no 64-bit
  // position (NaN, infinities, beyond 29,000 years) seeks to the start.
  const float scaled = seconds * kHundredNsPerSecond;
  const int64_t position = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18f
                               ? static_cast<int64_t>(scaled)
                               : 0;
  base::AutoLock held(instance_lock_);
  if (!pending_ && !prerolling_) {
    SetPositionLocked(position);
    return;
  }
  if (state_ == kStarted) {
    seek_requested_ = true;
  } else {
    position_ = position;
    pause_after_start_ = true;
  }
  seek_position_ = position;
}

void WmfMediaInstance::DoSetRate(float rate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  if (rate == requested_rate_)
    return;
  if (!pending_ && !prerolling_) {
    CommitRateChangeLocked(rate);
    return;
  }
  requested_rate_ = rate;
  // Re-establish the present state after the rate change.
  if (request_ == kRequestNone)
    request_ = static_cast<PendingRequest>(state_);
}

bool WmfMediaInstance::PauseForData() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  base::AutoLock held(instance_lock_);
  // Only steady playback: a command, seek or preroll in flight lands by its
  // own rules, and an end reported stops the clock anyway.
  if (state_ != kStarted || pending_ || prerolling_ || seeking_ || ended_ ||
      !play_wanted_) {
    return false;
  }
  PauseLocked();
  if (!pending_)
    return false;  // refused: the session still runs
  // The landing pause of a position change: the pause's completion and
  // every data callback check whether enough has arrived to go on.
  resume_when_buffered_ = true;
  return true;
}

void WmfMediaInstance::OnDataArrived() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  CheckForStarvation();
  ResumeIfBuffered();
}

// The end of a stream brings no data callback, and one without a length
// may end short of the bytes a resume waits for: the tick looks as well.
void WmfMediaInstance::TimeTick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  MediaInstanceBase::TimeTick();
  ResumeIfBuffered();
}

void WmfMediaInstance::ResumeIfBuffered() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Only a player the user left playing resumes: a pause during the seek
  // that set the resume must hold.
  {
    base::AutoLock held(instance_lock_);
    if (!resume_when_buffered_ || state_ != kPaused || !play_wanted_)
      return;
  }
  if (!BufferedEnoughToResume())
    return;
  {
    base::AutoLock held(instance_lock_);
    if (!resume_when_buffered_ || state_ != kPaused || !play_wanted_)
      return;
    resume_when_buffered_ = false;
  }
  DoPlay();
}

void WmfMediaInstance::DoShutdown() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (session_) {
    if (SUCCEEDED(session_->Close()))
      session_closed_.TimedWait(kCloseTimeout);
    if (source_)
      source_->Shutdown();
    session_->Shutdown();
  }
  // The session shuts down only the sinks of its topology; the video sink
  // and its stream sink hold each other (and a worker thread) until shut
  // down, so it is shut down here in every case. A second Shutdown answers
  // MF_E_SHUTDOWN.
  video_sink_->Shutdown();
  GetNetworkSource()->SetDataCallback(std::function<void()>());
  if (byte_stream_)
    byte_stream_->Detach();
  event_callback_->Detach();
}

}  // namespace media_plugin
