/*
 * Implements a Media Foundation media sink that is also its own single stream sink, clock state
 * sink and type handler, and records what a pipeline does to it instead of rendering.
 * ProcessSample and PlaceMarker append to a queue; a pacing thread takes entries off as the
 * presentation clock reaches them, raises the events and asks for the next sample. State shared by
 * the threads sits behind sink_lock_, and changed_ wakes both the pacing thread and test code
 * blocked in WaitFor. Start the clock or call NotifyPreroll before delivering samples, since a
 * stopped sink rejects them.
 */
#include "tests/mf/mf/recording_video_sink.h"

#include <utility>

namespace mf_test {

ComPtr<RecordingVideoSink> RecordingVideoSink::Create(bool refuse_types,
                                                      bool prerolls) {
  auto sink = com::Adopt<RecordingVideoSink>(
      new RecordingVideoSink(refuse_types, prerolls));
  // The queue must exist before the thread starts, because PaceLoop raises events through it. On
  // failure the sink is released without a thread, which is why the destructor checks joinable().
  if (FAILED(MFCreateEventQueue(sink->queue_.ReleaseAndGetAddressOf())))
    return {};
  // The thread gets a raw pointer rather than a reference. A reference held by the thread would
  // keep the count above zero, so the destructor that tells the thread to quit would not run.
  sink->pacer_ = std::thread([raw = sink.Get()] { raw->PaceLoop(); });
  return sink;
}

RecordingVideoSink::RecordingVideoSink(bool refuse_types, bool prerolls)
    : refuse_types_(refuse_types), prerolls_(prerolls) {}

RecordingVideoSink::~RecordingVideoSink() {
  {
    // The lock is dropped before join(), since PaceLoop must reacquire it to leave its wait and
    // see quit_.
    base::AutoLock lock(sink_lock_);
    quit_ = true;
    changed_.Broadcast();
  }
  if (pacer_.joinable())
    pacer_.join();
  // Markers still queued own a copied context; sample entries hold an empty PROPVARIANT, for which
  // clearing does nothing.
  for (Item& item : items_)
    PropVariantClear(&item.context);
}

void RecordingVideoSink::KeepSamples() {
  base::AutoLock lock(sink_lock_);
  keep_samples_ = true;
}

std::vector<RecordingVideoSink::Kept> RecordingVideoSink::kept() {
  base::AutoLock lock(sink_lock_);
  return kept_;
}

RecordingVideoSink::Snapshot RecordingVideoSink::Get() {
  base::AutoLock lock(sink_lock_);
  return record_;
}

// Tests the predicate before waiting, so a condition that already holds succeeds even with a zero
// timeout. The predicate runs with sink_lock_ held and must not call back into methods that take
// it; it should look just at the snapshot passed in.
bool RecordingVideoSink::WaitFor(
    const std::function<bool(const Snapshot&)>& done,
    base::TimeDelta timeout) {
  // A fixed deadline keeps unrelated broadcasts from extending the total wait.
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  base::AutoLock lock(sink_lock_);
  while (!done(record_)) {
    base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    changed_.TimedWait(left);
  }
  return true;
}

void RecordingVideoSink::Withhold(MediaEventType type) {
  base::AutoLock lock(sink_lock_);
  withhold_types_.push_back(type);
}

int RecordingVideoSink::RaiseWithheld() {
  base::AutoLock lock(sink_lock_);
  // Cleared first, otherwise QueueLocked would put the events straight back into withheld_.
  withhold_types_.clear();
  std::vector<MediaEventType> held;
  held.swap(withheld_);
  // Withholding keeps just the event type, so these go out in their original order with S_OK and
  // no value.
  for (MediaEventType type : held)
    QueueLocked(type, S_OK, nullptr);
  return static_cast<int>(held.size());
}

// Caller must hold sink_lock_. A withheld type is stored and counted rather than sent, and the
// broadcast lets WaitFor notice it. After shutdown, events that are not withheld are dropped.
void RecordingVideoSink::QueueLocked(MediaEventType type,
                                     HRESULT status,
                                     const PROPVARIANT* value) {
  for (MediaEventType held : withhold_types_) {
    if (held == type) {
      withheld_.push_back(type);
      ++record_.withheld;
      changed_.Broadcast();
      return;
    }
  }
  if (!record_.shut_down)
    queue_->QueueEventParamVar(type, GUID_NULL, status, value);
}

void RecordingVideoSink::RequestLocked() {
  // Counted even when the request event is withheld, so a sample arriving meanwhile is still
  // recorded as requested.
  ++outstanding_;
  QueueLocked(MEStreamSinkRequestSample, S_OK, nullptr);
}

// Runs on the pacing thread and holds sink_lock_ except while waiting. After a wait it starts over
// from the top, because a flush, stop or clock change may have invalidated the front entry.
void RecordingVideoSink::PaceLoop() {
  base::AutoLock lock(sink_lock_);
  while (!quit_) {
    if (state_ != State::kStarted || items_.empty() || !clock_) {
      changed_.Wait();
      continue;
    }
    Item& front = items_.front();
    // Markers carry no time of their own: one is reported as soon as the entries ahead of it are
    // gone. The context is cleared after the event is queued and before the entry is removed.
    if (front.marker) {
      QueueLocked(MEStreamSinkMarker, S_OK, &front.context);
      PropVariantClear(&front.context);
      items_.pop_front();
      ++record_.markers;
      changed_.Broadcast();
      continue;
    }
    if (front.time < start_offset_) {
      items_.pop_front();  // preroll before the start position
      RequestLocked();
      continue;
    }
    MFTIME now = 0;
    clock_->GetTime(&now);
    if (front.time > now) {
      // A zero rate also has to be kept out of the division below. OnClockSetRate broadcasts,
      // which ends this hold.
      if (rate_ <= 0.0f) {
        changed_.Wait();  // scrubbing: hold
      } else {
        // Times are in 100 ns units, so dividing by 10 gives microseconds, and dividing by the
        // rate gives real time. A frame 400000 units ahead at rate 2 waits 400000 / 10 / 2 + 1 =
        // 20001 microseconds. The extra one keeps the wait above zero when the gap rounds down to
        // nothing.
        changed_.TimedWait(base::TimeDelta::FromMicroseconds(
            static_cast<int64_t>((front.time - now) / 10 / rate_) + 1));
      }
      continue;
    }
    // Stores the due time beside the clock time at which the frame was taken, so a test can
    // measure lateness.
    record_.shown.push_back(Shown{front.time, now});
    items_.pop_front();
    RequestLocked();
    changed_.Broadcast();
  }
}

HRESULT RecordingVideoSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // IUnknown is answered through one fixed base, as COM identity requires the same pointer for
  // each such query.
  if (riid == IID_IUnknown || riid == IID_IMFMediaSink)
    return com::QiHit(static_cast<IMFMediaSink*>(this), ppv);
  if (riid == IID_IMFClockStateSink)
    return com::QiHit(static_cast<IMFClockStateSink*>(this), ppv);
  // IMFStreamSink derives from IMFMediaEventGenerator, so one pointer serves both.
  if (riid == IID_IMFStreamSink || riid == IID_IMFMediaEventGenerator)
    return com::QiHit(static_cast<IMFStreamSink*>(this), ppv);
  if (riid == IID_IMFMediaTypeHandler)
    return com::QiHit(static_cast<IMFMediaTypeHandler*>(this), ppv);
  // Offered under the same flag that sets MEDIASINK_CAN_PREROLL in GetCharacteristics; keep the
  // two in step.
  if (riid == IID_IMFMediaSinkPreroll && prerolls_)
    return com::QiHit(static_cast<IMFMediaSinkPreroll*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT RecordingVideoSink::GetCharacteristics(DWORD* characteristics) {
  *characteristics = MEDIASINK_FIXED_STREAMS | MEDIASINK_CLOCK_REQUIRED |
                     (prerolls_ ? MEDIASINK_CAN_PREROLL : 0);
  return S_OK;
}

HRESULT RecordingVideoSink::AddStreamSink(DWORD,
                                          IMFMediaType*,
                                          IMFStreamSink** sink) {
  *sink = nullptr;
  return MF_E_STREAMSINKS_FIXED;
}

HRESULT RecordingVideoSink::RemoveStreamSink(DWORD) {
  return MF_E_STREAMSINKS_FIXED;
}

HRESULT RecordingVideoSink::GetStreamSinkCount(DWORD* count) {
  *count = 1;
  return S_OK;
}

HRESULT RecordingVideoSink::GetStreamSinkByIndex(DWORD index,
                                                 IMFStreamSink** sink) {
  *sink = nullptr;
  if (index != 0)
    return MF_E_INVALIDINDEX;
  *sink = static_cast<IMFStreamSink*>(this);
  AddRef();
  return S_OK;
}

HRESULT RecordingVideoSink::GetStreamSinkById(DWORD id, IMFStreamSink** sink) {
  *sink = nullptr;
  // The single stream has index 0 but identifier 1, matching GetIdentifier.
  return id == 1 ? GetStreamSinkByIndex(0, sink) : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT RecordingVideoSink::SetPresentationClock(IMFPresentationClock* clock) {
  ComPtr<IMFPresentationClock> old;
  {
    base::AutoLock lock(sink_lock_);
    if (record_.shut_down)
      return MF_E_SHUTDOWN;
    // Keeps the previous clock alive until it has been unregistered below. Both registration calls
    // are made without sink_lock_, because the clock calls into the OnClock methods, which take
    // it.
    old = clock_;
    clock_ = clock;
    changed_.Broadcast();
  }
  if (old)
    old->RemoveClockStateSink(this);
  if (clock)
    clock->AddClockStateSink(this);
  return S_OK;
}

HRESULT RecordingVideoSink::GetPresentationClock(IMFPresentationClock** clock) {
  base::AutoLock lock(sink_lock_);
  *clock = nullptr;
  if (!clock_)
    return MF_E_NO_CLOCK;
  return clock_.CopyTo(clock);
}

HRESULT RecordingVideoSink::Shutdown() {
  ComPtr<IMFPresentationClock> clock;
  {
    base::AutoLock lock(sink_lock_);
    if (record_.shut_down)
      return MF_E_SHUTDOWN;
    record_.shut_down = true;
    // Emptying clock_ parks PaceLoop, which does not advance without a clock. The thread itself
    // lives on until the destructor.
    clock = std::move(clock_);
    changed_.Broadcast();
  }
  if (clock)
    clock->RemoveClockStateSink(this);
  queue_->Shutdown();
  return S_OK;
}

HRESULT RecordingVideoSink::OnClockStart(MFTIME, LONGLONG offset) {
  base::AutoLock lock(sink_lock_);
  record_.clock_starts.push_back(offset);
  // Captures the preroll count at the moment of the start, letting a test check that preroll
  // finished first.
  record_.prerolled_at_start.push_back(record_.prerolled);
  prerolling_ = false;
  // PRESENTATION_CURRENT_POSITION means resume, so the earlier start offset stays in force.
  if (offset != PRESENTATION_CURRENT_POSITION)
    start_offset_ = offset;
  state_ = State::kStarted;
  // Started is queued ahead of the first sample request. From then on, PaceLoop makes one new
  // request per sample it shows or skips.
  QueueLocked(MEStreamSinkStarted, S_OK, nullptr);
  RequestLocked();
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::OnClockStop(MFTIME) {
  base::AutoLock lock(sink_lock_);
  state_ = State::kStopped;
  // Queued entries survive a stop; Flush is what discards them.
  start_offset_ = 0;
  QueueLocked(MEStreamSinkStopped, S_OK, nullptr);
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::OnClockPause(MFTIME) {
  base::AutoLock lock(sink_lock_);
  state_ = State::kPaused;
  QueueLocked(MEStreamSinkPaused, S_OK, nullptr);
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::OnClockRestart(MFTIME system_time) {
  // A restart goes through the start path, so it too is recorded in clock_starts and requests a
  // sample.
  return OnClockStart(system_time, PRESENTATION_CURRENT_POSITION);
}

HRESULT RecordingVideoSink::OnClockSetRate(MFTIME, float rate) {
  base::AutoLock lock(sink_lock_);
  rate_ = rate;
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::GetEvent(DWORD flags, IMFMediaEvent** event) {
  // Forwarded without sink_lock_: GetEvent can block until an event arrives, and holding the lock
  // would stop the sink from raising one.
  return queue_->GetEvent(flags, event);
}

HRESULT RecordingVideoSink::BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) {
  return queue_->BeginGetEvent(callback, state);
}

HRESULT RecordingVideoSink::EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) {
  return queue_->EndGetEvent(result, event);
}

HRESULT RecordingVideoSink::QueueEvent(MediaEventType type,
                                       REFGUID extended,
                                       HRESULT status,
                                       const PROPVARIANT* value) {
  // Goes directly to the queue, so events raised from outside are not subject to Withhold.
  return queue_->QueueEventParamVar(type, extended, status, value);
}

HRESULT RecordingVideoSink::GetMediaSink(IMFMediaSink** sink) {
  *sink = static_cast<IMFMediaSink*>(this);
  AddRef();
  return S_OK;
}

HRESULT RecordingVideoSink::GetIdentifier(DWORD* id) {
  *id = 1;
  return S_OK;
}

HRESULT RecordingVideoSink::GetMediaTypeHandler(IMFMediaTypeHandler** handler) {
  *handler = static_cast<IMFMediaTypeHandler*>(this);
  AddRef();
  return S_OK;
}

// Reads the sample's properties and bytes before taking sink_lock_, then decides under the lock
// whether to accept it. A rejected sample leaves no trace in the record.
HRESULT RecordingVideoSink::ProcessSample(IMFSample* sample) {
  Received received;
  if (FAILED(sample->GetSampleTime(&received.time)))
    return MF_E_NO_SAMPLE_TIMESTAMP;
  sample->GetSampleDuration(&received.duration);
  ComPtr<IMFMediaBuffer> buffer;
  if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.ReleaseAndGetAddressOf()))) {
    buffer->GetCurrentLength(&received.length);
    ComPtr<IMF2DBuffer> two_d;
    buffer.As(&two_d);
    BYTE* scanline = nullptr;
    // The 2D lock yields the real pitch, and is released before the plain Lock below copies the
    // contents.
    if (two_d && SUCCEEDED(two_d->Lock2D(&scanline, &received.pitch))) {
      received.two_d = true;
      received.first_luma = scanline[0];
      two_d->Unlock2D();
    }
  }
  Kept kept;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (buffer && SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
    kept.bytes.assign(data, data + length);
    buffer->Unlock();
  }
  base::AutoLock lock(sink_lock_);
  if (record_.shut_down)
    return MF_E_SHUTDOWN;
  // Samples are accepted while started, paused or prerolling.
  if (state_ == State::kStopped && !prerolling_)
    return MF_E_INVALIDREQUEST;
  if (keep_samples_) {
    kept.sample = sample;
    kept_.push_back(std::move(kept));
  }
  // Must be read before outstanding_ is reduced. A sample beyond the requested number is still
  // queued, but counted as unrequested.
  received.was_requested = outstanding_ > 0;
  received.type_width = record_.width;
  received.type_height = record_.height;
  if (outstanding_ > 0)
    --outstanding_;
  else
    ++record_.unrequested;
  record_.received.push_back(received);
  Item item;
  item.time = received.time;
  PropVariantInit(&item.context);
  items_.push_back(item);
  if (prerolling_) {
    // Samples before the start lead up to it; the one at the start ends
    // the preroll.
    if (received.time < start_offset_) {
      items_.pop_back();
      RequestLocked();
    } else {
      prerolling_ = false;
      ++record_.prerolled;
      QueueLocked(MEStreamSinkPrerolled, S_OK, nullptr);
    }
  }
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::NotifyPreroll(MFTIME start_time) {
  base::AutoLock lock(sink_lock_);
  if (record_.shut_down)
    return MF_E_SHUTDOWN;
  record_.prerolls.push_back(start_time);
  // Set before the request goes out, since ProcessSample compares arriving samples with this
  // offset and needs prerolling_ to accept them while stopped.
  start_offset_ = start_time;
  prerolling_ = true;
  RequestLocked();
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::PlaceMarker(MFSTREAMSINK_MARKER_TYPE,
                                        const PROPVARIANT*,
                                        const PROPVARIANT* context) {
  base::AutoLock lock(sink_lock_);
  Item item;
  item.marker = true;
  PropVariantInit(&item.context);
  // The entry owns its copy, which is cleared by PaceLoop, Flush or the destructor, whichever
  // removes it.
  if (context)
    PropVariantCopy(&item.context, context);
  items_.push_back(item);
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::Flush() {
  base::AutoLock lock(sink_lock_);
  for (Item& item : items_) {
    // Discarded markers are still answered, with E_ABORT, so whoever placed one learns that it was
    // not reached. Samples are dropped without an event.
    if (item.marker)
      QueueLocked(MEStreamSinkMarker, E_ABORT, &item.context);
    PropVariantClear(&item.context);
  }
  items_.clear();
  ++record_.flushes;
  changed_.Broadcast();
  return S_OK;
}

HRESULT RecordingVideoSink::IsMediaTypeSupported(IMFMediaType* type,
                                                 IMFMediaType** closest) {
  if (closest)
    *closest = nullptr;
  GUID major = GUID_NULL, subtype = GUID_NULL;
  // Accepts NV12 video of whatever frame size, unless the sink was created to refuse types.
  if (refuse_types_ || FAILED(type->GetMajorType(&major)) ||
      major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      subtype != MFVideoFormat_NV12)
    return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

HRESULT RecordingVideoSink::GetMediaTypeCount(DWORD* count) {
  *count = 0;
  return S_OK;
}

HRESULT RecordingVideoSink::GetMediaTypeByIndex(DWORD, IMFMediaType** type) {
  *type = nullptr;
  return MF_E_NO_MORE_TYPES;
}

HRESULT RecordingVideoSink::SetCurrentMediaType(IMFMediaType* type) {
  HRESULT hr = IsMediaTypeSupported(type, nullptr);
  if (FAILED(hr))
    return hr;
  base::AutoLock lock(sink_lock_);
  // Blocks the caller between HoldMediaType and ReleaseMediaType. type_waiting tells WaitFor that
  // a caller has arrived here, and the wait gives up sink_lock_ so the release can get in.
  while (hold_type_ && !quit_) {
    record_.type_waiting = true;
    changed_.Broadcast();
    changed_.Wait();
  }
  record_.type_waiting = false;
  type_ = type;
  // ProcessSample stamps this size on later samples, showing which type was current when they
  // arrived.
  MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &record_.width, &record_.height);
  changed_.Broadcast();
  return S_OK;
}

void RecordingVideoSink::HoldMediaType() {
  base::AutoLock lock(sink_lock_);
  hold_type_ = true;
}

void RecordingVideoSink::ReleaseMediaType() {
  base::AutoLock lock(sink_lock_);
  hold_type_ = false;
  changed_.Broadcast();
}

HRESULT RecordingVideoSink::GetCurrentMediaType(IMFMediaType** type) {
  base::AutoLock lock(sink_lock_);
  *type = nullptr;
  if (!type_)
    return MF_E_NOT_INITIALIZED;
  return type_.CopyTo(type);
}

HRESULT RecordingVideoSink::GetMajorType(GUID* major) {
  *major = MFMediaType_Video;
  return S_OK;
}

}  // namespace mf_test
