#include "platform/mf/mf/audio_stream_sink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform/audio/null_audio_output.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// Samples queued or asked for: enough to cover the lead below several times.
constexpr int kTargetQueue = 8;
// How far ahead of the clock samples go to the output.
constexpr LONGLONG kLead = 1'000'000;  // 100 ms

std::atomic<int64_t> g_render_wakeups{0};
std::atomic<int64_t> g_render_samples{0};

}  // namespace

void AudioStreamSink::RenderCounts(LONGLONG* wakeups, LONGLONG* samples) {
  *wakeups = g_render_wakeups.load(std::memory_order_relaxed);
  *samples = g_render_samples.load(std::memory_order_relaxed);
}

AudioStreamSink::AudioStreamSink(IMFMediaSink* owner,
                                 std::unique_ptr<audio::AudioOutput> output)
    : output_(std::move(output)), owner_(owner) {}

AudioStreamSink::~AudioStreamSink() {
  Shutdown();
  for (Item& item : items_)
    ClearItem(&item);
}

HRESULT AudioStreamSink::Initialize() {
  HRESULT hr = MFCreateEventQueue(queue_.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  if (!render_thread_.Start() ||
      !render_thread_.task_runner()->PostTask(
          FROM_HERE_WITH_LABEL("mf::AudioStreamSink::RenderLoop"),
          [this] { RenderLoop(); }))
    return E_FAIL;
  return S_OK;
}

void AudioStreamSink::ClearItem(Item* item) {
  if (!item->sample)
    PropVariantClear(&item->context);
  item->sample.Reset();
}

void AudioStreamSink::Shutdown() {
  ComPtr<IMFMediaEventQueue> queue;
  ComPtr<IMFMediaSink> owner;
  ComPtr<IMFPresentationClock> clock;
  {
    base::AutoLock lock(sink_lock_);
    if (quit_)
      return;
    quit_ = true;
    shut_down_ = true;
    NotifyRenderLocked();
    queue = std::move(queue_);
    owner = std::move(owner_);
    clock = std::move(clock_);
  }
  output_->Close();  // wakes a write waiting for room
  render_thread_.Stop();
  if (queue)
    queue->Shutdown();
}

void AudioStreamSink::NotifyRenderLocked() {
  ++render_changes_;
  wake_.Broadcast();
}

bool AudioStreamSink::WaitUntilLocked(base::TimeTicks due) {
  const uint64_t seen = render_changes_;
  while (!quit_ && render_changes_ == seen) {
    const base::TimeDelta left = due - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return true;
    wake_.TimedWait(left);
    g_render_wakeups.fetch_add(1, std::memory_order_relaxed);
  }
  return false;
}

void AudioStreamSink::SetClock(IMFPresentationClock* clock) {
  ComPtr<IMFPresentationClock> old;
  base::AutoLock lock(sink_lock_);
  old = std::move(clock_);
  clock_ = clock;
  NotifyRenderLocked();
}

HRESULT AudioStreamSink::Queue(MediaEventType type,
                               HRESULT status,
                               const PROPVARIANT* value) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(sink_lock_);
    queue = queue_;
  }
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->QueueEventParamVar(type, GUID_NULL, status, value);
}

void AudioStreamSink::RequestMoreLocked() {
  if (shut_down_ || state_ == ClockState::kStopped)
    return;
  while (queued_samples_ + requests_ < kTargetQueue) {
    ++requests_;
    if (queue_)
      queue_->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK,
                                 nullptr);
  }
}

HRESULT AudioStreamSink::OnClockStart(LONGLONG offset) {
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (offset != PRESENTATION_CURRENT_POSITION)
    start_offset_ = offset;
  state_ = ClockState::kStarted;
  if (output_open_)
    output_->SetPaused(false);
  if (queue_)
    queue_->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr);
  RequestMoreLocked();
  NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::OnClockRestart() {
  return OnClockStart(PRESENTATION_CURRENT_POSITION);
}

