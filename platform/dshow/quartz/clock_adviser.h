// The advise requests of a reference clock: one thread that signals each
// event when the clock reaches its time (AdviseTime) or every period
// (AdvisePeriodic, whose handle is an event here as well: the platform has
// no semaphores). The thread exists only while requests are pending.
#ifndef PLATFORM_DSHOW_QUARTZ_CLOCK_ADVISER_H_
#define PLATFORM_DSHOW_QUARTZ_CLOCK_ADVISER_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/dshow.h"

namespace quartz {

class ClockAdviser {
 public:
  // |now| reads the clock; it must not take locks of the adviser's callers.
  explicit ClockAdviser(std::function<REFERENCE_TIME()> now);
  ~ClockAdviser();

  HRESULT AdviseTime(REFERENCE_TIME base,
                     REFERENCE_TIME stream,
                     HANDLE event,
                     DWORD_PTR* cookie);
  HRESULT AdvisePeriodic(REFERENCE_TIME start,
                         REFERENCE_TIME period,
                         HANDLE event,
                         DWORD_PTR* cookie);
  HRESULT Unadvise(DWORD_PTR cookie);
  // The clock moved (a new audio position): wake the thread to recompute.
  void Poke();
  // Ends the thread; pending requests are dropped.
  void Shutdown();

 private:
  struct Request {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot
    HANDLE event;
  };
  void ThreadMain();

  const std::function<REFERENCE_TIME()> now_;
  // Guards requests_, next_cookie_, stopping_, thread_.
  std::mutex advise_lock_;
  std::condition_variable changed_;
  std::map<DWORD_PTR, Request> requests_;
  DWORD_PTR next_cookie_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_CLOCK_ADVISER_H_
