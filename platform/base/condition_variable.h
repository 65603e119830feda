// A condition variable bound to one base::Lock, which the caller holds around
// Wait, TimedWait and the state it guards.
#ifndef PLATFORM_BASE_CONDITION_VARIABLE_H_
#define PLATFORM_BASE_CONDITION_VARIABLE_H_

#include <condition_variable>

#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace base {

class ConditionVariable {
 public:
  explicit ConditionVariable(Lock* user_lock) : lock_(user_lock) {}
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Releases the lock while waiting and holds it again on return. Spurious
  // wake-ups are possible: callers re-test their condition.
  void Wait();
  // As Wait, for at most max_time.
  void TimedWait(TimeDelta max_time);
  void Signal() { cv_.notify_one(); }
  void Broadcast() { cv_.notify_all(); }

 private:
  Lock* const lock_;
  std::condition_variable cv_;
};

}  // namespace base

#endif  // PLATFORM_BASE_CONDITION_VARIABLE_H_
