// IMFPresentationClock (with IMFRateControl) over an IMFPresentationTimeSource,
// and the system time source. Presentation time runs from the start offset at
// the clock's rate, measured on the time source's clock.
//
// State changes are serialised by transition_lock_ and announced to the clock
// state sinks after clock_lock_ is released, so a sink may read the clock
// (GetTime) from another thread under its own lock while a notification is
// waiting for that lock.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/exports.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

// Keeps presentation time as an anchor pair, a presentation time and the source clock reading that
// goes with it, and works out the present time from how far the source has moved since, scaled by
// the rate. Start, Stop, Pause and SetRate change the state under clock_lock_, copy the sinks,
// then notify them with only transition_lock_ held. A time source must be set before the clock can
// start or report a time. The system time source reads this same function, which multiplies the
// tick value by ten to give 100 ns units.
MFTIME SystemTime() {
  return base::TimeTicks::Now().ToInternalValue() * 10;
}

// Holds no state and reads SystemTime() on each request, so it needs no lock. It also answers for
// IMFClockStateSink, so PresentationClock.SetTimeSource finds a sink on it and notifies it, though
// the callbacks change nothing.
class SystemTimeSource final
    : public com::RefCounted<IMFPresentationTimeSource, IMFClockStateSink> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // COM identifies an object by its IUnknown pointer, which must be the same on each query. Both
    // bases carry an IUnknown, so the cast settles on one of them.
    if (riid == IID_IUnknown || riid == IID_IMFClock ||
        riid == IID_IMFPresentationTimeSource) {
      return com::QiHit(static_cast<IMFPresentationTimeSource*>(this), ppv);
    }
    if (riid == IID_IMFClockStateSink)
      return com::QiHit(static_cast<IMFClockStateSink*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE
  GetClockCharacteristics(DWORD* pdwCharacteristics) override {
    if (!pdwCharacteristics)
      return E_POINTER;
    *pdwCharacteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ |
                          MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING |
                          MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK;
    return S_OK;
  }
  // One reading fills both outputs, so the clock time and system time match exactly; two separate
  // reads could differ.
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD,
                                              LONGLONG* pllClockTime,
                                              MFTIME* phnsSystemTime) override {
    if (!pllClockTime || !phnsSystemTime)
      return E_POINTER;
    *phnsSystemTime = *pllClockTime = SystemTime();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) override {
    if (!pdwContinuityKey)
      return E_POINTER;
    *pdwContinuityKey = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD,
                                     MFCLOCK_STATE* peClockState) override {
    if (!peClockState)
      return E_POINTER;
    *peClockState = MFCLOCK_STATE_RUNNING;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override {
    if (!pClockProperties)
      return E_POINTER;
    *pClockProperties = {};
    pClockProperties->qwCorrelationRate = 0;
    pClockProperties->guidClockId = GUID_NULL;
    pClockProperties->qwClockFrequency = MFCLOCK_FREQUENCY_HNS;
    pClockProperties->dwClockTolerance = MFCLOCK_TOLERANCE_UNKNOWN;
    pClockProperties->dwClockJitter = MFCLOCK_JITTER_PASSIVE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) override {
    if (!ppClock)
      return E_POINTER;
    *ppClock = nullptr;
    return MF_E_NO_CLOCK;  // it is the bottom clock itself
  }
  // The system clock runs regardless of the presentation clock's state.
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override {
    return S_OK;
  }

 private:
  ~SystemTimeSource() = default;
};

