#include "npapi/media/dshow/video_renderer.h"

#include <string.h>

#include "platform/base/logging.h"
#include "platform/base/time.h"

namespace media_plugin {

VideoRenderer::VideoRenderer(FrameListener* listener)
    : FrameSurface(listener),
      advise_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      state_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      first_frame_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  input_pin_ = new RendererInputPin(this);
}

VideoRenderer::~VideoRenderer() {
  input_pin_->ClearRenderer();
  CloseHandle(advise_event_);
  CloseHandle(state_event_);
  CloseHandle(first_frame_event_);
  input_pin_.Reset();
}

HRESULT VideoRenderer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    // Seeking is answered by the decoder upstream.
    *ppv = nullptr;
    ComPtr<IPin> peer = input_pin_->peer();
    return peer ? peer->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  return FilterBase::QueryInterface(riid, ppv);
}

HRESULT VideoRenderer::GetClassID(CLSID*) {
  return E_NOTIMPL;
}

int32_t VideoRenderer::GetPinCount() {
  return 1;
}

PinBase* VideoRenderer::GetPin(int32_t n) {
  return n == 0 ? input_pin_.Get() : nullptr;
}

bool VideoRenderer::AcceptFormat(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video ||
      type.formattype != FORMAT_VideoInfo ||
      type.subtype != MEDIASUBTYPE_NV12 || !type.pbFormat ||
      type.cbFormat < sizeof(VIDEOINFOHEADER)) {
    return false;
  }
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  BITMAPINFOHEADER header = info->bmiHeader;
  // NV12's one stride for both planes is biWidth; the picture is rcSource
  // when it names one inside the frame (an odd width has an even stride).
  const int32_t pitch = header.biWidth;
  const int32_t rows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  const RECT& source = info->rcSource;
  if (source.left == 0 && source.top == 0 && source.right > 0 &&
      source.bottom > 0 && source.right <= pitch && source.bottom <= rows) {
    header.biWidth = source.right;
    header.biHeight = source.bottom;
  } else {
    header.biHeight = rows;
  }
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biPlanes = 1;
  header.biHeight = -header.biHeight;
  base::AutoLock hold(renderer_lock_);
  SetFormat(header, pitch, rows);
  NotifyVideoSize();
  frame_ready_ = false;
  return true;
}

HRESULT VideoRenderer::Receive(IMediaSample* sample) {
  if (!sample)
    return E_POINTER;
  base::AutoLock hold(renderer_lock_);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (FAILED(sample->GetTime(&start, &end)))
    start = end = 0;
  HRESULT result = S_OK;
  ComPtr<IReferenceClock> advise_clock;
  DWORD_PTR cookie = 0;
  bool shown = false;  // written to the surface by this call already
  if (end_of_stream_) {
    result = E_UNEXPECTED;
  } else {
    for (;;) {
      const int32_t state = state_.load();
      if (state == State_Stopped) {
        result = VFW_E_WRONG_STATE;
        break;
      }
      if (flushing_) {
        result = S_FALSE;
        break;
      }
      HANDLE waits[2] = {state_event_, advise_event_};
      DWORD count = 1;
      if (state == State_Running) {
        if (!advise_clock) {
          ComPtr<IReferenceClock> clock;
          GetSyncSource(clock.GetAddressOf());
          if (!clock) {
            // No reference clock: nothing to pace against, so the sample
            // is shown as soon as it arrives, as the graph runs freely.
            result = S_OK;
            break;
          }
          HRESULT hr = clock->AdviseTime(
              run_start_, start, reinterpret_cast<HEVENT>(advise_event_),
              &cookie);
          if (FAILED(hr)) {
            NPM_LOG_ERROR("video renderer: AdviseTime hr=0x%08x",
                          static_cast<unsigned>(hr));
            result = S_OK;
            break;
          }
          advise_clock = std::move(clock);
        }
        count = 2;
      } else if (advise_clock) {
        // Paused: the advise was for the old run start, and the next Run
        // gives a new one.
        advise_clock->Unadvise(cookie);
        advise_clock.Reset();
        ResetEvent(advise_event_);
      }
      if (!frame_ready_)
        shown = RenderLocked(sample);
      DWORD woken;
      {
        base::AutoUnlock unlocked(renderer_lock_);
        woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      }
      if (woken == WAIT_OBJECT_0 + 1) {
        advise_clock.Reset();  // a one-shot advise ends when it fires
        result = S_OK;
        break;
      }
      if (woken != WAIT_OBJECT_0) {
        NPM_LOG_ERROR("video renderer: wait failed (%u) hr=0x%08x",
                      static_cast<unsigned>(woken),
                      static_cast<unsigned>(E_UNEXPECTED));
        result = E_UNEXPECTED;
        break;
      }
      if (end_of_stream_) {
        result = E_UNEXPECTED;
        break;
      }
    }
  }
  if (advise_clock) {
    advise_clock->Unadvise(cookie);
    // An advise that fired just before it was cancelled must not release
    // the next sample early.
    ResetEvent(advise_event_);
  }
  if (result == S_OK && (state_.load() != State_Paused || !frame_ready_)) {
    if (shown && frame_ready_) {
      // Already on screen since it arrived: presenting it again at its time
      // would announce one frame twice. Only its position is taken again,
      // for the position base a Run may have set meanwhile.
      UpdatePositionLocked(sample);
    } else {
      RenderLocked(sample);
    }
  }
  return result;
}

