#include "platform/dshow/quartz/audio_renderer.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quartz {

namespace {

// How far ahead of the clock samples go to the device.
constexpr REFERENCE_TIME kLead = 100 * 10000;
// Longest single wait for a clock that is not ours: it may jump without
// telling us, and this bounds how late we notice. Steady-state waits (one
// sample's length) are far shorter.
constexpr REFERENCE_TIME kMaxWait = 100 * 10000;
// Keeps the deadline arithmetic of far-off sample times in range.
constexpr REFERENCE_TIME kLongestWait = 3600LL * 10000000;
// A move of our clock ahead by more than this wakes its adviser to re-time
// its requests; smaller moves and moves back need no wake-up.
constexpr REFERENCE_TIME kPokeStep = 1 * 10000;
// Frames written at once, so that state changes get in between.
constexpr int kChunkMs = 20;

const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* mt) {
  if (mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
}

// Amplitude for a level in hundredths of a decibel; -10000 is silence.
float Gain(LONG level) {
  if (level <= -10000)
    return 0.0f;
  return static_cast<float>(std::pow(10.0, level / 2000.0));
}

}  // namespace

// ---------------------------------------------------------------------------
// AudioRendererInputPin
// ---------------------------------------------------------------------------

AudioRendererInputPin::AudioRendererInputPin(AudioRenderer* renderer)
    : InputPin(renderer, L"Audio Input pin (rendered)"), renderer_(renderer) {}

HRESULT AudioRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  if (mt->majortype != MEDIATYPE_Audio || !wfx)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const bool is_float = wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT &&
                        mt->subtype == MEDIASUBTYPE_IEEE_FLOAT &&
                        wfx->wBitsPerSample == 32;
  const bool is_pcm = wfx->wFormatTag == WAVE_FORMAT_PCM &&
                      mt->subtype == MEDIASUBTYPE_PCM &&
                      (wfx->wBitsPerSample == 8 || wfx->wBitsPerSample == 16 ||
                       wfx->wBitsPerSample == 24 || wfx->wBitsPerSample == 32);
  if (!is_float && !is_pcm)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (wfx->nChannels < 1 || wfx->nChannels > 8 ||
      wfx->nSamplesPerSec < static_cast<DWORD>(audio::kMinSampleRate) ||
      wfx->nSamplesPerSec > static_cast<DWORD>(audio::kMaxSampleRate) ||
      wfx->nBlockAlign != wfx->nChannels * wfx->wBitsPerSample / 8 ||
      wfx->nAvgBytesPerSec != wfx->nBlockAlign * wfx->nSamplesPerSec)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AudioRendererInputPin::Receive(IMediaSample* pSample) {
  if (!pSample)
    return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  return renderer_->ReceiveSample(pSample);
}

HRESULT AudioRendererInputPin::EndOfStream() {
  HRESULT hr = InputPin::EndOfStream();
  if (hr != S_OK)
    return hr;
  return renderer_->EndOfStreamReached();
}

HRESULT AudioRendererInputPin::BeginFlush() {
  InputPin::BeginFlush();
  renderer_->Flushing(true);
  return S_OK;
}

HRESULT AudioRendererInputPin::EndFlush() {
  renderer_->Flushing(false);
  return InputPin::EndFlush();
}

HRESULT AudioRendererInputPin::NewSegment(REFERENCE_TIME tStart,
                                          REFERENCE_TIME tStop,
                                          double dRate) {
  InputPin::NewSegment(tStart, tStop, dRate);
  renderer_->SetSegmentRate(dRate > 0 ? dRate : 1.0);
  return S_OK;
}

// ---------------------------------------------------------------------------
// AudioRenderer
// ---------------------------------------------------------------------------

AudioRenderer* AudioRenderer::Create(HRESULT* hr) {
  std::string error;
  std::unique_ptr<audio::AudioOutput> output =
      audio::CreateDefaultOutput(&error);
  if (!output) {
    *hr = VFW_E_NO_AUDIO_HARDWARE;
    return nullptr;
  }
  *hr = S_OK;
  return new AudioRenderer(std::move(output));
}

