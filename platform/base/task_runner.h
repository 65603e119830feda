// A thread-safe, reference-counted queue of tasks. Task runners are handed
// between the host, the plug-in and the media stand-ins, so AddRef/Release
// are virtual: every library uses the implementation inside this one.
#ifndef PLATFORM_BASE_TASK_RUNNER_H_
#define PLATFORM_BASE_TASK_RUNNER_H_

#include <functional>

#include "platform/base/location.h"
#include "platform/base/ref_counted.h"
#include "platform/base/time.h"

namespace base {

using OnceClosure = std::function<void()>;
using RepeatingClosure = std::function<void()>;

class TaskRunner {
 public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;

  // Queues task to run after every task posted before it with no later run
  // time. False when the runner no longer runs tasks; the task is then
  // destroyed on the calling thread.
  virtual bool PostTask(const Location& from_here, OnceClosure task) = 0;
  // Runs task no earlier than delay from now. Tasks whose run times are equal
  // run in posting order.
  virtual bool PostDelayedTask(const Location& from_here,
                               OnceClosure task,
                               TimeDelta delay) = 0;
  virtual bool RunsTasksInCurrentSequence() const = 0;

 protected:
  virtual ~TaskRunner() = default;
};

// The task runner of the thread that is running the current task, or null on
// a thread without a task loop.
scoped_refptr<TaskRunner> CurrentTaskRunner();

// The origin of the task running on this thread; an empty Location outside a
// task.
Location CurrentTaskLocation();

}  // namespace base

#endif  // PLATFORM_BASE_TASK_RUNNER_H_
