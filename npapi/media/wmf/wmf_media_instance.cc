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

template <typename T>
void SafeRelease(T** p) {
  if (*p) {
    (*p)->Release();
    *p = nullptr;
  }
}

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

}  // namespace

WmfMediaInstance::WmfMediaInstance(
    MediaInstanceClient* client,
    base::scoped_refptr<base::TaskRunner> media_task_runner,
    MfLibrary* library)
    : MediaInstanceBase(client, std::move(media_task_runner)),
      library_(library) {
  video_sink_ = new VideoMediaSink(this, library_);
  video_sink_->AddRef();
  event_callback_ = new SessionEventCallback(this);
  event_callback_->AddRef();
}

WmfMediaInstance::~WmfMediaInstance() {
  // When initialisation failed DoShutdown never ran: the sink pair would keep
  // itself (and "VideoStreamSink thread") alive. A second Shutdown is
  // harmless.
  if (video_sink_)
    video_sink_->Shutdown();
  SafeRelease(&event_callback_);
  SafeRelease(&byte_stream_);
  SafeRelease(&topology_);
  SafeRelease(&audio_volume_);
  SafeRelease(&clock_);
  SafeRelease(&rate_control_);
  SafeRelease(&rate_support_);
  SafeRelease(&source_);
  SafeRelease(&session_);
  SafeRelease(&video_sink_);
}

bool WmfMediaInstance::DoInitialize() {
  return SUCCEEDED(video_sink_->Prepare());
}

FrameSurface* WmfMediaInstance::GetFrameSurface() {
  return video_sink_->GetStreamSink();
}

void WmfMediaInstance::ApplyVolume() {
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
  base::AutoLock held(instance_lock_);
  return seeking_;
}

float WmfMediaInstance::GetBackEndTime() {
  base::AutoLock held(instance_lock_);
  if (ended_)
    return duration_;
  return static_cast<float>(static_cast<double>(CurrentPosition())) /
         kHundredNsPerSecond;
}

float WmfMediaInstance::GetBackEndDuration() {
  return duration_;
}

void WmfMediaInstance::DiscardFailedPipeline() {
  // The old session's event loop must not reach the new session: cut it off
  // with its callback and start a new one.
  event_callback_->Detach();
  SafeRelease(&event_callback_);
  event_callback_ = new SessionEventCallback(this);
  event_callback_->AddRef();
  if (source_)
    source_->Shutdown();
  SafeRelease(&source_);
  if (session_)
    session_->Shutdown();
  SafeRelease(&session_);
  SafeRelease(&clock_);
  SafeRelease(&rate_control_);
  SafeRelease(&rate_support_);
}