void VideoRenderer::UpdatePositionLocked(IMediaSample* sample) {
  base::AutoReentrantLock frame(frame_lock());
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (FAILED(sample->GetTime(&start, &end)))
    start = 0;
  last_position_ = position_base_ + start;
}

bool VideoRenderer::RenderLocked(IMediaSample* sample) {
  base::AutoReentrantLock frame(frame_lock());
  // Without a local bitmap the frame can only go to shared buffers.
  if (!LocalPixels() && !BuffersAttached())
    return false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (FAILED(sample->GetTime(&start, &end)))
    start = 0;
  last_position_ = position_base_ + start;
  const LONG length = sample->GetSize();
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  if (!p)
    return false;
  WriteFrame(p, length);
  if (!frame_ready_) {
    frame_ready_ = true;
    SetEvent(first_frame_event_);
  }
  return true;
}

HRESULT VideoRenderer::Stop() {
  base::AutoLock hold(renderer_lock_);
  state_.store(State_Stopped);
  end_of_stream_ = false;
  SetEvent(state_event_);
  // A GetState waiting for the first frame must not outlast the pause.
  SetEvent(first_frame_event_);
  return S_OK;
}

HRESULT VideoRenderer::Pause() {
  base::AutoLock hold(renderer_lock_);
  state_.store(State_Paused);
  SetEvent(state_event_);
  return frame_ready_ ? S_OK : S_FALSE;
}

HRESULT VideoRenderer::Run(REFERENCE_TIME tStart) {
  base::AutoLock hold(renderer_lock_);
  state_.store(State_Running);
  run_start_ = tStart;
  SetEvent(state_event_);
  if (end_of_stream_)
    NotifyCompleteLocked();
  {
    base::AutoReentrantLock frame(frame_lock());
    position_base_ = seek_target_;
    seek_pending_ = false;
  }
  NotifySeekDone();
  return S_OK;
}

HRESULT VideoRenderer::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State)
    return E_POINTER;
  base::AutoLock hold(renderer_lock_);
  *State = static_cast<FILTER_STATE>(state_.load());
  if (!input_pin_->peer() || state_.load() != State_Paused || frame_ready_)
    return S_OK;
  const bool forever = dwMilliSecsTimeout == INFINITE;
  const base::TimeTicks deadline =
      base::TimeTicks::Now() +
      base::TimeDelta::FromMilliseconds(forever ? 0 : dwMilliSecsTimeout);
  while (dwMilliSecsTimeout != 0) {
    DWORD left = INFINITE;
    if (!forever) {
      const int64_t ms = (deadline - base::TimeTicks::Now()).InMilliseconds();
      if (ms <= 0)
        break;
      left = static_cast<DWORD>(ms);
    }
    {
      base::AutoUnlock unlocked(renderer_lock_);
      WaitForSingleObject(first_frame_event_, left);
    }
    if (frame_ready_)
      return S_OK;
    if (state_.load() != State_Paused) {
      // Stopped or run while waiting: no longer in transition.
      *State = static_cast<FILTER_STATE>(state_.load());
      return S_OK;
    }
  }
  return frame_ready_ ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT VideoRenderer::BeginFlush() {
  base::AutoLock hold(renderer_lock_);
  flushing_ = true;
  end_of_stream_ = false;
  frame_ready_ = false;
  SetEvent(state_event_);
  return S_OK;
}

HRESULT VideoRenderer::EndFlush() {
  base::AutoLock hold(renderer_lock_);
  flushing_ = false;
  return S_OK;
}

HRESULT VideoRenderer::EndOfStream() {
  base::AutoLock hold(renderer_lock_);
  end_of_stream_ = true;
  if (state_.load() == State_Running)
    NotifyCompleteLocked();
  return S_OK;
}

void VideoRenderer::NotifyCompleteLocked() {
  IFilterGraph* graph = this->graph();
  if (!graph)
    return;
  ComPtr<IMediaEventSink> sink;
  if (FAILED(graph->QueryInterface(
          IID_IMediaEventSink,
          reinterpret_cast<void**>(sink.GetAddressOf()))) ||
      !sink) {
    return;
  }
  sink->Notify(EC_COMPLETE, S_OK,
               reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void VideoRenderer::SetSeekTarget(int64_t target) {
  base::AutoLock hold(renderer_lock_);
  frame_ready_ = false;
  base::AutoReentrantLock frame(frame_lock());
  seek_target_ = target;
  seek_pending_ = true;
}

bool VideoRenderer::SeekPending() {
  base::AutoReentrantLock frame(frame_lock());
  return seek_pending_;
}

int64_t VideoRenderer::LastPosition() {
  base::AutoReentrantLock frame(frame_lock());
  return last_position_;
}

}  // namespace media_plugin
