/*
 * Lends the caller's already locked mutex to a std::unique_lock for the wait; release() then gives
 * it back still locked instead of unlocking it.
 */
#include "platform/base/condition_variable.h"

#include <chrono>

namespace base {

void ConditionVariable::Wait() {
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  cv_.wait(held);
  held.release();
}

void ConditionVariable::TimedWait(TimeDelta max_time) {
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  if (max_time > TimeDelta())
    cv_.wait_for(held, std::chrono::microseconds(max_time.InMicroseconds()));
  held.release();
}

}  // namespace base
