// CLSID_SystemClock: a reference clock on the system's monotonic time.
#ifndef PLATFORM_DSHOW_QUARTZ_SYSTEM_CLOCK_H_
#define PLATFORM_DSHOW_QUARTZ_SYSTEM_CLOCK_H_

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/quartz/clock_adviser.h"

namespace quartz {

// Reference-counted clock that starts with one interface, IReferenceClock. The advise methods hand
// their work to adviser_, and the time itself needs no state here, so GetTime touches no member.
class SystemClock final : public com::RefCounted<IReferenceClock> {
 public:
  SystemClock();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime,
                                       REFERENCE_TIME streamTime,
                                       HEVENT hEvent,
                                       DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime,
                                           REFERENCE_TIME periodTime,
                                           HSEMAPHORE hSemaphore,
                                           DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

 private:
  // Private, so outside code cannot delete the clock or put one on the stack; its life ends
  // through the reference count.
  ~SystemClock() override;
  // Held by value, so it lives exactly as long as the clock.
  ClockAdviser adviser_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_SYSTEM_CLOCK_H_
