#include "npapi/media/wmf/video_media_sink.h"

#include "npapi/media/wmf/video_stream_sink.h"

namespace media_plugin {

VideoMediaSink::VideoMediaSink(FrameListener* instance, MfLibrary* library) {
  stream_sink_ = new VideoStreamSink(this, instance, library);
  stream_sink_->AddRef();
}

VideoMediaSink::~VideoMediaSink() {
  if (stream_sink_)
    stream_sink_->Release();
  if (clock_)
    clock_->Release();
}

HRESULT VideoMediaSink::Prepare() {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->CreateEventQueue();
}

VideoStreamSink* VideoMediaSink::GetStreamSink() {
  base::AutoLock held(media_sink_lock_);
  return stream_sink_;
}

IMFPresentationClock* VideoMediaSink::CurrentClock() {
  base::AutoLock held(clock_lock_);
  if (clock_)
    clock_->AddRef();
  return clock_;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::QueryInterface(REFIID iid,
                                                         void** out) {
  if (!out)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFMediaSink) {
    *out = static_cast<IMFMediaSink*>(this);
  } else if (iid == IID_IMFClockStateSink) {
    *out = static_cast<IMFClockStateSink*>(this);
  } else if (iid == IID_IMFGetService) {
    *out = static_cast<IMFGetService*>(this);
  } else if (iid == IID_IMFRateSupport) {
    *out = static_cast<IMFRateSupport*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE VideoMediaSink::AddRef() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

ULONG STDMETHODCALLTYPE VideoMediaSink::Release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
  return 1;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetCharacteristics(DWORD* characteristics) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!characteristics)
    return E_POINTER;
  *characteristics = MEDIASINK_FIXED_STREAMS | MEDIASINK_CLOCK_REQUIRED;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::AddStreamSink(DWORD id,
                              IMFMediaType* type,
                              IMFStreamSink** stream_sink) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (stream_sink)
    *stream_sink = nullptr;
  return MF_E_STREAMSINKS_FIXED;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::RemoveStreamSink(DWORD id) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return MF_E_STREAMSINKS_FIXED;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::GetStreamSinkCount(DWORD* count) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!count)
    return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT VideoMediaSink::GetStreamSinkLocked(IMFStreamSink** stream_sink) {
  IMFStreamSink* face = stream_sink_;
  face->AddRef();
  *stream_sink = face;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream_sink) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!stream_sink)
    return E_POINTER;
  *stream_sink = nullptr;
  if (index != 0)
    return MF_E_INVALIDINDEX;
  return GetStreamSinkLocked(stream_sink);
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetStreamSinkById(DWORD id, IMFStreamSink** stream_sink) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!stream_sink)
    return E_POINTER;
  *stream_sink = nullptr;
  if (id != kStreamId)
    return MF_E_INVALIDSTREAMNUMBER;
  return GetStreamSinkLocked(stream_sink);
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::SetPresentationClock(IMFPresentationClock* clock) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (clock) {
    IMFPresentationTimeSource* time_source = nullptr;
    const HRESULT hr = clock->GetTimeSource(&time_source);
    if (FAILED(hr))
      return hr;
    if (time_source)
      time_source->Release();
  }
  IMFClockStateSink* state_sink = this;
  IMFPresentationClock* old_clock;
  {
    base::AutoLock clock_held(clock_lock_);
    old_clock = clock_;
    clock_ = clock;
    if (clock_)
      clock_->AddRef();
  }
  if (old_clock) {
    old_clock->RemoveClockStateSink(state_sink);
    old_clock->Release();
  }
  if (clock)
    clock->AddClockStateSink(state_sink);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetPresentationClock(IMFPresentationClock** clock) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!clock)
    return E_POINTER;
  *clock = CurrentClock();
  return *clock ? S_OK : MF_E_NO_CLOCK;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::Shutdown() {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  shut_down_ = true;
  stream_sink_->Shutdown();
  stream_sink_->Release();
  stream_sink_ = nullptr;
  return S_OK;
}

// Clock notifications go straight to the stream sink.
HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockStart(MFTIME system_time,
                                                       LONGLONG start_offset) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->OnClockStart(system_time, start_offset);
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockStop(MFTIME system_time) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->OnClockStop(system_time);
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockPause(MFTIME system_time) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->OnClockPause(system_time);
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockRestart(MFTIME system_time) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->OnClockRestart(system_time);
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockSetRate(MFTIME system_time,
                                                         float rate) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return stream_sink_->OnClockSetRate(system_time, rate);
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::GetService(REFGUID service,
                                                     REFIID iid,
                                                     LPVOID* out) {
  if (!out)
    return E_POINTER;
  if (service == MF_RATE_CONTROL_SERVICE)
    return QueryInterface(iid, out);
  *out = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetSlowestRate(MFRATE_DIRECTION direction,
                               BOOL thin,
                               float* rate) {
  if (!rate)
    return E_POINTER;
  *rate = 0.0f;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetFastestRate(MFRATE_DIRECTION direction,
                               BOOL thin,
                               float* rate) {
  if (!rate)
    return E_POINTER;
  *rate = direction == MFRATE_REVERSE ? -kFastestRate : kFastestRate;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::IsRateSupported(BOOL thin,
                                                          float rate,
                                                          float* nearest) {
  return S_OK;
}

}  // namespace media_plugin
