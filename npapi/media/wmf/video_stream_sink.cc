#include "npapi/media/wmf/video_stream_sink.h"

#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/video_media_sink.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/time.h"

namespace media_plugin {

namespace {

constexpr char kWorkerName[] = "VideoStreamSink thread";

// A buffer's byte count as WriteFrame takes it.
int32_t FrameLength(uint64_t length) {
  return length > static_cast<uint64_t>(INT32_MAX)
             ? INT32_MAX
             : static_cast<int32_t>(length);
}

// The visible picture of an NV12 type: its minimum display aperture, else
// its geometric aperture, else none (false). An aperture that does not fit
// the frame is not one.
bool VisibleArea(IMFMediaType* type,
                 int64_t frame_width,
                 int64_t frame_height,
                 int64_t* width,
                 int64_t* height) {
  for (const GUID& key :
       {MF_MT_MINIMUM_DISPLAY_APERTURE, MF_MT_GEOMETRIC_APERTURE}) {
    MFVideoArea area = {};
    UINT32 size = 0;
    if (FAILED(type->GetBlob(key, reinterpret_cast<UINT8*>(&area), sizeof(area),
                             &size)) ||
        size != sizeof(area)) {
      continue;
    }
    const int64_t left = area.OffsetX.value;
    const int64_t top = area.OffsetY.value;
    if (area.Area.cx <= 0 || area.Area.cy <= 0 || left < 0 || top < 0 ||
        left + area.Area.cx > frame_width ||
        top + area.Area.cy > frame_height) {
      NPM_LOG_ERROR(
          "video sink: aperture %ldx%ld at %ld,%ld outside a %ldx%ld "
          "frame, ignored",
          static_cast<long>(area.Area.cx), static_cast<long>(area.Area.cy),
          static_cast<long>(left), static_cast<long>(top),
          static_cast<long>(frame_width), static_cast<long>(frame_height));
      continue;
    }
    *width = area.Area.cx;
    *height = area.Area.cy;
    return true;
  }
  return false;
}

// The frame's bitmap header from the type's VideoInfo representation. Some
// platforms' media types have no such representation (E_NOTIMPL); the frame
// size the representation is made from then gives the same width and height.
HRESULT FrameHeaderOf(IMFMediaType* type, BITMAPINFOHEADER* header) {
  AM_MEDIA_TYPE* representation = nullptr;
  HRESULT hr = type->GetRepresentation(
      FORMAT_VideoInfo, reinterpret_cast<LPVOID*>(&representation));
  if (SUCCEEDED(hr)) {
    if (!representation)
      return E_FAIL;
    // The format block is only as large as it says it is.
    const bool usable = representation->formattype == FORMAT_VideoInfo &&
                        representation->pbFormat &&
                        representation->cbFormat >= sizeof(VIDEOINFOHEADER);
    if (usable) {
      *header =
          reinterpret_cast<const VIDEOINFOHEADER*>(representation->pbFormat)
              ->bmiHeader;
    }
    type->FreeRepresentation(FORMAT_VideoInfo, representation);
    return usable ? S_OK : E_FAIL;
  }
  UINT64 size = 0;
  if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
    return hr;
  const UINT32 width = static_cast<UINT32>(size >> 32);
  const UINT32 height = static_cast<UINT32>(size);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return hr;
  *header = {};
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = static_cast<LONG>(width);
  header->biHeight = static_cast<LONG>(height);
  return S_OK;
}

}  // namespace

VideoStreamSink::QueueItem::QueueItem(IMFSample* queued_sample,
                                      const SampleFormat& sample_format)
    : sample(queued_sample), format(sample_format) {
  PropVariantInit(&context);
}

VideoStreamSink::QueueItem::QueueItem(const PROPVARIANT* marker_context) {
  PropVariantInit(&context);
  if (marker_context)
    PropVariantCopy(&context, marker_context);
}

VideoStreamSink::QueueItem::~QueueItem() {
  PropVariantClear(&context);
}

VideoStreamSink::VideoStreamSink(VideoMediaSink* owner,
                                 FrameListener* instance,
                                 MfLibrary* library)
    : FrameSurface(instance),
      owner_(owner),
      worker_(kWorkerName),
      library_(library) {
  worker_.Start();
}

VideoStreamSink::~VideoStreamSink() {
  StopWorker();
  {
    base::AutoLock held(stream_sink_lock_);
    queue_.clear();
  }
  owner_.Reset();
  media_type_.Reset();
  event_queue_.Reset();
}

void VideoStreamSink::DetachListener() {
  Shutdown();
}

void VideoStreamSink::StopWorker() {
  base::AutoLock stopping(worker_stop_lock_);
  worker_.Stop();
}

void VideoStreamSink::Shutdown() {
  FrameSurface::DetachListener();
  // A pass that is running finishes; nothing runs once this returns.
  StopWorker();
  // The owner may hold its own lock while calling here, so its reference
  // goes only after this sink's lock is released.
  Microsoft::WRL::ComPtr<VideoMediaSink> owner;
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> event_queue;
  {
    base::AutoLock held(stream_sink_lock_);
    shut_down_ = true;
    owner = std::move(owner_);
    event_queue = std::move(event_queue_);
  }
  if (event_queue) {
    event_queue->Shutdown();
    event_queue.Reset();
  }
}

HRESULT VideoStreamSink::CreateEventQueue() {
  base::AutoLock held(stream_sink_lock_);
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
  const HRESULT hr = library_->MFCreateEventQueue(queue.GetAddressOf());
  if (FAILED(hr)) {
    NPM_LOG_ERROR("video sink: MFCreateEventQueue failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
    return hr;
  }
  event_queue_ = std::move(queue);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::QueryInterface(REFIID iid,
                                                          void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMFMediaEventGenerator ||
      iid == IID_IMFStreamSink) {
    return com::QiHit(static_cast<IMFStreamSink*>(this), out);
  }
  if (iid == IID_IMFMediaTypeHandler)
    return com::QiHit(static_cast<IMFMediaTypeHandler*>(this), out);
  return com::QiMiss(out);
}

// --- Events ---------------------------------------------------------------

HRESULT VideoStreamSink::QueueEventLocked(MediaEventType type,
                                          HRESULT status,
                                          const PROPVARIANT* value) {
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!event_queue_)
    return E_FAIL;
  return event_queue_->QueueEventParamVar(type, GUID_NULL, status, value);
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::GetEvent(DWORD flags,
                                                    IMFMediaEvent** event) {
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock held(stream_sink_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (!event_queue_)
      return E_FAIL;
    queue = event_queue_;
  }
  // This may block until an event arrives.
  return queue->GetEvent(flags, event);
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!event_queue_)
    return E_FAIL;
  return event_queue_->BeginGetEvent(callback, state);
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::EndGetEvent(IMFAsyncResult* result,
                                                       IMFMediaEvent** event) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!event_queue_)
    return E_FAIL;
  return event_queue_->EndGetEvent(result, event);
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::QueueEvent(MediaEventType type,
                            REFGUID extended_type,
                            HRESULT status,
                            const PROPVARIANT* value) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!event_queue_)
    return E_FAIL;
  return event_queue_->QueueEventParamVar(type, extended_type, status, value);
}

