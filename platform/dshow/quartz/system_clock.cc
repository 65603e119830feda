/*
 * Implements IReferenceClock over MonotonicNow() and leaves the waiting to a ClockAdviser. GetTime
 * and the adviser read the same function, so a time that a caller gets from GetTime can serve
 * directly as the base of an advise request. The advise calls only convert handle types and pass
 * the adviser's result back.
 */
#include "platform/dshow/quartz/system_clock.h"

#include "platform/dshow/quartz/media_type.h"

namespace quartz {

SystemClock::SystemClock() : adviser_([] { return MonotonicNow(); }) {}

SystemClock::~SystemClock() {
  // Shut down in the destructor body, while adviser_ is still a whole object; members are
  // destroyed only after the body ends.
  adviser_.Shutdown();
}

HRESULT SystemClock::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IReferenceClock)
    return com::QiHit(static_cast<IReferenceClock*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime)
    return E_POINTER;
  *pTime = MonotonicNow();
  return S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime,
                                REFERENCE_TIME streamTime,
                                HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) {
  // HEVENT is an integer type in the DirectShow headers, hence the cast back to HANDLE.
  return adviser_.AdviseTime(baseTime, streamTime,
                             reinterpret_cast<HANDLE>(hEvent), pdwAdviseCookie);
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME startTime,
                                    REFERENCE_TIME periodTime,
                                    HSEMAPHORE hSemaphore,
                                    DWORD_PTR* pdwAdviseCookie) {
  return adviser_.AdvisePeriodic(startTime, periodTime,
                                 reinterpret_cast<HANDLE>(hSemaphore),
                                 pdwAdviseCookie);
}

HRESULT SystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  return adviser_.Unadvise(dwAdviseCookie);
}

}  // namespace quartz
