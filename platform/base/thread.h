// A named thread running a task loop.
//
// Stop() lets the task that is running finish, then discards every task still
// queued (immediate and delayed) and joins the thread. Tasks posted after Stop
// are refused. The thread's task runner may outlive the thread: it then
// refuses every task.
#ifndef PLATFORM_BASE_THREAD_H_
#define PLATFORM_BASE_THREAD_H_

#include <memory>
#include <string>
#include <thread>

#include "platform/base/task_runner.h"

namespace base {

class TaskLoop;

class Thread {
 public:
  explicit Thread(std::string name);
  ~Thread();  // Stops the thread.
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; false when it is already running or could not start.
  bool Start();
  // See the file comment. Must not be called from the thread itself.
  void Stop();
  bool IsRunning() const;

  const std::string& name() const { return name_; }
  // Null before Start.
  scoped_refptr<TaskRunner> task_runner() const;
  std::thread::id thread_id() const;

 private:
  const std::string name_;
  scoped_refptr<TaskLoop> loop_;
  std::thread thread_;
};

// The name given to the calling thread's base::Thread ("" for other threads).
const std::string& CurrentThreadName();

// Names the calling thread for debuggers and the system's tools, for threads
// that are not a base::Thread (CurrentThreadName() stays as it was).
void SetCurrentThreadSystemName(const std::string& name);

}  // namespace base

#endif  // PLATFORM_BASE_THREAD_H_