AudioRenderer::AudioRenderer(std::unique_ptr<audio::AudioOutput> output)
    : BaseFilter(CLSID_DSoundRender),
      input_(this),
      output_(std::move(output)),
      adviser_([this] {
        REFERENCE_TIME t = 0;
        GetTime(&t);
        return t;
      }) {}

AudioRenderer::~AudioRenderer() {
  adviser_.Shutdown();
  output_->Close();
}

HRESULT AudioRenderer::QueryExtra(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock)
    return com::QiHit(static_cast<IReferenceClock*>(this), ppv);
  if (riid == IID_IBasicAudio || riid == IID_IDispatch)
    return com::QiHit(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IMediaSeeking)
    return com::QiHit(static_cast<IMediaSeeking*>(this), ppv);
  return com::QiMiss(ppv);
}

// --- state ---

HRESULT AudioRenderer::Stop() {
  BaseFilter::Stop();
  std::lock_guard<std::mutex> hold(render_lock_);
  got_sample_ = false;
  end_of_stream_ = false;
  anchored_ = false;
  last_end_ = 0;
  if (opened_) {
    output_->Flush();
    output_->SetPaused(false);
  }
  render_changed_.notify_all();
  return S_OK;
}

HRESULT AudioRenderer::Pause() {
  const bool was_stopped = IsStopped();
  HRESULT hr = BaseFilter::Pause();
  if (FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> hold(render_lock_);
  if (opened_)
    output_->SetPaused(true);
  render_changed_.notify_all();
  if (was_stopped && input_.IsConnected() && !got_sample_)
    return S_FALSE;  // complete once a sample has arrived
  return S_OK;
}

HRESULT AudioRenderer::Run(REFERENCE_TIME tStart) {
  HRESULT hr = BaseFilter::Run(tStart);
  if (FAILED(hr))
    return hr;
  std::lock_guard<std::mutex> hold(render_lock_);
  if (opened_)
    output_->SetPaused(false);
  render_changed_.notify_all();
  return S_OK;
}

HRESULT AudioRenderer::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  std::unique_lock<std::mutex> hold(render_lock_);
  auto cued = [&] {
    return state() != State_Paused || got_sample_ || end_of_stream_ ||
           !input_.IsConnected();
  };
  if (!cued() && dwMilliSecsTimeout != 0) {
    if (dwMilliSecsTimeout == INFINITE)
      render_changed_.wait(hold, cued);
    else
      render_changed_.wait_for(
          hold, std::chrono::milliseconds(dwMilliSecsTimeout), cued);
  }
  *State = state();
  return cued() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT AudioRenderer::SetSyncSource(IReferenceClock* pClock) {
  // Holding a reference to ourselves would keep us alive forever.
  const bool self = pClock == static_cast<IReferenceClock*>(this);
  HRESULT hr = BaseFilter::SetSyncSource(self ? nullptr : pClock);
  std::lock_guard<std::mutex> hold(render_lock_);
  self_clock_ = self;
  // A wait in progress re-times itself on the new clock.
  render_changed_.notify_all();
  return hr;
}

HRESULT AudioRenderer::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock)
    return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(render_lock_);
    if (self_clock_) {
      *pClock = this;
      AddRef();
      return S_OK;
    }
  }
  return BaseFilter::GetSyncSource(pClock);
}

// --- clock ---

HRESULT AudioRenderer::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(clock_lock_);
  REFERENCE_TIME t = MonotonicNow() + offset_;
  if (t < last_time_)
    t = last_time_;  // a reference clock never goes back
  last_time_ = t;
  *pTime = t;
  return S_OK;
}

HRESULT AudioRenderer::AdviseTime(REFERENCE_TIME baseTime,
                                  REFERENCE_TIME streamTime,
                                  HEVENT hEvent,
                                  DWORD_PTR* pdwAdviseCookie) {
  return adviser_.AdviseTime(baseTime, streamTime,
                             reinterpret_cast<HANDLE>(hEvent), pdwAdviseCookie);
}

HRESULT AudioRenderer::AdvisePeriodic(REFERENCE_TIME startTime,
                                      REFERENCE_TIME periodTime,
                                      HSEMAPHORE hSemaphore,
                                      DWORD_PTR* pdwAdviseCookie) {
  return adviser_.AdvisePeriodic(startTime, periodTime,
                                 reinterpret_cast<HANDLE>(hSemaphore),
                                 pdwAdviseCookie);
}