// The lock order is transition_lock_ first, then clock_lock_. Time and state queries take only
// clock_lock_, so they don't wait for a sink callback to return. Methods ending in Locked need the
// caller to hold clock_lock_ already.
class PresentationClock final
    : public com::RefCounted<IMFPresentationClock, IMFRateControl> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFClock ||
        riid == IID_IMFPresentationClock) {
      return com::QiHit(static_cast<IMFPresentationClock*>(this), ppv);
    }
    if (riid == IID_IMFRateControl)
      return com::QiHit(static_cast<IMFRateControl*>(this), ppv);
    return com::QiMiss(ppv);
  }

  // IMFClock
  HRESULT STDMETHODCALLTYPE
  GetClockCharacteristics(DWORD* pdwCharacteristics) override {
    // TimeSource() returns its own reference, so the source is called without clock_lock_ held and
    // stays alive even if SetTimeSource replaces it meanwhile.
    ComPtr<IMFPresentationTimeSource> source = TimeSource();
    if (!source)
      return MF_E_CLOCK_NO_TIME_SOURCE;
    return source->GetClockCharacteristics(pdwCharacteristics);
  }
  // The clock time reported here is the presentation time, not the raw reading of the time source.
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD,
                                              LONGLONG* pllClockTime,
                                              MFTIME* phnsSystemTime) override {
    if (!pllClockTime || !phnsSystemTime)
      return E_POINTER;
    return Now(pllClockTime, phnsSystemTime);
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) override {
    if (!pdwContinuityKey)
      return E_POINTER;
    *pdwContinuityKey = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD,
                                     MFCLOCK_STATE* peClockState) override {
    if (!peClockState)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(clock_lock_);
    *peClockState = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override {
    ComPtr<IMFPresentationTimeSource> source = TimeSource();
    if (!source)
      return MF_E_CLOCK_NO_TIME_SOURCE;
    return source->GetProperties(pClockProperties);
  }

  // IMFPresentationClock
  HRESULT STDMETHODCALLTYPE
  SetTimeSource(IMFPresentationTimeSource* pTimeSource) override {
    if (!pTimeSource)
      return E_INVALIDARG;
    base::AutoReentrantLock transition(transition_lock_);
    // The sink interface is optional: if the query fails this stays null, and Deliver skips it.
    ComPtr<IMFClockStateSink> source_sink;
    pTimeSource->QueryInterface(
        IID_PPV_ARGS(source_sink.ReleaseAndGetAddressOf()));
    // Reading the new source before any field changes means that a source which can't give a time
    // is refused with the old one still in place.
    LONGLONG source_now = 0;
    MFTIME system = 0;
    if (FAILED(pTimeSource->GetCorrelatedTime(0, &source_now, &system)))
      return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(clock_lock_);
    // Presentation time carries on from where it is, on the new clock.
    if (time_source_ && state_ == MFCLOCK_STATE_RUNNING) {
      // This must run before the fields below change, because it needs the old source and old
      // anchor. At rate 1, with anchor 0 at source 1,000, an old reading of 51,000 gives 50,000;
      // if the new source reads 7,000, the pair becomes 50,000 at 7,000. A paused clock needs no
      // such step, as its time is in paused_time_.
      anchor_time_ = TimeLocked(SourceTimeLocked());
    }
    anchor_source_ = source_now;
    time_source_ = pTimeSource;
    source_sink_ = std::move(source_sink);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetTimeSource(IMFPresentationTimeSource** ppTimeSource) override {
    if (!ppTimeSource)
      return E_POINTER;
    *ppTimeSource = nullptr;
    // The local reference is detached into the output, so the caller owns it and must release it.
    ComPtr<IMFPresentationTimeSource> source = TimeSource();
    if (!source)
      return MF_E_CLOCK_NO_TIME_SOURCE;
    *ppTimeSource = source.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) override {
    if (!phnsClockTime)
      return E_POINTER;
    MFTIME system;
    return Now(phnsClockTime, &system);
  }
  HRESULT STDMETHODCALLTYPE
  AddClockStateSink(IMFClockStateSink* pStateSink) override {
    if (!pStateSink)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(clock_lock_);
    // A sink may be listed only once, or it would hear each change twice. A sink added late isn't
    // told of the current state; it hears from the next change on.
    for (const auto& sink : sinks_) {
      if (sink.Get() == pStateSink)
        return E_INVALIDARG;
    }
    sinks_.emplace_back(pStateSink);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  RemoveClockStateSink(IMFClockStateSink* pStateSink) override {
    if (!pStateSink)
      return E_POINTER;
    // Declared before the lock guard so that it is destroyed after it: if this is the last
    // reference, the sink's destructor runs with clock_lock_ free and may call back into the
    // clock.
    ComPtr<IMFClockStateSink> removed;
    std::lock_guard<std::mutex> hold(clock_lock_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) {
      return s.Get() == pStateSink;
    });
    if (it != sinks_.end()) {
      removed = std::move(*it);
      sinks_.erase(it);
    }
    return S_OK;
  }
  // Starts, seeks or resumes, depending on the offset and the current state. An explicit offset is
  // used as it stands and announced as a start, even from pause; only
  // PRESENTATION_CURRENT_POSITION looks at the state.
  HRESULT STDMETHODCALLTYPE Start(LONGLONG llClockStartOffset) override {
    base::AutoReentrantLock transition(transition_lock_);
    Notification note;
    {
      std::lock_guard<std::mutex> hold(clock_lock_);
      if (!time_source_)
        return MF_E_CLOCK_NO_TIME_SOURCE;
      LONGLONG source_now = SourceTimeLocked(&note.system_time);
      MFTIME from;
      if (llClockStartOffset != PRESENTATION_CURRENT_POSITION) {
        from = llClockStartOffset;
        note.kind = Notification::kStart;
      } else if (state_ == MFCLOCK_STATE_PAUSED) {
        // Resuming picks up the frozen time: paused at 30,000,000, the clock goes on from
        // 30,000,000 and sinks get OnClockRestart, which carries no offset.
        from = paused_time_;
        note.kind = Notification::kRestart;
      } else if (state_ == MFCLOCK_STATE_RUNNING) {
        // Already running, so the time reached becomes the new anchor and playback doesn't jump,
        // but sinks still get a start.
        from = TimeLocked(source_now);
        note.kind = Notification::kStart;
      } else {
        // From the stopped or initial state there is no position to keep, so time begins at zero.
        from = 0;
        note.kind = Notification::kStart;
      }
      // Sinks receive the caller's value, so they may see PRESENTATION_CURRENT_POSITION itself
      // rather than the position worked out above.
      note.offset = llClockStartOffset;
      anchor_time_ = from;
      anchor_source_ = source_now;
      state_ = MFCLOCK_STATE_RUNNING;
      TakeSinksLocked(&note);
    }
    // clock_lock_ is free by now, so callbacks can read the clock and already see the new state.
    // transition_lock_ is still held, which keeps changes from other threads from overtaking this
    // one.
    Deliver(note);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    base::AutoReentrantLock transition(transition_lock_);
    Notification note;
    note.kind = Notification::kStop;
    {
      std::lock_guard<std::mutex> hold(clock_lock_);
      if (!time_source_)
        return MF_E_CLOCK_NO_TIME_SOURCE;
      // A new clock is in the invalid state, not the stopped one, so a first Stop before any Start
      // succeeds and is announced.
      if (state_ == MFCLOCK_STATE_STOPPED)
        return MF_E_CLOCK_STATE_ALREADY_SET;
      // Called only for the system time that goes with the notification; the clock reading isn't
      // needed.
      SourceTimeLocked(&note.system_time);
      state_ = MFCLOCK_STATE_STOPPED;
      anchor_time_ = paused_time_ = 0;
      TakeSinksLocked(&note);
    }
    Deliver(note);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    base::AutoReentrantLock transition(transition_lock_);
    Notification note;
    note.kind = Notification::kPause;
    {
      std::lock_guard<std::mutex> hold(clock_lock_);
      if (!time_source_)
        return MF_E_CLOCK_NO_TIME_SOURCE;
      if (state_ == MFCLOCK_STATE_PAUSED)
        return MF_E_CLOCK_STATE_ALREADY_SET;
      if (state_ != MFCLOCK_STATE_RUNNING)
        return MF_E_INVALIDREQUEST;  // only a running clock pauses
      // The time must be taken before state_ changes, since TimeLocked computes a moving time only
      // while the state is running.
      paused_time_ = TimeLocked(SourceTimeLocked(&note.system_time));
      state_ = MFCLOCK_STATE_PAUSED;
      TakeSinksLocked(&note);
    }
    Deliver(note);
    return S_OK;
  }

  // IMFRateControl
  HRESULT STDMETHODCALLTYPE SetRate(BOOL fThin, float flRate) override {
    base::AutoReentrantLock transition(transition_lock_);
    Notification note;
    note.kind = Notification::kRate;
    note.rate = flRate;
    {
      std::lock_guard<std::mutex> hold(clock_lock_);
      // The rate can be set before there is a time source; sinks are then told with a system time
      // of 0.
      if (time_source_) {
        LONGLONG source_now = SourceTimeLocked(&note.system_time);
        // Time so far was at the old rate; from now on it runs at the new.
        if (state_ == MFCLOCK_STATE_RUNNING) {
          // Both halves of the anchor move together. Say 0 is anchored at source 1,000 and the
          // rate goes from 1 to 2 at 11,000: the anchor becomes 10,000 at 11,000, so at 16,000 the
          // time is 20,000. With the old anchor it would be 30,000, as if the new rate had applied
          // from the start.
          anchor_time_ = TimeLocked(source_now);
          anchor_source_ = source_now;
        }
      }
      rate_ = flRate;
      thin_ = fThin;
      TakeSinksLocked(&note);
    }
    Deliver(note);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRate(BOOL* pfThin, float* pflRate) override {
    if (!pflRate)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(clock_lock_);
    if (pfThin)
      *pfThin = thin_;
    *pflRate = rate_;
    return S_OK;
  }

 private:
  // Snapshot of one change, filled under clock_lock_ and delivered after its release. kind has no
  // default, so each transition sets it before Deliver; offset matters only for kStart and rate
  // only for kRate.
  struct Notification {
    enum Kind { kStart, kRestart, kStop, kPause, kRate } kind;
    MFTIME system_time = 0;
    LONGLONG offset = 0;
    float rate = 1.0f;
    ComPtr<IMFClockStateSink> source_sink;
    std::vector<ComPtr<IMFClockStateSink>> sinks;
  };

  ~PresentationClock() = default;

  // The returned copy takes its reference before the guard unlocks, so the pointer can't be
  // released in between.
  ComPtr<IMFPresentationTimeSource> TimeSource() {
    std::lock_guard<std::mutex> hold(clock_lock_);
    return time_source_;
  }

  // The time source's clock now (and the system time with it).
  LONGLONG SourceTimeLocked(MFTIME* system = nullptr) {
    // Needs a non-null time_source_, which callers check first. The source is called with
    // clock_lock_ held, and that mutex isn't recursive, so its GetCorrelatedTime must not call
    // back into this clock.
    LONGLONG clock = 0;
    MFTIME sys = 0;
    if (FAILED(time_source_->GetCorrelatedTime(0, &clock, &sys)))
      clock = sys = SystemTime();
    if (system)
      *system = sys;
    return clock;
  }

  // Gives the presentation time for a source reading. While running, anchor 5,000,000 at source
  // 100,000,000 with rate 0.5 and a reading of 120,000,000 gives 5,000,000 + 10,000,000 =
  // 15,000,000. The product is computed in double and truncated towards zero. States other than
  // running and paused read as 0.
  MFTIME TimeLocked(LONGLONG source_now) const {
    switch (state_) {
      case MFCLOCK_STATE_RUNNING:
        return anchor_time_ +
               static_cast<MFTIME>(
                   static_cast<double>(source_now - anchor_source_) * rate_);
      case MFCLOCK_STATE_PAUSED:
        return paused_time_;
      default:
        return 0;
    }
  }

  // Reads the source and applies the anchor under one hold of the lock, so a concurrent Start or
  // SetRate can't pair a new reading with an old anchor. Without a source the outputs are left
  // untouched.
  HRESULT Now(MFTIME* time, MFTIME* system) {
    std::lock_guard<std::mutex> hold(clock_lock_);
    if (!time_source_)
      return MF_E_CLOCK_NO_TIME_SOURCE;
    *time = TimeLocked(SourceTimeLocked(system));
    return S_OK;
  }

  // Copies the list with references, so Deliver can walk it while sinks are added or removed. A
  // sink removed after this point may still get this one notification.
  void TakeSinksLocked(Notification* note) {
    note->source_sink = source_sink_;
    note->sinks = sinks_;
  }

  // The time source hears of a change first, then every sink in the order
  // they were added. Their results do not undo the change.
  static void Deliver(const Notification& note) {
    auto tell = [&](IMFClockStateSink* sink) {
      switch (note.kind) {
        case Notification::kStart:
          sink->OnClockStart(note.system_time, note.offset);
          break;
        case Notification::kRestart:
          sink->OnClockRestart(note.system_time);
          break;
        case Notification::kStop:
          sink->OnClockStop(note.system_time);
          break;
        case Notification::kPause:
          sink->OnClockPause(note.system_time);
          break;
        case Notification::kRate:
          sink->OnClockSetRate(note.system_time, note.rate);
          break;
      }
    };
    if (note.source_sink)
      tell(note.source_sink.Get());
    for (const auto& sink : note.sinks)
      tell(sink.Get());
  }

  // Reentrant so that a sink can call Start, Stop or Pause from inside its callback on the same
  // thread without deadlock.
  base::ReentrantLock transition_lock_;
  // Guards the fields below. It must not be held while sinks are called.
  std::mutex clock_lock_;
  ComPtr<IMFPresentationTimeSource> time_source_;
  ComPtr<IMFClockStateSink> source_sink_;
  std::vector<ComPtr<IMFClockStateSink>> sinks_;
  MFCLOCK_STATE state_ = MFCLOCK_STATE_INVALID;
  MFTIME anchor_time_ = 0;  // presentation time at anchor_source_
  LONGLONG anchor_source_ = 0;
  MFTIME paused_time_ = 0;
  float rate_ = 1.0f;
  BOOL thin_ = FALSE;
};

}  // namespace
}  // namespace mfplat

MFPLAT_EXPORT HRESULT
MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource) {
  if (!ppSystemTimeSource)
    return E_POINTER;
  *ppSystemTimeSource = new mfplat::SystemTimeSource();
  return S_OK;
}

// The new clock has no time source, so Start, Stop and Pause return MF_E_CLOCK_NO_TIME_SOURCE
// until SetTimeSource succeeds.
MFPLAT_EXPORT HRESULT
MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock) {
  if (!ppPresentationClock)
    return E_POINTER;
  *ppPresentationClock = new mfplat::PresentationClock();
  return S_OK;
}

MFPLAT_EXPORT MFTIME MFGetSystemTime() {
  return mfplat::SystemTime();
}