bool WmfMediaInstance::BuildPipeline(const std::string& stream_mime_type,
                                     bool start_paused) {
  if (session_)
    DiscardFailedPipeline();

  if (HRESULT hr = library_->MFCreateMediaSession(nullptr, &session_);
      FAILED(hr)) {
    NPM_LOG_ERROR("BuildPipeline: MFCreateMediaSession failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
    return false;
  }
  if (HRESULT hr = session_->BeginGetEvent(event_callback_, nullptr);
      FAILED(hr)) {
    NPM_LOG_ERROR("BuildPipeline: BeginGetEvent failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
    session_->Shutdown();
    SafeRelease(&session_);
    return false;
  }

  IMFSourceResolver* resolver = nullptr;
  IUnknown* object = nullptr;
  IMFPresentationDescriptor* presentation = nullptr;
  bool has_audio = false;
  bool has_video = false;
  bool ok = false;
  // A block to break out of; the locals are released after it.
  do {
    if (HRESULT hr = library_->MFCreateSourceResolver(&resolver); FAILED(hr)) {
      NPM_LOG_ERROR("BuildPipeline: MFCreateSourceResolver failed (hr=0x%08x)",
                    static_cast<unsigned>(hr));
      break;
    }

    if (byte_stream_) {
      byte_stream_->Detach();
      SafeRelease(&byte_stream_);
    }
    byte_stream_ = new NetworkByteStream(GetNetworkSource(), library_);
    byte_stream_->AddRef();

    const std::wstring url = ToUtf16(GetUrl());
    const std::wstring mime = ToUtf16(stream_mime_type);
    if (!mime.empty()) {
      static_cast<IMFAttributes*>(byte_stream_)
          ->SetString(MF_BYTESTREAM_CONTENT_TYPE, mime.c_str());
    }

    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    HRESULT hr = resolver->CreateObjectFromByteStream(
        static_cast<IMFByteStream*>(byte_stream_),
        url.empty() ? nullptr : url.c_str(), kResolutionFlags, nullptr, &type,
        &object);
    if (FAILED(hr) || type != MF_OBJECT_MEDIASOURCE || !object) {
      NPM_LOG_ERROR(
          "BuildPipeline: the source resolver made no media source of the "
          "stream (hr=0x%08x)",
          static_cast<unsigned>(hr));
      break;
    }
    if (FAILED(object->QueryInterface(IID_IMFMediaSource,
                                      reinterpret_cast<void**>(&source_)))) {
      break;
    }

    SafeRelease(&topology_);
    if (FAILED(library_->MFCreateTopology(&topology_)))
      break;

    if (FAILED(source_->CreatePresentationDescriptor(&presentation)))
      break;
    DWORD count = 0;
    if (FAILED(presentation->GetStreamDescriptorCount(&count)))
      break;
    UINT64 duration = 0;
    if (FAILED(presentation->GetUINT64(MF_PD_DURATION, &duration)))
      duration = 0;
    duration_ = static_cast<float>(duration) / kHundredNsPerSecond;

    for (DWORD i = 0; i < count; ++i) {
      BOOL selected = FALSE;
      IMFStreamDescriptor* stream = nullptr;
      if (FAILED(presentation->GetStreamDescriptorByIndex(i, &selected,
                                                          &stream))) {
        continue;
      }
      GUID major = GUID_NULL;
      bool major_known = false;
      IMFMediaTypeHandler* handler = nullptr;
      if (selected && SUCCEEDED(stream->GetMediaTypeHandler(&handler))) {
        major_known = SUCCEEDED(handler->GetMajorType(&major));
        handler->Release();
      }
      if (major_known && major == MFMediaType_Audio) {
        // Every audio stream gets a renderer of its own; the volume control
        // is the last one's.
        IMFMediaSink* renderer = nullptr;
        if (SUCCEEDED(library_->MFCreateAudioRenderer(nullptr, &renderer))) {
          if (SUCCEEDED(AddBranch(presentation, stream, source_, renderer,
                                  start_paused))) {
            has_audio = true;
            SafeRelease(&audio_volume_);
            if (FAILED(library_->MFGetService(
                    renderer, MR_STREAM_VOLUME_SERVICE,
                    IID_IMFAudioStreamVolume,
                    reinterpret_cast<void**>(&audio_volume_)))) {
              audio_volume_ = nullptr;
            }
          }
          renderer->Release();
        }
      } else if (major_known && major == MFMediaType_Video) {
        if (SUCCEEDED(AddBranch(presentation, stream, source_, video_sink_,
                                start_paused))) {
          has_video = true;
        }
      }
      stream->Release();
    }
    if (!has_audio && !has_video) {
      NPM_LOG_ERROR(
          "BuildPipeline: none of the %lu streams has a playable audio or "
          "video branch",
          static_cast<unsigned long>(count));
      break;
    }

    if (FAILED(session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE,
                                     topology_))) {
      break;
    }
    IMFClock* clock = nullptr;
    if (FAILED(session_->GetClock(&clock)))
      break;
    SafeRelease(&clock_);
    hr = clock->QueryInterface(IID_IMFPresentationClock,
                               reinterpret_cast<void**>(&clock_));
    clock->Release();
    if (FAILED(hr)) {
      clock_ = nullptr;
      break;
    }
    if (FAILED(library_->MFGetService(
            session_, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl,
            reinterpret_cast<void**>(&rate_control_)))) {
      rate_control_ = nullptr;
      break;
    }
    if (FAILED(library_->MFGetService(
            session_, MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport,
            reinterpret_cast<void**>(&rate_support_)))) {
      rate_support_ = nullptr;
      break;
    }
    ok = true;
  } while (false);

  SafeRelease(&presentation);
  SafeRelease(&object);
  SafeRelease(&resolver);
  if (!ok)
    return false;

  GetNetworkSource()->SetDataCallback([this] { OnDataArrived(); });
  OnPipelineStarted(has_video, has_audio);
  return true;
}

HRESULT WmfMediaInstance::AddBranch(IMFPresentationDescriptor* presentation,
                                    IMFStreamDescriptor* stream,
                                    IMFMediaSource* source,
                                    IMFMediaSink* sink,
                                    bool start_paused) {
  IMFTopologyNode* source_node = nullptr;
  IMFTopologyNode* output_node = nullptr;
  IMFStreamSink* stream_sink = nullptr;
  HRESULT hr = library_->MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE,
                                              &source_node);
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
  if (SUCCEEDED(hr))
    hr = library_->MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &output_node);
  if (SUCCEEDED(hr))
    hr = sink->GetStreamSinkByIndex(0, &stream_sink);
  if (SUCCEEDED(hr))
    hr = output_node->SetObject(stream_sink);
  if (SUCCEEDED(hr))
    hr = topology_->AddNode(source_node);
  if (SUCCEEDED(hr))
    hr = topology_->AddNode(output_node);
  if (SUCCEEDED(hr))
    hr = source_node->ConnectOutput(0, output_node, 0);
  SafeRelease(&stream_sink);
  SafeRelease(&output_node);
  SafeRelease(&source_node);
  return hr;
}