HRESULT AudioStreamSink::OnClockStop() {
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  state_ = ClockState::kStopped;
  start_offset_ = 0;
  if (output_open_)
    output_->Flush();
  if (queue_)
    queue_->QueueEventParamVar(MEStreamSinkStopped, GUID_NULL, S_OK, nullptr);
  NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::OnClockPause() {
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  state_ = ClockState::kPaused;
  if (output_open_)
    output_->SetPaused(true);
  if (queue_)
    queue_->QueueEventParamVar(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr);
  NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::OnClockSetRate(float rate) {
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  rate_ = rate;
  NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator ||
      riid == IID_IMFStreamSink)
    return com::QiHit(static_cast<IMFStreamSink*>(this), ppv);
  if (riid == IID_IMFMediaTypeHandler)
    return com::QiHit(static_cast<IMFMediaTypeHandler*>(this), ppv);
  if (riid == IID_IMFAudioStreamVolume)
    return com::QiHit(static_cast<IMFAudioStreamVolume*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT AudioStreamSink::GetEvent(DWORD flags, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(sink_lock_);
    queue = queue_;
  }
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->GetEvent(flags, event);
}

HRESULT AudioStreamSink::BeginGetEvent(IMFAsyncCallback* callback,
                                       IUnknown* state) {
  base::AutoLock lock(sink_lock_);
  if (!queue_)
    return MF_E_SHUTDOWN;
  return queue_->BeginGetEvent(callback, state);
}

HRESULT AudioStreamSink::EndGetEvent(IMFAsyncResult* result,
                                     IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(sink_lock_);
    queue = queue_;
  }
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->EndGetEvent(result, event);
}

HRESULT AudioStreamSink::QueueEvent(MediaEventType type,
                                    REFGUID extended_type,
                                    HRESULT status,
                                    const PROPVARIANT* value) {
  base::AutoLock lock(sink_lock_);
  if (!queue_)
    return MF_E_SHUTDOWN;
  return queue_->QueueEventParamVar(type, extended_type, status, value);
}

HRESULT AudioStreamSink::GetMediaSink(IMFMediaSink** sink) {
  if (!sink)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  *sink = nullptr;
  if (shut_down_ || !owner_)
    return MF_E_SHUTDOWN;
  return owner_.CopyTo(sink);
}

HRESULT AudioStreamSink::GetIdentifier(DWORD* id) {
  if (!id)
    return E_POINTER;
  *id = kStreamId;
  return S_OK;
}

HRESULT AudioStreamSink::GetMediaTypeHandler(IMFMediaTypeHandler** handler) {
  if (!handler)
    return E_POINTER;
  return com::QiHit(static_cast<IMFMediaTypeHandler*>(this),
                    reinterpret_cast<void**>(handler));
}

HRESULT AudioStreamSink::ProcessSample(IMFSample* sample) {
  if (!sample)
    return E_POINTER;
  LONGLONG time = 0;
  HRESULT hr = sample->GetSampleTime(&time);
  if (FAILED(hr))
    return hr;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!type_)
    return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (state_ == ClockState::kStopped)
    return MF_E_INVALIDREQUEST;
  if (requests_ > 0)
    --requests_;
  Item item;
  PropVariantInit(&item.context);
  item.sample = sample;
  const bool was_empty = items_.empty();
  items_.push_back(std::move(item));
  ++queued_samples_;
  // Behind the front the sample changes nothing the render thread waits
  // for; only a new front does.
  if (was_empty)
    NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::PlaceMarker(MFSTREAMSINK_MARKER_TYPE type,
                                     const PROPVARIANT* value,
                                     const PROPVARIANT* context) {
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  Item item;
  PropVariantInit(&item.context);
  if (context)
    PropVariantCopy(&item.context, context);
  const bool was_empty = items_.empty();
  items_.push_back(std::move(item));
  if (was_empty)
    NotifyRenderLocked();
  return S_OK;
}

HRESULT AudioStreamSink::Flush() {
  std::deque<Item> dropped;
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(sink_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    dropped.swap(items_);
    queued_samples_ = 0;
    requests_ = 0;
    NotifyRenderLocked();
    queue = queue_;
    if (output_open_)
      output_->Flush();
  }
  for (Item& item : dropped) {
    if (!item.sample && queue)
      queue->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, E_ABORT,
                                &item.context);
    ClearItem(&item);
  }
  return S_OK;
}