// --- IMFStreamSink --------------------------------------------------------

HRESULT STDMETHODCALLTYPE
VideoStreamSink::GetMediaSink(IMFMediaSink** media_sink) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!media_sink)
    return E_POINTER;
  return Microsoft::WRL::ComPtr<IMFMediaSink>(owner_).CopyTo(media_sink);
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::GetIdentifier(DWORD* identifier) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!identifier)
    return E_POINTER;
  *identifier = kIdentifier;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::GetMediaTypeHandler(IMFMediaTypeHandler** handler) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!handler)
    return E_POINTER;
  return Microsoft::WRL::ComPtr<IMFMediaTypeHandler>(this).CopyTo(handler);
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::ProcessSample(IMFSample* sample) {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!sample)
    return E_POINTER;
  LONGLONG time = 0;
  HRESULT hr = sample->GetSampleTime(&time);
  if (FAILED(hr))
    return hr;
  const float rate = rate_.load(std::memory_order_relaxed);
  // Samples before the start position (after it, playing backwards) only
  // lead up to it after a seek.
  if ((rate >= 0 && time < start_position_) ||
      (rate < 0 && time >= start_position_)) {
    QueueEventLocked(MEStreamSinkRequestSample, S_OK, nullptr);
    return S_OK;
  }
  const Microsoft::WRL::ComPtr<IMFPresentationClock> clock =
      owner_->CurrentClock();
  if (!clock)
    return MF_E_NO_CLOCK;
  if (clock_state_ == kStopped)
    return MF_E_INVALIDREQUEST;
  // Scheduled unless the pass that is due comes first anyway; without one
  // (a pass that ended while paused, a flush) the earliest time is stale.
  if (clock_state_ == kStarted &&
      (!pass_pending_ || time < earliest_ || earliest_ == -1)) {
    MFTIME now = 0;
    int64_t delta = 0;
    if (SUCCEEDED(clock->GetTime(&now))) {
      delta = time - now;
      if (rate < 0)
        delta = -delta;
    }
    if (delta > kMaxAhead) {
      QueueEventLocked(MEStreamSinkRequestSample, S_OK, nullptr);
      return S_OK;
    }
    earliest_ = time;
    ScheduleLocked(delta);
  }
  queue_.emplace_back(sample, format_);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::PlaceMarker(MFSTREAMSINK_MARKER_TYPE type,
                             const PROPVARIANT* value,
                             const PROPVARIANT* context) {
  base::AutoLock held(stream_sink_lock_);
  const bool was_empty = queue_.empty();
  queue_.emplace_back(context);
  // Nothing to wait for: the worker signals it at once.
  if (was_empty)
    ScheduleLocked(0);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::Flush() {
  base::AutoLock held(stream_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  for (const QueueItem& item : queue_) {
    if (!item.sample)
      QueueEventLocked(MEStreamSinkMarker, E_ABORT, &item.context);
  }
  queue_.clear();
  return S_OK;
}

// --- Clock notifications --------------------------------------------------

HRESULT VideoStreamSink::OnClockStart(MFTIME system_time,
                                      LONGLONG start_offset) {
  base::AutoLock held(stream_sink_lock_);
  QueueEventLocked(MEStreamSinkStarted, S_OK, nullptr);
  QueueEventLocked(MEStreamSinkRequestSample, S_OK, nullptr);
  if (start_offset != PRESENTATION_CURRENT_POSITION)
    start_position_ = start_offset;
  clock_state_ = kStarted;
  if (!queue_.empty())
    ScheduleLocked(0);
  return S_OK;
}

HRESULT VideoStreamSink::OnClockRestart(MFTIME system_time) {
  return OnClockStart(system_time, PRESENTATION_CURRENT_POSITION);
}

HRESULT VideoStreamSink::OnClockStop(MFTIME system_time) {
  base::AutoLock held(stream_sink_lock_);
  QueueEventLocked(MEStreamSinkStopped, S_OK, nullptr);
  start_position_ = 0;
  clock_state_ = kStopped;
  return S_OK;
}

HRESULT VideoStreamSink::OnClockPause(MFTIME system_time) {
  base::AutoLock held(stream_sink_lock_);
  QueueEventLocked(MEStreamSinkPaused, S_OK, nullptr);
  clock_state_ = kPaused;
  return S_OK;
}

HRESULT VideoStreamSink::OnClockSetRate(MFTIME system_time, float rate) {
  rate_.store(rate, std::memory_order_relaxed);
  return S_OK;
}

// --- Pacing ---------------------------------------------------------------

void VideoStreamSink::ScheduleLocked(int64_t delay) {
  // The clock runs at |rate| times real time; a pass is never due before the
  // frame's time, so the wait is rounded up to the next millisecond (a
  // shorter one would only come back to find the frame not yet due).
  int64_t wait_ms = 0;
  if (delay > 0) {
    const double speed = std::fabs(rate_.load(std::memory_order_relaxed));
    const double wall = speed > 0 ? static_cast<double>(delay) / speed
                                  : static_cast<double>(delay);
    wait_ms = static_cast<int64_t>(std::ceil(std::min(wall, 1e15) / 10000.0));
  }
  const base::TimeTicks due =
      base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(wait_ms);
  // A pass that comes no later looks at the whole queue anyway.
  if (pass_pending_ && pass_due_ <= due)
    return;
  pass_pending_ = true;
  pass_due_ = due;
  const uint64_t token = ++pass_token_;
  const base::Location from_here = FROM_HERE_WITH_LABEL(
      "media_plugin::VideoStreamSink::QueueProcessPendingOperations");
  base::OnceClosure task = [this, token] { ProcessPendingOperations(token); };
  // After shutdown the runner refuses every task.
  if (wait_ms == 0) {
    worker_.task_runner()->PostTask(from_here, std::move(task));
  } else {
    worker_.task_runner()->PostDelayedTask(
        from_here, std::move(task), base::TimeDelta::FromMilliseconds(wait_ms));
  }
}

void VideoStreamSink::ProcessPendingOperations(uint64_t token) {
  base::AutoLock held(stream_sink_lock_);
  // Superseded by an earlier pass, which took over the chain.
  if (token != pass_token_)
    return;
  pass_pending_ = false;
  MFTIME now = 0;
  {
    const Microsoft::WRL::ComPtr<IMFPresentationClock> clock =
        owner_ ? owner_->CurrentClock() : nullptr;
    if (!clock || FAILED(clock->GetTime(&now)))
      return;
  }
  const float rate = rate_.load(std::memory_order_relaxed);
  earliest_ = -1;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!it->sample) {
      // A marker is due once everything queued before it is gone.
      if (it != queue_.begin()) {
        ++it;
        continue;
      }
      QueueEventLocked(MEStreamSinkMarker, S_OK, &it->context);
      it = queue_.erase(it);
      continue;
    }
    LONGLONG time = 0;
    if (FAILED(it->sample->GetSampleTime(&time))) {
      it = queue_.erase(it);
      continue;
    }
    int64_t delta = time - now;
    if (rate < 0)
      delta = -delta;
    if (delta <= 0) {
      RenderSampleLocked(*it);
      it = queue_.erase(it);
      continue;
    }
    if (delta > kMaxAhead) {
      it = queue_.erase(it);
      continue;
    }
    if (earliest_ == -1 || (rate >= 0 && time < earliest_) ||
        (rate < 0 && time > earliest_)) {
      earliest_ = time;
    }
    ++it;
  }
  if (queue_.empty()) {
    QueueEventLocked(MEStreamSinkRequestSample, S_OK, nullptr);
    return;
  }
  // A paused or stopped clock does not move: the next start looks again.
  if (clock_state_ != kStarted)
    return;
  int64_t delay = earliest_ - now;
  if (rate < 0)
    delay = -delay;
  ScheduleLocked(delay);
}