HRESULT WmfMediaInstance::ClearStopPoints() {
  if (!topology_ || !session_)
    return E_UNEXPECTED;
  IMFCollection* nodes = nullptr;
  if (SUCCEEDED(topology_->GetSourceNodeCollection(&nodes))) {
    DWORD count = 0;
    if (FAILED(nodes->GetElementCount(&count)))
      count = 0;
    for (DWORD i = 0; i < count; ++i) {
      IUnknown* element = nullptr;
      if (FAILED(nodes->GetElement(i, &element)) || !element)
        continue;
      IMFTopologyNode* node = nullptr;
      if (SUCCEEDED(element->QueryInterface(IID_IMFTopologyNode,
                                            reinterpret_cast<void**>(&node))) &&
          node) {
        node->DeleteItem(MF_TOPONODE_MEDIASTOP);
        node->Release();
      }
      element->Release();
    }
    nodes->Release();
  }
  return session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE, topology_);
}

HRESULT WmfMediaInstance::OnSessionEvent(IMFAsyncResult* result) {
  IMFMediaEvent* event = nullptr;
  const HRESULT hr = session_->EndGetEvent(result, &event);
  if (hr == MF_E_SHUTDOWN) {
    session_closed_.Signal();
    return S_OK;
  }
  if (FAILED(hr) || !event)
    return S_OK;
  MediaEventType type = MEUnknown;
  if (FAILED(event->GetType(&type)))
    type = MEUnknown;
  if (type == MESessionClosed) {
    session_closed_.Signal();
    event->Release();
    return S_OK;
  }
  // The next event may arrive on another thread while this one is handled;
  // the instance lock orders them.
  session_->BeginGetEvent(event_callback_, nullptr);
  {
    base::AutoLock held(instance_lock_);
    HandleSessionEvent(type, event);
  }
  event->Release();
  return S_OK;
}

