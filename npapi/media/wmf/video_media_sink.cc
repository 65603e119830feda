/*
 * Implements a media sink with one fixed stream: it answers Media Foundation's queries, keeps the
 * presentation clock and relays clock notifications to the stream sink it creates. Setting a clock
 * registers this object as a state sink of that clock, which is how the OnClock calls arrive. One
 * lock guards the stream sink and the shutdown flag, a second one the clock pointer; where both
 * are held, the media sink lock comes first. After Shutdown the IMFMediaSink and OnClock methods
 * fail with MF_E_SHUTDOWN.
 */
#include "npapi/media/wmf/video_media_sink.h"

#include <utility>

#include "npapi/media/wmf/video_stream_sink.h"

namespace media_plugin {

VideoMediaSink::VideoMediaSink(FrameListener* instance, MfLibrary* library)
    : stream_sink_(com::Adopt(new VideoStreamSink(this, instance, library))) {}

VideoMediaSink::~VideoMediaSink() = default;

HRESULT VideoMediaSink::Prepare() {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  // Creating the queue can fail, which the constructor could not report, so it is a separate step.
  return stream_sink_->CreateEventQueue();
}

// The returned pointer carries no reference of its own and is null once Shutdown has released the
// stream sink.
VideoStreamSink* VideoMediaSink::GetStreamSink() {
  base::AutoLock held(media_sink_lock_);
  return stream_sink_.Get();
}

// Takes only the clock lock, so it also works for a caller that already holds the media sink lock,
// as GetPresentationClock does. The returned copy holds its own reference and stays valid if the
// clock is replaced meanwhile.
Microsoft::WRL::ComPtr<IMFPresentationClock> VideoMediaSink::CurrentClock() {
  base::AutoLock held(clock_lock_);
  return clock_;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::QueryInterface(REFIID iid,
                                                         void** out) {
  if (!out)
    return E_POINTER;
  // COM requires one stable IUnknown pointer per object. With several interface bases the cast
  // would be ambiguous, so IUnknown always goes through IMFMediaSink.
  if (iid == IID_IUnknown || iid == IID_IMFMediaSink)
    return com::QiHit(static_cast<IMFMediaSink*>(this), out);
  if (iid == IID_IMFClockStateSink)
    return com::QiHit(static_cast<IMFClockStateSink*>(this), out);
  if (iid == IID_IMFGetService)
    return com::QiHit(static_cast<IMFGetService*>(this), out);
  if (iid == IID_IMFRateSupport)
    return com::QiHit(static_cast<IMFRateSupport*>(this), out);
  return com::QiMiss(out);
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetCharacteristics(DWORD* characteristics) {
  base::AutoLock held(media_sink_lock_);
  // Shutdown is tested before the argument: a null pointer passed after Shutdown gives
  // MF_E_SHUTDOWN, not E_POINTER. The other getters below keep this order.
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

// The caller must hold the media sink lock and have checked shut_down_. CopyTo adds the reference
// that the receiver has to release.
HRESULT VideoMediaSink::GetStreamSinkLocked(IMFStreamSink** stream_sink) {
  return Microsoft::WRL::ComPtr<IMFStreamSink>(stream_sink_)
      .CopyTo(stream_sink);
}

HRESULT STDMETHODCALLTYPE
VideoMediaSink::GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream_sink) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!stream_sink)
    return E_POINTER;
  *stream_sink = nullptr;
  // Indexes count from zero and there is one stream, so 0 is the only valid index;
  // GetStreamSinkById compares with kStreamId instead.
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
    Microsoft::WRL::ComPtr<IMFPresentationTimeSource> time_source;
    // A clock that cannot supply its time source is refused here, before anything changes, so the
    // previous clock stays in place.
    const HRESULT hr = clock->GetTimeSource(time_source.GetAddressOf());
    if (FAILED(hr))
      return hr;
  }
  IMFClockStateSink* state_sink = this;
  Microsoft::WRL::ComPtr<IMFPresentationClock> old_clock;
  {
    // The clock lock covers just the swap; the calls into the old and new clocks run after it is
    // released, so CurrentClock is not blocked by them.
    base::AutoLock clock_held(clock_lock_);
    old_clock = std::exchange(clock_, clock);
  }
  // Unregistering comes before registering, so setting the same clock again leaves this sink
  // registered with it. A null clock only unregisters.
  if (old_clock) {
    old_clock->RemoveClockStateSink(state_sink);
    old_clock.Reset();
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
  // Detach hands the copy's reference to the caller. With no clock set, the caller gets null and
  // MF_E_NO_CLOCK.
  if (!clock)
    return E_POINTER;
  *clock = CurrentClock().Detach();
  return *clock ? S_OK : MF_E_NO_CLOCK;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::Shutdown() {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  // The stream sink pointer is null from here on, so any method that dereferences it must check
  // this flag first, under the same lock.
  shut_down_ = true;
  stream_sink_->Shutdown();
  stream_sink_.Reset();
  return S_OK;
}

// Clock notifications go straight to the stream sink.
HRESULT STDMETHODCALLTYPE VideoMediaSink::OnClockStart(MFTIME system_time,
                                                       LONGLONG start_offset) {
  base::AutoLock held(media_sink_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  // The lock stays held during the forwarded call, so a concurrent Shutdown waits and cannot
  // release the stream sink in the middle of it.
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
  // The rate service is this object itself, so the caller can ask for IMFRateSupport or any other
  // interface that QueryInterface knows.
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
  // The sign carries the direction: reverse playback gets the same limit as forward, negated.
  // Thinning makes no difference.
  return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoMediaSink::IsRateSupported(BOOL thin,
                                                          float rate,
                                                          float* nearest) {
  return S_OK;
}

}  // namespace media_plugin