void VideoStreamSink::RenderSampleLocked(const QueueItem& item) {
  IMFSample* const sample = item.sample.Get();
  DWORD count = 0;
  if (FAILED(sample->GetBufferCount(&count)))
    return;
  for (DWORD i = 0; i < count; ++i) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(i, buffer.GetAddressOf())) || !buffer)
      continue;
    Microsoft::WRL::ComPtr<IMF2DBuffer> buffer_2d;
    if (SUCCEEDED(buffer.As(&buffer_2d)) && buffer_2d) {
      BYTE* scan_line0 = nullptr;
      LONG pitch = 0;
      if (SUCCEEDED(buffer_2d->Lock2D(&scan_line0, &pitch))) {
        // Scan line 0 of a bottom-up buffer is its last row in memory: the
        // frame's bytes do not follow it, so such a buffer is skipped. A
        // 2-D buffer holds both planes at its own pitch, which may be wider
        // than the contiguous form its length would describe.
        if (pitch > 0) {
          const uint64_t rows = static_cast<uint64_t>(item.format.rows);
          WriteBufferLocked(
              item.format, scan_line0, pitch,
              static_cast<uint64_t>(pitch) * (rows + (rows + 1) / 2));
        }
        buffer_2d->Unlock2D();
      }
    } else {
      BYTE* data = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        WriteBufferLocked(item.format, data, item.format.stride, length);
        buffer->Unlock();
      }
    }
  }
}

