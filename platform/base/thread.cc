#include "platform/base/thread.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <system_error>
#include <vector>

#include "platform/base/test_controls.h"

namespace base {

namespace {

thread_local TaskRunner* g_current_runner = nullptr;
thread_local const Location* g_current_location = nullptr;
thread_local const std::string* g_current_thread_name = nullptr;

std::mutex& StartFailureLock() {
  static std::mutex lock;
  return lock;
}
std::vector<std::string>& StartFailures() {
  static std::vector<std::string> names;
  return names;
}

// Takes the armed start failure for a thread of this name, if there is one.
bool TakeStartFailure(const std::string& name) {
  std::lock_guard<std::mutex> held(StartFailureLock());
  auto& names = StartFailures();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    return false;
  names.erase(it);
  return true;
}

// Names the thread for debuggers and the system's tools.
void SetSystemThreadName(const std::string& name) {
#if defined(_WIN32)
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (size <= 0)
    return;
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), size);
  // Looked up at run time: Windows before 10 (1607) lacks it, and so do
  // older SDK headers.
  using SetThreadDescriptionFunc = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFunc>(
          reinterpret_cast<void*>(GetProcAddress(
              GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description)
    set_description(GetCurrentThread(), wide.c_str());
#else
  // The kernel keeps 15 characters of a thread name; the full name stays
  // available through CurrentThreadName().
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

struct PendingTask {
  Location location;
  OnceClosure task;
  TimeTicks run_time;  // null for immediate tasks
  uint64_t sequence = 0;
};

struct LaterFirst {
  bool operator()(const PendingTask& a, const PendingTask& b) const {
    if (a.run_time != b.run_time)
      return a.run_time > b.run_time;
    return a.sequence > b.sequence;
  }
};

}  // namespace

void SetCurrentThreadSystemName(const std::string& name) {
  SetSystemThreadName(name);
}

// The queue and loop behind a Thread; it is the thread's TaskRunner.
class TaskLoop : public TaskRunner {
 public:
  void AddRef() const override {
    count_.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() const override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  bool PostTask(const Location& from_here, OnceClosure task) override {
    return Post(from_here, std::move(task), TimeTicks());
  }

  bool PostDelayedTask(const Location& from_here,
                       OnceClosure task,
                       TimeDelta delay) override {
    if (delay <= TimeDelta())
      return Post(from_here, std::move(task), TimeTicks());
    return Post(from_here, std::move(task), TimeTicks::Now() + delay);
  }

  bool RunsTasksInCurrentSequence() const override {
    std::lock_guard<std::mutex> held(mutex_);
    return running_ && std::this_thread::get_id() == thread_id_;
  }

  void SetThreadId(std::thread::id id) {
    std::lock_guard<std::mutex> held(mutex_);
    thread_id_ = id;
  }

  std::thread::id thread_id() const {
    std::lock_guard<std::mutex> held(mutex_);
    return thread_id_;
  }

  void Run(const std::string* name) {
    g_current_runner = this;
    g_current_thread_name = name;
    std::unique_lock<std::mutex> held(mutex_);
    while (!quit_) {
      PendingTask next;
      if (!TakeNext(held, &next))
        continue;
      held.unlock();
      g_current_location = &next.location;
      next.task();
      g_current_location = nullptr;
      // The closure is destroyed here, on the loop thread, before the lock is
      // taken again: captured references may take locks of their own.
      next.task = nullptr;
      held.lock();
    }
    // Discarded tasks are destroyed on the loop thread too.
    std::deque<PendingTask> immediate;
    immediate.swap(immediate_);
    std::priority_queue<PendingTask, std::vector<PendingTask>, LaterFirst>
        delayed;
    delayed.swap(delayed_);
    running_ = false;
    held.unlock();
    immediate.clear();
    while (!delayed.empty())
      delayed.pop();
    g_current_runner = nullptr;
    g_current_thread_name = nullptr;
  }

  void Quit() {
    std::lock_guard<std::mutex> held(mutex_);
    quit_ = true;
    cv_.notify_all();
  }

  void MarkRunning() {
    std::lock_guard<std::mutex> held(mutex_);
    running_ = true;
    accepting_ = true;
  }

  // The thread could not be created: nothing will ever run a task.
  void MarkFailed() {
    std::lock_guard<std::mutex> held(mutex_);
    running_ = false;
    accepting_ = false;
  }

  // Called when Stop begins: refuses tasks from here on.
  void StopAccepting() {
    std::lock_guard<std::mutex> held(mutex_);
    accepting_ = false;
  }

 private:
  friend class Thread;

  bool Post(const Location& from_here, OnceClosure task, TimeTicks run_time) {
    std::unique_lock<std::mutex> held(mutex_);
    if (!accepting_) {
      held.unlock();
      task = nullptr;  // destroyed outside our lock
      return false;
    }
    PendingTask pending{from_here, std::move(task), run_time, next_sequence_++};
    if (run_time.is_null())
      immediate_.push_back(std::move(pending));
    else
      delayed_.push(std::move(pending));
    // Woken with the lock still held, the loop would only wait for it and
    // be woken a second time. The caller's reference keeps cv_ alive.
    held.unlock();
    cv_.notify_one();
    return true;
  }

  // Waits for the next runnable task. False when woken without one.
  bool TakeNext(std::unique_lock<std::mutex>& held, PendingTask* out) {
    const TimeTicks now = TimeTicks::Now();
    // Delayed tasks that are due join the immediate queue in run-time order,
    // so a due delayed task never overtakes tasks posted before it fell due.
    while (!delayed_.empty() && delayed_.top().run_time <= now) {
      immediate_.push_back(std::move(const_cast<PendingTask&>(delayed_.top())));
      delayed_.pop();
    }
    if (!immediate_.empty()) {
      *out = std::move(immediate_.front());
      immediate_.pop_front();
      return true;
    }
    if (delayed_.empty()) {
      cv_.wait(held);
    } else {
      const TimeDelta wait = delayed_.top().run_time - now;
      cv_.wait_for(held, std::chrono::microseconds(wait.InMicroseconds() + 1));
    }
    return false;
  }

  mutable std::atomic<int> count_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PendingTask> immediate_;
  std::priority_queue<PendingTask, std::vector<PendingTask>, LaterFirst>
      delayed_;
  uint64_t next_sequence_ = 0;
  bool quit_ = false;
  bool running_ = false;
  bool accepting_ = false;
  std::thread::id thread_id_;
};

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() {
  Stop();
}

bool Thread::Start() {
  if (thread_.joinable())
    return false;
  loop_ = new TaskLoop();
  if (TakeStartFailure(name_)) {
    loop_->MarkFailed();
    return false;
  }
  loop_->MarkRunning();
  scoped_refptr<TaskLoop> loop = loop_;
  const std::string* name = &name_;
  try {
    thread_ = std::thread([loop, name] {
      SetSystemThreadName(*name);
      loop->SetThreadId(std::this_thread::get_id());
      loop->Run(name);
    });
  } catch (const std::system_error&) {
    loop_->MarkFailed();
    return false;
  }
  return true;
}

void Thread::Stop() {
  if (!thread_.joinable())
    return;
  loop_->StopAccepting();
  loop_->Quit();
  thread_.join();
}

bool Thread::IsRunning() const {
  return thread_.joinable();
}

scoped_refptr<TaskRunner> Thread::task_runner() const {
  return scoped_refptr<TaskRunner>(loop_.get());
}

std::thread::id Thread::thread_id() const {
  return loop_ ? loop_->thread_id() : std::thread::id();
}

scoped_refptr<TaskRunner> CurrentTaskRunner() {
  return scoped_refptr<TaskRunner>(g_current_runner);
}

Location CurrentTaskLocation() {
  return g_current_location ? *g_current_location : Location();
}

void FailNextThreadStartNamed(const char* thread_name) {
  std::lock_guard<std::mutex> held(StartFailureLock());
  StartFailures().push_back(thread_name ? thread_name : "");
}

void ClearThreadStartFailures() {
  std::lock_guard<std::mutex> held(StartFailureLock());
  StartFailures().clear();
}

const std::string& CurrentThreadName() {
  static const std::string kEmpty;
  return g_current_thread_name ? *g_current_thread_name : kEmpty;
}

}  // namespace base