void WmfMediaInstance::HandleSessionEvent(MediaEventType type,
                                          IMFMediaEvent* event) {
  HRESULT status = S_OK;
  const bool status_read = SUCCEEDED(event->GetStatus(&status));
  if (!status_read) {
    status = E_FAIL;
  } else if (FAILED(status)) {
    InitializationFailed();
    // A refused command is still over: left outstanding, it would hold back
    // every later command and the end of the media for good.
    if (type == MESessionStarted || type == MESessionPaused ||
        type == MESessionStopped) {
      OnCommandFailed(type, status);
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
      seeking_ = false;
      OnCommandCompleted(kStarted);
      break;
    }
    case MESessionPaused:
      OnCommandCompleted(kPaused);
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
      OnCommandCompleted(kStopped);
      break;
    case MESessionEnded:
      ended_ = true;
      end_handled_ = false;
      if (!pending_)
        OnPlaybackEnded();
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

int64_t WmfMediaInstance::CurrentPosition() {
  if (!clock_)
    return 0;
  if (state_ != kStarted)
    return position_;
  MFTIME now = 0;
  if (FAILED(clock_->GetTime(&now)))
    return now;
  return now - time_offset_;
}

bool WmfMediaInstance::StartInternal() {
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
    resume_when_buffered_ = true;
    request_ = kRequestPause;
  } else {
    resume_when_buffered_ = false;
  }
  state_ = kStarted;
  pending_ = true;
  return true;
}

void WmfMediaInstance::PauseInternal() {
  if (!session_)
    return;
  position_ = CurrentPosition();
  if (SUCCEEDED(session_->Pause())) {
    state_ = kPaused;
    pending_ = true;
  }
}

bool WmfMediaInstance::StopInternal() {
  if (pending_ || prerolling_) {
    request_ = kRequestStop;
    return true;
  }
  if (!session_)
    return false;
  position_ = CurrentPosition();
  if (FAILED(session_->Stop()))
    return false;
  state_ = kStopped;
  pending_ = true;
  return true;
}

void WmfMediaInstance::SetPositionInternal(int64_t position) {
  if (state_ == kStarted) {
    // Replayed when the pause completes.
    seek_position_ = position;
    seek_requested_ = true;
    start_after_seek_ = true;
    PauseInternal();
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
  if (StartInternal())
    seeking_ = true;
  else
    GetPlaybackState()->ClearSeeking();
}

void WmfMediaInstance::CommitRateChange(float rate) {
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
      const int64_t position = CurrentPosition();
      if (!StopInternal())
        return;
      request_ = kRequestStart;
      seek_position_ = position;
    } else if (state_ == kPaused) {
      if (!StopInternal())
        return;
      seek_position_ = position_;
      request_ = kRequestPause;
    }
  } else if (rate == 0 && rate_ != 0 && state_ == kStarted) {
    PauseInternal();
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

void WmfMediaInstance::OnCommandCompleted(SessionState state) {
  if (!pending_ || state_ != state)
    return;
  pending_ = false;
  if (!prerolling_)
    ApplyPendingRequests();
  if (!pending_ && ended_ && !end_handled_)
    OnPlaybackEnded();
}

void WmfMediaInstance::OnCommandFailed(MediaEventType type, HRESULT status) {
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
    ApplyPendingRequests();
  if (!pending_ && ended_ && !end_handled_)
    OnPlaybackEnded();
}

void WmfMediaInstance::ApplyPendingRequests() {
  if (requested_rate_ != rate_) {
    CommitRateChange(requested_rate_);
    if (pending_)
      return;
  }
  if (seek_requested_) {
    SetPositionInternal(seek_position_);
    if (pending_)
      return;
  }
  bool keep_pause = false;
  switch (request_) {
    case kRequestStop:
      if (state_ != kStopped)
        StopInternal();
      break;
    case kRequestStart:
      if (state_ != kStarted) {
        ClearStopPoints();
        StartInternal();
      }
      break;
    case kRequestPause:
      if (state_ == kStopped) {
        // A pause needs a running session.
        ClearStopPoints();
        StartInternal();
        keep_pause = true;
      } else if (state_ == kStarted) {
        PauseInternal();
      }
      break;
    case kRequestNone:
      break;
  }
  request_ = keep_pause ? kRequestPause : kRequestNone;
}

void WmfMediaInstance::OnPlaybackEnded() {
  state_ = kStopped;
  if (rate_ < 0)
    CommitRateChange(1.0f);
  ClearStopPoints();
  end_handled_ = true;
  if (prerolling_) {
    end_handled_ = false;
    prerolling_ = false;
    ended_ = false;
    ApplyPendingRequests();
  }
}

void WmfMediaInstance::CueFirstFrame() {
  base::AutoLock held(instance_lock_);
  prerolling_ = true;
  // Without a start there is no end to finish the preroll.
  if (!StartInternal())
    prerolling_ = false;
}

void WmfMediaInstance::DoPlay() {
  base::AutoLock held(instance_lock_);
  play_wanted_ = true;
  if (pending_ || prerolling_) {
    request_ = kRequestStart;
    return;
  }
  if (state_ != kStarted) {
    ClearStopPoints();
    StartInternal();
  }
}

void WmfMediaInstance::DoPause() {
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
  PauseInternal();
}

void WmfMediaInstance::DoSeek(float seconds) {
  // The target comes from the browser unchecked; a value that has no 64-bit
  // position (NaN, infinities, beyond 29,000 years) seeks to the start.
  const float scaled = seconds * kHundredNsPerSecond;
  const int64_t position = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18f
                               ? static_cast<int64_t>(scaled)
                               : 0;
  base::AutoLock held(instance_lock_);
  if (!pending_ && !prerolling_) {
    SetPositionInternal(position);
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
  base::AutoLock held(instance_lock_);
  if (rate == requested_rate_)
    return;
  if (!pending_ && !prerolling_) {
    CommitRateChange(rate);
    return;
  }
  requested_rate_ = rate;
  // Re-establish the present state after the rate change.
  if (request_ == kRequestNone)
    request_ = static_cast<PendingRequest>(state_);
}

bool WmfMediaInstance::PauseForData() {
  base::AutoLock held(instance_lock_);
  // Only steady playback: a command, seek or preroll in flight lands by its
  // own rules, and an end reported stops the clock anyway.
  if (state_ != kStarted || pending_ || prerolling_ || seeking_ || ended_ ||
      !play_wanted_) {
    return false;
  }
  PauseInternal();
  if (!pending_)
    return false;  // refused: the session still runs
  // The landing pause of a position change: the pause's completion and
  // every data callback check whether enough has arrived to go on.
  resume_when_buffered_ = true;
  return true;
}

void WmfMediaInstance::OnDataArrived() {
  CheckForStarvation();
  ResumeIfBuffered();
}

// The end of a stream brings no data callback, and one without a length
// may end short of the bytes a resume waits for: the tick looks as well.
void WmfMediaInstance::TimeTick() {
  MediaInstanceBase::TimeTick();
  ResumeIfBuffered();
}

void WmfMediaInstance::ResumeIfBuffered() {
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
