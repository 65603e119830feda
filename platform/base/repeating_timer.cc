#include "platform/base/repeating_timer.h"

#include <atomic>

namespace base {

struct RepeatingTimer::State {
  Location location;
  TimeDelta period;
  RepeatingClosure task;
  scoped_refptr<TaskRunner> runner;
  TimeTicks next_run;
  std::atomic<bool> stopped{false};
};

RepeatingTimer::~RepeatingTimer() {
  Stop();
}

void RepeatingTimer::Start(const Location& from_here,
                           TimeDelta period,
                           RepeatingClosure task) {
  Stop();
  auto state = std::make_shared<State>();
  state->location = from_here;
  state->period = period;
  state->task = std::move(task);
  state->runner = CurrentTaskRunner();
  state->next_run = TimeTicks::Now() + period;
  state_ = state;
  Schedule(state);
}

void RepeatingTimer::Stop() {
  if (!state_)
    return;
  state_->stopped = true;
  state_.reset();
}

// The posted task holds the state, not the timer, so a stopped or destroyed
// timer leaves only a harmless no-op behind in the queue.
void RepeatingTimer::Schedule(const std::shared_ptr<State>& state) {
  const TimeDelta delay = state->next_run - TimeTicks::Now();
  std::weak_ptr<State> weak = state;
  state->runner->PostDelayedTask(
      state->location,
      [weak] {
        std::shared_ptr<State> s = weak.lock();
        if (!s || s->stopped)
          return;
        s->task();
        if (s->stopped)
          return;
        s->next_run = s->next_run + s->period;
        const TimeTicks now = TimeTicks::Now();
        if (s->next_run < now)
          s->next_run = now;  // do not run a burst to catch up
        Schedule(s);
      },
      delay);
}

}  // namespace base
