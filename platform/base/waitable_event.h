// An event threads can wait on. An auto-reset event releases one waiter per
// Signal and returns to unsignalled; a manual-reset one stays signalled.
#ifndef PLATFORM_BASE_WAITABLE_EVENT_H_
#define PLATFORM_BASE_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "platform/base/time.h"

namespace base {

class WaitableEvent {
 public:
  enum class ResetPolicy { kManual, kAutomatic };
  enum class InitialState { kNotSignaled, kSignaled };

  explicit WaitableEvent(ResetPolicy reset = ResetPolicy::kAutomatic,
                         InitialState initial = InitialState::kNotSignaled);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  void Reset();
  void Wait();
  // True when the event was signalled within max_time.
  bool TimedWait(TimeDelta max_time);
  // True when signalled; an auto-reset event is consumed by a true answer.
  bool IsSignaled();

 private:
  const bool manual_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

}  // namespace base

#endif  // PLATFORM_BASE_WAITABLE_EVENT_H_
