#include "npapi/media/dshow/dshow_media_instance.h"

#include <math.h>

#include <utility>

#include "npapi/media/dshow/network_source_filter.h"
#include "npapi/media/dshow/video_renderer.h"
#include "npapi/media/playback_state.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"

namespace media_plugin {

using Microsoft::WRL::ComPtr;

namespace {

constexpr float kUnitsPerSecond = 10000000.0f;
constexpr LONG kSilence = -10000;

// Seconds to 100-ns units, in single precision, truncated toward zero.
LONGLONG ToUnits(float seconds) {
  return static_cast<LONGLONG>(seconds * kUnitsPerSecond);
}

float ToSeconds(LONGLONG units) {
  return static_cast<float>(static_cast<double>(units)) / kUnitsPerSecond;
}

bool IsAudioType(const std::string& mime_type) {
  return mime_type.rfind("audio/", 0) == 0;
}

}  // namespace

DShowMediaInstance::DShowMediaInstance(
    MediaInstanceClient* client,
    base::scoped_refptr<base::TaskRunner> media_task_runner)
    : MediaInstanceBase(client, std::move(media_task_runner)) {
  DETACH_FROM_SEQUENCE(media_sequence_);
}

DShowMediaInstance::~DShowMediaInstance() {
  // The filters first; the graph, which holds them too, last.
  events_.Reset();
  source_filter_.Reset();
  audio_renderer_.Reset();
  video_renderer_.Reset();
  basic_audio_.Reset();
  control_.Reset();
  seeking_.Reset();
  graph_.Reset();
}

bool DShowMediaInstance::DoInitialize() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  HRESULT hr = CoCreateInstance(
      CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
      reinterpret_cast<void**>(graph_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DirectShow: creating the filter graph hr=0x%08x",
                  static_cast<unsigned>(hr));
    return false;
  }
  if (FAILED(hr = graph_.As(&seeking_)) || FAILED(hr = graph_.As(&control_))) {
    NPM_LOG_ERROR("DirectShow: the graph's seeking or control hr=0x%08x",
                  static_cast<unsigned>(hr));
    return false;
  }
  // Without the graph's events the end of the stream goes unseen, but
  // playback itself does not need them.
  if (FAILED(hr = graph_.As(&events_))) {
    NPM_LOG(kWarning, "DirectShow: the graph has no events hr=0x%08x",
            static_cast<unsigned>(hr));
  }
  video_renderer_ = new VideoRenderer(this);
  hr = graph_->AddFilter(video_renderer_.Get(), L"Video Mixing Renderer");
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DirectShow: adding the video renderer hr=0x%08x",
                  static_cast<unsigned>(hr));
    return false;
  }
  audio_renderer_.Reset();
  hr = CoCreateInstance(
      CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
      reinterpret_cast<void**>(audio_renderer_.ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr) && audio_renderer_) {
    hr = graph_->AddFilter(audio_renderer_.Get(), L"Audio Renderer");
    if (FAILED(hr)) {
      NPM_LOG_ERROR("DirectShow: adding the audio renderer hr=0x%08x",
                    static_cast<unsigned>(hr));
      return false;
    }
  } else {
    // Not an error: video still plays without it.
    NPM_LOG(kWarning, "DirectShow: no audio renderer hr=0x%08x",
            static_cast<unsigned>(hr));
    audio_renderer_.Reset();
  }
  source_filter_ = new NetworkSourceFilter(GetNetworkSource());
  hr = graph_->AddFilter(source_filter_.Get(), L"Network Source Filter");
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DirectShow: adding the source filter hr=0x%08x",
                  static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DShowMediaInstance::DoShutdown() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (control_)
    control_->Stop();
}

FrameSurface* DShowMediaInstance::GetFrameSurface() {
  return video_renderer_.Get();
}