void VideoStreamSink::WriteBufferLocked(const SampleFormat& format,
                                        const BYTE* data,
                                        int64_t pitch,
                                        uint64_t length) {
  if (pitch <= 0 || pitch > INT32_MAX)
    return;
  if (format.header.biWidth != surface_format_.header.biWidth ||
      format.header.biHeight != surface_format_.header.biHeight ||
      pitch != surface_format_.stride || format.rows != surface_format_.rows) {
    SetFormat(format.header, static_cast<int32_t>(pitch), format.rows);
    surface_format_ = format;
    surface_format_.stride = static_cast<int32_t>(pitch);
  }
  WriteFrame(data, FrameLength(length));
}

// --- IMFMediaTypeHandler --------------------------------------------------

HRESULT STDMETHODCALLTYPE
VideoStreamSink::IsMediaTypeSupported(IMFMediaType* type,
                                      IMFMediaType** closest) {
  if (closest)
    *closest = nullptr;
  if (!type)
    return E_POINTER;
  GUID major = GUID_NULL;
  const HRESULT hr = type->GetMajorType(&major);
  if (FAILED(hr))
    return hr;
  GUID subtype = GUID_NULL;
  if (major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      subtype != MFVideoFormat_NV12) {
    return MF_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::GetMediaTypeCount(DWORD* count) {
  if (!count)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::GetMediaTypeByIndex(DWORD index, IMFMediaType** type) {
  if (type)
    *type = nullptr;
  return MF_E_NO_MORE_TYPES;
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::SetCurrentMediaType(IMFMediaType* type) {
  base::AutoLock held(stream_sink_lock_);
  HRESULT hr = IsMediaTypeSupported(type, nullptr);
  if (FAILED(hr))
    return hr;
  GUID subtype = GUID_NULL;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  BITMAPINFOHEADER header = {};
  hr = FrameHeaderOf(type, &header);
  if (FAILED(hr))
    return hr;
  // The representation describes the decoder's whole frame, padding rows
  // included; the browser is shown the visible picture only.
  const int64_t frame_width = header.biWidth;
  const int64_t frame_height = llabs(static_cast<int64_t>(header.biHeight));
  int64_t width = frame_width;
  int64_t height = frame_height;
  VisibleArea(type, frame_width, frame_height, &width, &height);
  // Frames without a pitch of their own (not 2-D buffers) come at the
  // type's default stride; a bottom-up or missing one means the frame width.
  UINT32 stride = 0;
  int64_t pitch = frame_width;
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
      static_cast<INT32>(stride) > 0) {
    pitch = static_cast<INT32>(stride);
  }
  header.biWidth = static_cast<LONG>(width);
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biHeight = static_cast<LONG>(-height);
  header.biSizeImage = static_cast<DWORD>(width * height * 4);
  header.biPlanes = 1;
  format_ = {header, static_cast<int32_t>(std::min<int64_t>(pitch, INT32_MAX)),
             static_cast<int32_t>(std::min<int64_t>(frame_height, INT32_MAX))};
  SetFormat(header, format_.stride, format_.rows);
  surface_format_ = format_;

  media_type_ = type;
  NotifyVideoSize();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoStreamSink::GetCurrentMediaType(IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  // Under the lock: a concurrent SetCurrentMediaType releases the old type.
  base::AutoLock held(stream_sink_lock_);
  *type = nullptr;
  if (!media_type_)
    return MF_E_NOT_INITIALIZED;
  return media_type_.CopyTo(type);
}

HRESULT STDMETHODCALLTYPE VideoStreamSink::GetMajorType(GUID* major_type) {
  if (!major_type)
    return E_POINTER;
  *major_type = MFMediaType_Video;
  return S_OK;
}

}  // namespace media_plugin