HRESULT AudioStreamSink::IsMediaTypeSupported(IMFMediaType* type,
                                              IMFMediaType** closest) {
  if (closest)
    *closest = nullptr;
  if (!type)
    return E_POINTER;
  GUID major = GUID_NULL, subtype = GUID_NULL;
  if (FAILED(type->GetMajorType(&major)) || major != MFMediaType_Audio ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      subtype != MFAudioFormat_Float)
    return MF_E_INVALIDMEDIATYPE;
  UINT32 rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  UINT32 channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
  UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  if (rate < static_cast<UINT32>(audio::kMinSampleRate) ||
      rate > static_cast<UINT32>(audio::kMaxSampleRate) || channels == 0 ||
      channels > static_cast<UINT32>(audio::kMaxChannels) || bits != 32)
    return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

HRESULT AudioStreamSink::GetMediaTypeCount(DWORD* count) {
  if (!count)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT AudioStreamSink::GetMediaTypeByIndex(DWORD, IMFMediaType** type) {
  if (type)
    *type = nullptr;
  return MF_E_NO_MORE_TYPES;
}

HRESULT AudioStreamSink::SetCurrentMediaType(IMFMediaType* type) {
  HRESULT hr = IsMediaTypeSupported(type, nullptr);
  if (FAILED(hr))
    return hr;
  const int rate = static_cast<int>(
      MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
  const int channels =
      static_cast<int>(MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0));
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (output_open_) {
    if (rate != sample_rate_ || channels != channels_)
      return MF_E_INVALIDREQUEST;  // the device keeps its first format
  } else {
    std::string error;
    if (!output_->Open(rate, channels, &error))
      return MF_E_NO_AUDIO_PLAYBACK_DEVICE;
    output_open_ = true;
    sample_rate_ = rate;
    channels_ = channels;
    volumes_.assign(channels, 1.0f);
  }
  type_ = type;
  return S_OK;
}

HRESULT AudioStreamSink::GetCurrentMediaType(IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  *type = nullptr;
  if (!type_)
    return MF_E_NOT_INITIALIZED;
  return type_.CopyTo(type);
}

HRESULT AudioStreamSink::GetMajorType(GUID* major) {
  if (!major)
    return E_POINTER;
  *major = MFMediaType_Audio;
  return S_OK;
}

HRESULT AudioStreamSink::GetChannelCount(UINT32* count) {
  if (!count)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  *count = static_cast<UINT32>(channels_);
  return S_OK;
}

HRESULT AudioStreamSink::SetChannelVolume(UINT32 index, const float level) {
  if (!(level >= 0.0f && level <= 1.0f))
    return E_INVALIDARG;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (index >= volumes_.size())
    return E_INVALIDARG;
  volumes_[index] = level;
  return S_OK;
}

HRESULT AudioStreamSink::GetChannelVolume(UINT32 index, float* level) {
  if (!level)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (index >= volumes_.size())
    return E_INVALIDARG;
  *level = volumes_[index];
  return S_OK;
}

HRESULT AudioStreamSink::SetAllVolumes(UINT32 count, const float* levels) {
  if (!levels)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (count != volumes_.size())
    return E_INVALIDARG;
  for (UINT32 i = 0; i < count; ++i) {
    if (!(levels[i] >= 0.0f && levels[i] <= 1.0f))
      return E_INVALIDARG;
  }
  std::copy(levels, levels + count, volumes_.begin());
  return S_OK;
}

HRESULT AudioStreamSink::GetAllVolumes(UINT32 count, float* levels) {
  if (!levels)
    return E_POINTER;
  base::AutoLock lock(sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (count != volumes_.size())
    return E_INVALIDARG;
  std::copy(volumes_.begin(), volumes_.end(), levels);
  return S_OK;
}

void AudioStreamSink::RenderLoop() {
  base::AutoLock lock(sink_lock_);
  while (!quit_) {
    if (state_ != ClockState::kStarted || items_.empty() || !clock_) {
      wake_.Wait();
      g_render_wakeups.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    Item& front = items_.front();
    if (!front.sample) {
      // Everything before the marker has gone to the output.
      Item marker = std::move(items_.front());
      items_.pop_front();
      if (queue_)
        queue_->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK,
                                   &marker.context);
      ClearItem(&marker);
      continue;
    }
    LONGLONG time = 0, duration = 0;
    front.sample->GetSampleTime(&time);
    front.sample->GetSampleDuration(&duration);
    const bool before_start = time + duration <= start_offset_;
    if (!before_start) {
      MFTIME now = 0;
      ComPtr<IMFPresentationClock> clock = clock_;
      {
        base::AutoUnlock unlock(sink_lock_);
        clock->GetTime(&now);
      }
      if (quit_ || items_.empty() || state_ != ClockState::kStarted)
        continue;  // things changed while the clock was read
      if (rate_ <= 0.0f) {
        wake_.Wait();  // scrubbing holds the sound
        g_render_wakeups.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const LONGLONG ahead = time - now - kLead;
      if (ahead > 0) {
        // One wait to the moment the clock reaches the sample (rounded up
        // to the next microsecond, so it is not woken early); only a change
        // of the queue's front, the state or the rate ends it sooner.
        const double us = std::ceil(static_cast<double>(ahead) / 10.0 / rate_);
        const base::TimeTicks due =
            base::TimeTicks::Now() + base::TimeDelta::FromMicroseconds(
                                         us < 1e15
                                             ? static_cast<int64_t>(us)
                                             : int64_t{1'000'000'000'000'000});
        WaitUntilLocked(due);
        continue;
      }
    }
    ComPtr<IMFSample> sample = std::move(items_.front().sample);
    items_.pop_front();
    --queued_samples_;
    g_render_samples.fetch_add(1, std::memory_order_relaxed);
    const bool play = !before_start && rate_ == 1.0f;
    std::vector<float> volumes = volumes_;
    {
      base::AutoUnlock unlock(sink_lock_);
      if (play) {
        ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        DWORD length = 0;
        const int channels = static_cast<int>(volumes.size());
        if (channels > 0 &&
            SUCCEEDED(sample->ConvertToContiguousBuffer(
                buffer.ReleaseAndGetAddressOf())) &&
            SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
          const size_t values = length / sizeof(float);
          const int frames = static_cast<int>(values / channels);
          scratch_.resize(static_cast<size_t>(frames) * channels);
          memcpy(scratch_.data(), data, scratch_.size() * sizeof(float));
          buffer->Unlock();
          for (size_t i = 0; i < scratch_.size(); ++i)
            scratch_[i] *= volumes[i % channels];
          if (frames > 0)
            output_->Write(scratch_.data(), frames);
        }
      }
    }
    RequestMoreLocked();
  }
}

}  // namespace mf
