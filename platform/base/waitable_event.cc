#include "platform/base/waitable_event.h"

#include <chrono>

namespace base {

WaitableEvent::WaitableEvent(ResetPolicy reset, InitialState initial)
    : manual_(reset == ResetPolicy::kManual),
      signaled_(initial == InitialState::kSignaled) {}

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> held(mutex_);
  signaled_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> held(mutex_);
  signaled_ = false;
}

void WaitableEvent::Wait() {
  std::unique_lock<std::mutex> held(mutex_);
  cv_.wait(held, [this] { return signaled_; });
  if (!manual_)
    signaled_ = false;
}

bool WaitableEvent::TimedWait(TimeDelta max_time) {
  if (max_time.is_max()) {
    Wait();
    return true;
  }
  std::unique_lock<std::mutex> held(mutex_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(max_time.InMicroseconds());
  if (!cv_.wait_until(held, deadline, [this] { return signaled_; }))
    return false;
  if (!manual_)
    signaled_ = false;
  return true;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> held(mutex_);
  const bool was = signaled_;
  if (was && !manual_)
    signaled_ = false;
  return was;
}

}  // namespace base