HRESULT AudioRenderer::Unadvise(DWORD_PTR dwAdviseCookie) {
  return adviser_.Unadvise(dwAdviseCookie);
}

bool AudioRenderer::SlaveClockLocked() {
  // Only while the device really holds audio: an output that takes frames
  // as fast as they come (a file) says nothing about time.
  if (!anchored_ || !opened_ || rate_ != 1.0 || state() != State_Running)
    return false;
  const int64_t played = output_->FramesPlayed();
  const int64_t written = output_->FramesWritten();
  if (played >= written || played < anchor_frames_)
    return false;
  const REFERENCE_TIME position =
      anchor_stream_ + (played - anchor_frames_) * 10000000 / sample_rate_;
  const REFERENCE_TIME audio_time = run_start() + position;
  std::lock_guard<std::mutex> hold(clock_lock_);
  offset_ = audio_time - MonotonicNow();
  // Measured from the lowest offset since the last wake-up, so a slow drift
  // ahead is caught up with too.
  if (offset_ < poked_offset_)
    poked_offset_ = offset_;
  if (offset_ - poked_offset_ <= kPokeStep)
    return false;
  poked_offset_ = offset_;
  return true;
}

REFERENCE_TIME AudioRenderer::GraphTime() {
  bool self;
  {
    // render_lock_ is held by our callers; self_clock_ is only written
    // under it too.
    self = self_clock_;
  }
  REFERENCE_TIME t = 0;
  if (self) {
    GetTime(&t);
    return t;
  }
  if (ComPtr<IReferenceClock> c = clock()) {
    if (SUCCEEDED(c->GetTime(&t)))
      return t;
  }
  return MonotonicNow();
}

bool AudioRenderer::StreamGoesOnLocked() {
  return !flushing_ && !IsStopped();
}

bool AudioRenderer::WaitForTime(std::unique_lock<std::mutex>& hold,
                                REFERENCE_TIME t) {
  for (;;) {
    if (!StreamGoesOnLocked())
      return false;
    if (state() == State_Running) {
      const REFERENCE_TIME now = GraphTime();
      if (now >= t)
        return true;
      // Our own clock moves only here, on this thread (SlaveClockLocked),
      // and every state or clock change notifies: wait to the due time,
      // rounded up so that it has come on waking.
      const REFERENCE_TIME wait =
          std::min(t - now, self_clock_ ? kLongestWait : kMaxWait);
      render_changed_.wait_for(hold,
                               std::chrono::microseconds((wait + 9) / 10));
    } else {
      render_changed_.wait(hold);
    }
  }
}

// --- streaming ---