LONG DShowMediaInstance::VolumeToLevel(float volume, bool muted) {
  if (muted || volume == 0.0f)
    return kSilence;
  const float log = static_cast<float>(log10(static_cast<double>(volume)));
  const LONG level = static_cast<LONG>(log * 2500.0f);
  return level >= kSilence ? level : kSilence;
}

void DShowMediaInstance::ApplyVolume() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (!basic_audio_)
    return;
  const HRESULT hr =
      basic_audio_->put_Volume(VolumeToLevel(GetVolume(), IsMuted()));
  if (FAILED(hr))
    NPM_LOG_ERROR("DirectShow: put_Volume hr=0x%08x",
                  static_cast<unsigned>(hr));
}

bool DShowMediaInstance::IsSeekPending() {
  return GetPlaybackState()->HasVideo() && video_renderer_ &&
         video_renderer_->SeekPending();
}

float DShowMediaInstance::GetBackEndTime() {
  // At the end the time is the duration: the last frame starts before it.
  if (ended_)
    return GetBackEndDuration();
  LONGLONG t = 0;
  if (GetPlaybackState()->HasVideo()) {
    if (video_renderer_)
      t = video_renderer_->LastPosition();
  } else if (seeking_) {
    seeking_->GetCurrentPosition(&t);
  }
  return ToSeconds(t);
}

ComPtr<IPin> DShowMediaInstance::FindPin(IBaseFilter* filter,
                                         PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf())) || !pins)
    return nullptr;
  pins->Reset();
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1 ||
        !pin) {
      return nullptr;
    }
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != direction)
      continue;
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.GetAddressOf()) == VFW_E_NOT_CONNECTED || !peer)
      return pin;
  }
}

HRESULT DShowMediaInstance::ConnectAudio() {
  ComPtr<IPin> audio_pin = FindPin(audio_renderer_.Get(), PINDIR_INPUT);
  if (!audio_pin)
    return E_FAIL;
  ComPtr<IEnumFilters> filters;
  HRESULT hr = graph_->EnumFilters(filters.GetAddressOf());
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DirectShow: EnumFilters hr=0x%08x",
                  static_cast<unsigned>(hr));
    return hr;
  }
  filters->Reset();
  for (;;) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    if (filters->Next(1, filter.GetAddressOf(), &fetched) != S_OK ||
        fetched != 1 || !filter) {
      break;
    }
    ComPtr<IPin> out = FindPin(filter.Get(), PINDIR_OUTPUT);
    if (!out)
      continue;
    hr = graph_->Connect(out.Get(), audio_pin.Get());
    if (SUCCEEDED(hr))
      return hr;
  }
  return E_FAIL;
}

bool DShowMediaInstance::BuildPipeline(const std::string& stream_mime_type,
                                       bool) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (!graph_ || !source_filter_ || !video_renderer_)
    return false;
  IPin* source_pin = source_filter_->GetPin(0);
  ComPtr<IPin> renderer_pin = FindPin(video_renderer_.Get(), PINDIR_INPUT);
  if (!renderer_pin) {
    NPM_LOG_ERROR(
        "DirectShow: the video renderer has no free input pin "
        "hr=0x%08x",
        static_cast<unsigned>(E_FAIL));
    return false;
  }
  HRESULT video = E_FAIL;
  HRESULT audio = E_FAIL;
  if (!IsAudioType(stream_mime_type) && !IsAudioType(GetMimeType()))
    video = graph_->Connect(source_pin, renderer_pin.Get());
  if (audio_renderer_)
    audio = ConnectAudio();
  if (FAILED(video) && FAILED(audio)) {
    NPM_LOG_ERROR(
        "DirectShow: neither video (hr=0x%08x) nor audio could be "
        "connected hr=0x%08x",
        static_cast<unsigned>(video), static_cast<unsigned>(audio));
    return false;
  }
  if (SUCCEEDED(audio)) {
    if (FAILED(audio_renderer_.As(&basic_audio_)))
      basic_audio_.Reset();
  } else {
    basic_audio_.Reset();
  }
  OnPipelineStarted(SUCCEEDED(video), SUCCEEDED(audio));
  // The graph is connected synchronously, so there is no session event to
  // wait for: media without video is ready once its audio branch exists.
  // The base counts this only without video, and reports once.
  if (SUCCEEDED(audio))
    TopologyCreated();
  return true;
}

