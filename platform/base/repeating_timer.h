// Runs a closure every period on the task runner of the thread that started
// it. Start, Stop and destruction belong to that thread.
#ifndef PLATFORM_BASE_REPEATING_TIMER_H_
#define PLATFORM_BASE_REPEATING_TIMER_H_

#include <memory>

#include "platform/base/task_runner.h"

namespace base {

class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  ~RepeatingTimer();  // Stops the timer.
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Restarts the timer if it runs. Runs tasks on CurrentTaskRunner(), which
  // must exist. The first run is one period from now; later runs keep to the
  // schedule even when a run starts late.
  void Start(const Location& from_here,
             TimeDelta period,
             RepeatingClosure task);
  void Stop();
  bool IsRunning() const { return state_ != nullptr; }

 private:
  struct State;
  static void Schedule(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace base

#endif  // PLATFORM_BASE_REPEATING_TIMER_H_