HRESULT AudioRenderer::ReceiveSample(IMediaSample* sample) {
  MediaType mt = input_.connection_type();
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    // A format change on the fly is not taken.
    DeleteMediaType(changed);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const WAVEFORMATEX* wfx = WaveFormat(mt.get());
  if (!wfx)
    return VFW_E_NOT_CONNECTED;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p)
    return E_POINTER;
  const LONG bytes = sample->GetActualDataLength();
  const int channels = wfx->nChannels;
  const int frames = bytes / wfx->nBlockAlign;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));

  std::unique_lock<std::mutex> hold(render_lock_);
  if (!StreamGoesOnLocked())
    return flushing_ ? S_FALSE : VFW_E_WRONG_STATE;
  if (!opened_) {
    std::string error;
    if (!output_->Open(static_cast<int>(wfx->nSamplesPerSec), channels,
                       &error)) {
      hold.unlock();
      NotifyEvent(EC_ERRORABORT, VFW_E_NO_AUDIO_HARDWARE, 0);
      input_.SetRuntimeError();
      return VFW_E_NO_AUDIO_HARDWARE;
    }
    opened_ = true;
    sample_rate_ = static_cast<int>(wfx->nSamplesPerSec);
    channels_ = channels;
    output_->SetPaused(state() != State_Running);
  }
  // The first sample completes a pause.
  if (!got_sample_) {
    got_sample_ = true;
    render_changed_.notify_all();
  }
  // Held while paused, until run, stop or flush.
  while (StreamGoesOnLocked() && state() == State_Paused)
    render_changed_.wait(hold);
  if (!StreamGoesOnLocked())
    return flushing_ ? S_FALSE : VFW_E_WRONG_STATE;

  if (rate_ != 1.0) {
    // Consumed on the clock, not played.
    if (!WaitForTime(hold, run_start() + (timed ? stop : 0)))
      return flushing_ ? S_FALSE : VFW_E_WRONG_STATE;
    return S_OK;
  }
  if (timed && !WaitForTime(hold, run_start() + start - kLead))
    return flushing_ ? S_FALSE : VFW_E_WRONG_STATE;

  // To float, at the levels asked for.
  conversion_.resize(static_cast<size_t>(frames) * channels);
  float* out = conversion_.data();
  const size_t count = conversion_.size();
  switch (wfx->wBitsPerSample) {
    case 8:
      for (size_t i = 0; i < count; ++i)
        out[i] = (static_cast<int>(p[i]) - 128) / 128.0f;
      break;
    case 16:
      for (size_t i = 0; i < count; ++i) {
        int16_t v;
        memcpy(&v, p + 2 * i, 2);
        out[i] = v / 32768.0f;
      }
      break;
    case 24:
      for (size_t i = 0; i < count; ++i) {
        int32_t v = (p[3 * i] << 8) | (p[3 * i + 1] << 16) |
                    (static_cast<int32_t>(p[3 * i + 2]) << 24);
        out[i] = (v >> 8) / 8388608.0f;
      }
      break;
    case 32:
      if (wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        memcpy(out, p, count * sizeof(float));
      } else {
        for (size_t i = 0; i < count; ++i) {
          int32_t v;
          memcpy(&v, p + 4 * i, 4);
          out[i] = static_cast<float>(v / 2147483648.0);
        }
      }
      break;
  }
  ApplyLevels(out, frames, channels);

  if (timed)
    last_end_ = stop;
  if (!anchored_) {
    anchored_ = true;
    anchor_frames_ = output_->FramesWritten();
    anchor_stream_ = timed ? start : 0;
  }
  const int chunk = std::max(1, sample_rate_ * kChunkMs / 1000);
  int done = 0;
  bool clock_moved = false;
  while (done < frames) {
    if (!StreamGoesOnLocked())
      return flushing_ ? S_FALSE : VFW_E_WRONG_STATE;
    const int n = std::min(chunk, frames - done);
    // Written without the lock, so state changes and flushes can get in
    // (a flush of the output wakes a blocked write).
    hold.unlock();
    int written = output_->Write(out + static_cast<size_t>(done) * channels, n);
    hold.lock();
    if (written < 0)
      return E_FAIL;
    done += n;
    clock_moved |= SlaveClockLocked();
  }
  if (clock_moved)
    adviser_.Poke();
  return S_OK;
}

void AudioRenderer::ApplyLevels(float* samples, int frames, int channels) {
  const float gain = Gain(volume_.load());
  const LONG balance = balance_.load();
  float left = gain, right = gain;
  if (balance > 0)
    left *= Gain(-balance);
  else if (balance < 0)
    right *= Gain(balance);
  if (gain == 1.0f && left == 1.0f && right == 1.0f)
    return;
  for (int f = 0; f < frames; ++f) {
    float* s = samples + static_cast<size_t>(f) * channels;
    for (int c = 0; c < channels; ++c) {
      const float g = channels < 2 ? gain
                      : c == 0     ? left
                      : c == 1     ? right
                                   : gain;
      s[c] *= g;
    }
  }
}