float DShowMediaInstance::GetBackEndDuration() {
  LONGLONG d = 0;
  if (seeking_)
    seeking_->GetDuration(&d);
  return ToSeconds(d);
}

void DShowMediaInstance::CueFirstFrame() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (control_)
    control_->StopWhenReady();
}

void DShowMediaInstance::SeekDone() {
  // PlaybackState's lock comes before the network source's, which comes
  // before the wrapper's and, through it, the surface locks: taking it under
  // the listener lock would close a cycle. Queued tasks die with the media
  // thread, which this instance outlives.
  media_task_runner()->PostTask(
      FROM_HERE_WITH_LABEL("media_plugin::DShowMediaInstance::SeekDone"),
      [this] { MediaInstanceBase::SeekDone(); });
}

void DShowMediaInstance::TimeTick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  ReadGraphEvents();
  MediaInstanceBase::TimeTick();
}

void DShowMediaInstance::ReadGraphEvents() {
  if (!events_)
    return;
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  bool failed = false;
  while (events_->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    if (code == EC_COMPLETE) {
      // A filter that aborts sends its end of stream downstream too.
      if (!aborted_)
        ended_ = true;
    } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
      NPM_LOG_ERROR(
          "DirectShow: playback stopped by an error (event %ld) "
          "hr=0x%08x",
          static_cast<long>(code), static_cast<unsigned>(param1));
      aborted_ = true;
      ended_ = false;
      failed = true;
    }
    events_->FreeEventParams(code, param1, param2);
  }
  // The stream will not go on by itself: without a report the host would
  // wait on an element that neither plays nor ends.
  if (failed)
    PlaybackFailed();
}

void DShowMediaInstance::DoPlay() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  ended_ = false;
  aborted_ = false;
  if (control_)
    control_->Run();
}

void DShowMediaInstance::DoPause() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (control_)
    control_->Pause();
}

void DShowMediaInstance::DoSeek(float seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  LONGLONG t = ToUnits(seconds);
  ended_ = false;
  aborted_ = false;
  // The graph is stopped around the seek and then put back in its state, so
  // the splitter starts its streams afresh at the target instead of
  // flushing them while they deliver. A splitter that seeks once for each
  // renderer flushes twice, and the system's has been seen to strand a
  // streaming thread when a sample meets the second flush: that stream
  // never delivers again and the graph's Stop waits for it forever.
  OAFilterState state = State_Stopped;
  if (control_ && FAILED(control_->GetState(0, &state)))
    state = State_Stopped;
  if (state != State_Stopped)
    control_->Stop();
  if (video_renderer_)
    video_renderer_->SetSeekTarget(t);
  if (seeking_) {
    LONGLONG stop = 0;
    const HRESULT hr = seeking_->SetPositions(
        &t, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) {
      NPM_LOG_ERROR("DirectShow: SetPositions hr=0x%08x",
                    static_cast<unsigned>(hr));
    }
  }
  if (state == State_Running)
    control_->Run();
  else if (state == State_Paused)
    control_->Pause();
}

void DShowMediaInstance::DoSetRate(float rate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (rate == 0.0f || !seeking_)
    return;
  const HRESULT hr = seeking_->SetRate(static_cast<double>(rate));
  if (FAILED(hr)) {
    NPM_LOG_ERROR("DirectShow: SetRate (%g) hr=0x%08x",
                  static_cast<double>(rate), static_cast<unsigned>(hr));
  }
}

}  // namespace media_plugin