HRESULT AudioRenderer::EndOfStreamReached() {
  std::unique_lock<std::mutex> hold(render_lock_);
  end_of_stream_ = true;
  render_changed_.notify_all();
  // EC_COMPLETE once running and everything written has played.
  for (;;) {
    if (!StreamGoesOnLocked())
      return S_OK;
    if (state() == State_Running) {
      const int64_t left = opened_ && rate_ == 1.0 ? output_->FramesWritten() -
                                                         output_->FramesPlayed()
                                                   : 0;
      if (left <= 0) {
        // An output that takes frames at once (a file) has "played" them
        // early: wait for the clock to reach the end as well.
        if (!WaitForTime(hold, run_start() + last_end_))
          return S_OK;
        break;
      }
      // As long as the device needs to play what it holds, rounded up;
      // a device that lags gets another wait for what is left then.
      render_changed_.wait_for(
          hold, std::chrono::microseconds((left * 1000000 + sample_rate_ - 1) /
                                          sample_rate_));
    } else {
      render_changed_.wait(hold);
    }
  }
  hold.unlock();
  NotifyEvent(EC_COMPLETE, S_OK,
              reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

void AudioRenderer::Flushing(bool begin) {
  std::lock_guard<std::mutex> hold(render_lock_);
  flushing_ = begin;
  if (begin) {
    got_sample_ = false;
    end_of_stream_ = false;
    anchored_ = false;
    last_end_ = 0;
    if (opened_)
      output_->Flush();
  }
  render_changed_.notify_all();
}

void AudioRenderer::SetSegmentRate(double rate) {
  std::lock_guard<std::mutex> hold(render_lock_);
  rate_ = rate;
  anchored_ = false;
}

// --- IBasicAudio ---

HRESULT AudioRenderer::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo)
    return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
HRESULT AudioRenderer::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}
HRESULT AudioRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}
HRESULT AudioRenderer::Invoke(DISPID,
                              REFIID,
                              LCID,
                              WORD,
                              DISPPARAMS*,
                              VARIANT*,
                              EXCEPINFO*,
                              UINT*) {
  return E_NOTIMPL;
}

HRESULT AudioRenderer::put_Volume(LONG lVolume) {
  if (lVolume > 0 || lVolume < -10000)
    return E_INVALIDARG;
  volume_.store(lVolume);
  return S_OK;
}

HRESULT AudioRenderer::get_Volume(LONG* plVolume) {
  if (!plVolume)
    return E_POINTER;
  *plVolume = volume_.load();
  return S_OK;
}

HRESULT AudioRenderer::put_Balance(LONG lBalance) {
  if (lBalance > 10000 || lBalance < -10000)
    return E_INVALIDARG;
  balance_.store(lBalance);
  return S_OK;
}

HRESULT AudioRenderer::get_Balance(LONG* plBalance) {
  if (!plBalance)
    return E_POINTER;
  *plBalance = balance_.load();
  return S_OK;
}

// --- IMediaSeeking ---

ComPtr<IMediaSeeking> AudioRenderer::Upstream() {
  ComPtr<IMediaSeeking> seeking;
  if (ComPtr<IPin> up = input_.peer()) {
    up->QueryInterface(IID_IMediaSeeking,
                       reinterpret_cast<void**>(seeking.GetAddressOf()));
  }
  return seeking;
}

#define NPM_PASS(name, params, args)       \
  HRESULT AudioRenderer::name params {     \
    ComPtr<IMediaSeeking> up = Upstream(); \
    return up ? up->name args : E_NOTIMPL; \
  }
NPM_PASS(GetCapabilities, (DWORD * a), (a))
NPM_PASS(CheckCapabilities, (DWORD * a), (a))
NPM_PASS(IsFormatSupported, (const GUID* a), (a))
NPM_PASS(QueryPreferredFormat, (GUID * a), (a))
NPM_PASS(GetTimeFormat, (GUID * a), (a))
NPM_PASS(IsUsingTimeFormat, (const GUID* a), (a))
NPM_PASS(SetTimeFormat, (const GUID* a), (a))
NPM_PASS(GetDuration, (LONGLONG * a), (a))
NPM_PASS(GetStopPosition, (LONGLONG * a), (a))
NPM_PASS(GetCurrentPosition, (LONGLONG * a), (a))
NPM_PASS(ConvertTimeFormat,
         (LONGLONG * a, const GUID* b, LONGLONG c, const GUID* d),
         (a, b, c, d))
NPM_PASS(SetPositions,
         (LONGLONG * a, DWORD b, LONGLONG* c, DWORD d),
         (a, b, c, d))
NPM_PASS(GetPositions, (LONGLONG * a, LONGLONG* b), (a, b))
NPM_PASS(GetAvailable, (LONGLONG * a, LONGLONG* b), (a, b))
NPM_PASS(SetRate, (double a), (a))
NPM_PASS(GetRate, (double* a), (a))
NPM_PASS(GetPreroll, (LONGLONG * a), (a))
#undef NPM_PASS

}  // namespace quartz
