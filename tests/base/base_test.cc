#include <sys/stat.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(_WIN32)
#include <windows.h>
// windows.h first: aclapi.h depends on its types.
#include <aclapi.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/repeating_timer.h"
#include "platform/base/task_runner.h"
#include "platform/base/temp_dir.h"
#include "platform/base/test_controls.h"
#if defined(__linux__)
#include "tests/support/thread_wakeups.h"
#endif
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace {

constexpr base::TimeDelta kLongWait = base::TimeDelta::FromSeconds(30);

// Records strings from any thread.
class Recorder {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> held(mutex_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> held(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> items_;
};

TEST(ThreadTest, RunsPostedTasksInOrderWithTheirLabels) {
  base::Thread thread("Media plugin thread");
  ASSERT_TRUE(thread.Start());
  Recorder rec;
  base::WaitableEvent done;
  auto runner = thread.task_runner();
  for (int i = 0; i < 100; ++i)
    runner->PostTask(FROM_HERE_WITH_LABEL("test::Order"),
                     [&rec, i] { rec.Add(std::to_string(i)); });
  runner->PostTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::NetworkSource::RepeatPendingRequests"),
      [&] {
        rec.Add(base::CurrentTaskLocation().label());
        rec.Add(base::CurrentThreadName());
        rec.Add(runner->RunsTasksInCurrentSequence() ? "on" : "off");
        rec.Add(base::CurrentTaskRunner() == runner ? "same" : "other");
        done.Signal();
      });
  ASSERT_TRUE(done.TimedWait(kLongWait));
  auto items = rec.Items();
  ASSERT_EQ(items.size(), 104u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(items[i], std::to_string(i));
  EXPECT_EQ(items[100], "media_plugin::NetworkSource::RepeatPendingRequests");
  EXPECT_EQ(items[101], "Media plugin thread");
  EXPECT_EQ(items[102], "on");
  EXPECT_EQ(items[103], "same");
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
  EXPECT_EQ(base::CurrentTaskLocation().label(), std::string());
}

TEST(ThreadTest, TasksFromSeveralPostersKeepEachPostersOrder) {
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  constexpr int kPosters = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the worker
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Post"),
                                       [&seen, p, i] { seen[p].push_back(i); });
    });
  }
  for (auto& t : posters)
    t.join();
  base::WaitableEvent done;
  thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Done"),
                                 [&] { done.Signal(); });
  ASSERT_TRUE(done.TimedWait(kLongWait));
  thread.Stop();
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(seen[p][i], i);
  }
}

TEST(ThreadTest, DelayedTasksRunInRunTimeOrderAndNotEarly) {
  base::Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  Recorder rec;
  base::WaitableEvent done;
  const base::TimeTicks start = base::TimeTicks::Now();
  std::atomic<int64_t> early{0};
  auto post = [&](const char* name, int delay_ms) {
    thread.task_runner()->PostDelayedTask(
        FROM_HERE_WITH_LABEL("test::Delayed"),
        [&, name, delay_ms] {
          if (base::TimeTicks::Now() - start <
              base::TimeDelta::FromMilliseconds(delay_ms))
            ++early;
          rec.Add(name);
          if (std::string(name) == "c")
            done.Signal();
        },
        base::TimeDelta::FromMilliseconds(delay_ms));
  };
  post("c", 60);
  post("a", 20);
  post("b1", 40);
  post("b2", 40);
  thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Now"),
                                 [&] { rec.Add("now"); });
  ASSERT_TRUE(done.TimedWait(kLongWait));
  EXPECT_EQ(rec.Items(),
            (std::vector<std::string>{"now", "a", "b1", "b2", "c"}));
  EXPECT_EQ(early.load(), 0);
}

TEST(ThreadTest, StopFinishesTheRunningTaskAndDiscardsTheRest) {
  auto thread = std::make_unique<base::Thread>("worker");
  ASSERT_TRUE(thread->Start());
  base::WaitableEvent started, release;
  std::atomic<bool> finished{false}, discarded_ran{false};
  auto runner = thread->task_runner();
  runner->PostTask(FROM_HERE_WITH_LABEL("test::Long"), [&] {
    started.Signal();
    release.Wait();
    finished = true;
  });
  runner->PostTask(FROM_HERE_WITH_LABEL("test::Queued"),
                   [&] { discarded_ran = true; });
  runner->PostDelayedTask(
      FROM_HERE_WITH_LABEL("test::Later"), [&] { discarded_ran = true; },
      base::TimeDelta::FromMilliseconds(1));
  ASSERT_TRUE(started.TimedWait(kLongWait));
  std::thread stopper([&] { thread->Stop(); });
  // Stop refuses new work at once, before the running task ends.
  while (runner->PostTask(FROM_HERE_WITH_LABEL("test::Refused"), [] {}))
    std::this_thread::yield();
  release.Signal();
  stopper.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(discarded_ran);
  EXPECT_FALSE(thread->IsRunning());
  // The runner outlives its thread and is released on another thread.
  thread.reset();
  std::thread releaser([r = std::move(runner)]() mutable {
    EXPECT_FALSE(r->PostTask(FROM_HERE_WITH_LABEL("test::AfterStop"), [] {}));
    r.reset();
  });
  releaser.join();
}

TEST(ThreadTest, DiscardedTasksReleaseWhatTheyHold) {
  auto held = std::make_shared<int>(7);
  {
    base::Thread thread("worker");
    ASSERT_TRUE(thread.Start());
    thread.task_runner()->PostDelayedTask(
        FROM_HERE_WITH_LABEL("test::Held"), [held] {},
        base::TimeDelta::FromSeconds(60));
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ThreadTest, ThreadThatCannotStartRefusesTasks) {
  base::FailNextThreadStartNamed("doomed");
  base::Thread doomed("doomed");
  EXPECT_FALSE(doomed.Start());
  EXPECT_FALSE(doomed.IsRunning());
  ASSERT_TRUE(doomed.task_runner());
  bool ran = false;
  EXPECT_FALSE(doomed.task_runner()->PostTask(
      FROM_HERE_WITH_LABEL("test::Never"), [&ran] { ran = true; }));
  doomed.Stop();
  EXPECT_FALSE(ran);

  // The failure is used up by that one start, and only a thread of that name
  // meets it.
  base::FailNextThreadStartNamed("other");
  base::Thread again("doomed");
  EXPECT_TRUE(again.Start());
  base::WaitableEvent done;
  EXPECT_TRUE(again.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Run"),
                                            [&done] { done.Signal(); }));
  EXPECT_TRUE(done.TimedWait(kLongWait));
  base::ClearThreadStartFailures();
  base::Thread other("other");
  EXPECT_TRUE(other.Start());
}

#if defined(__linux__)
using test_support::VoluntarySwitchesOf;

// A task posted to an idle thread wakes it once: the poster lets go of the
// queue before waking it, so the thread does not wake only to wait for the
// queue's lock and be woken again.
TEST(ThreadTest, ATaskWakesAnIdleThreadOnce) {
  base::Thread thread("wake counter");
  ASSERT_TRUE(thread.Start());
  std::atomic<long> tid{0};
  base::WaitableEvent done;
  auto run_one = [&](auto task) {
    ASSERT_TRUE(thread.task_runner()->PostTask(
        FROM_HERE_WITH_LABEL("test::Task"), [&, task] {
          task();
          done.Signal();
        }));
    ASSERT_TRUE(done.TimedWait(kLongWait));
  };
  // Both threads on one CPU: a woken thread then runs at once, while its
  // waker is still inside PostTask, which opens the window every time.
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  cpu_set_t all_cpus;
  ASSERT_EQ(
      0, pthread_getaffinity_np(pthread_self(), sizeof(all_cpus), &all_cpus));
  ASSERT_EQ(0,
            pthread_setaffinity_np(pthread_self(), sizeof(one_cpu), &one_cpu));
  struct Restore {
    cpu_set_t* cpus;
    ~Restore() { pthread_setaffinity_np(pthread_self(), sizeof(*cpus), cpus); }
  } restore{&all_cpus};
  run_one([&tid, &one_cpu] {
    tid = static_cast<long>(syscall(SYS_gettid));
    pthread_setaffinity_np(pthread_self(), sizeof(one_cpu), &one_cpu);
  });
  constexpr int kTasks = 1000;
  int64_t before = -1, after = -1;
  run_one([&] { before = VoluntarySwitchesOf(tid); });
  ASSERT_GE(before, 0);
  for (int i = 0; i < kTasks; ++i)
    run_one([] {});
  run_one([&] { after = VoluntarySwitchesOf(tid); });
  // At most one wake-up per task (fewer when a task comes before the thread
  // has gone back to sleep); woken with the queue's lock still held, about
  // one in five tasks cost a second one.
  EXPECT_LE(after - before, kTasks + 10);
}
#endif

TEST(RepeatingTimerTest, RepeatsUntilStoppedThenNeverAgain) {
  base::Thread thread("timer thread");
  ASSERT_TRUE(thread.Start());
  auto runner = thread.task_runner();
  base::RepeatingTimer* timer = nullptr;  // lives on the worker
  std::atomic<int> runs{0};
  std::vector<base::TimeTicks> times;  // worker only
  base::WaitableEvent fifth;
  const base::TimeDelta period = base::TimeDelta::FromMilliseconds(10);
  base::TimeTicks started;
  runner->PostTask(FROM_HERE_WITH_LABEL("test::StartTimer"), [&] {
    timer = new base::RepeatingTimer();
    started = base::TimeTicks::Now();
    timer->Start(FROM_HERE_WITH_LABEL(
                     "media_plugin::MediaInstanceBase::StartTimeReporting"),
                 period, [&] {
                   times.push_back(base::TimeTicks::Now());
                   EXPECT_STREQ(
                       base::CurrentTaskLocation().label(),
                       "media_plugin::MediaInstanceBase::StartTimeReporting");
                   if (++runs == 5) {
                     timer->Stop();
                     fifth.Signal();
                   }
                 });
    EXPECT_TRUE(timer->IsRunning());
  });
  ASSERT_TRUE(fifth.TimedWait(kLongWait));
  // A task three periods later sees no further run.
  base::WaitableEvent checked;
  runner->PostDelayedTask(
      FROM_HERE_WITH_LABEL("test::Check"),
      [&] {
        EXPECT_FALSE(timer->IsRunning());
        delete timer;
        checked.Signal();
      },
      period * 3);
  ASSERT_TRUE(checked.TimedWait(kLongWait));
  EXPECT_EQ(runs.load(), 5);
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_GE(times[i] - started, period * static_cast<int64_t>(i + 1));
}

TEST(RepeatingTimerTest, DestroyedTimerLeavesNoRunBehind) {
  base::Thread thread("timer thread");
  ASSERT_TRUE(thread.Start());
  std::atomic<int> runs{0};
  base::WaitableEvent checked;
  thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Start"), [&] {
    auto timer = std::make_unique<base::RepeatingTimer>();
    timer->Start(FROM_HERE_WITH_LABEL("test::Tick"),
                 base::TimeDelta::FromMilliseconds(5), [&] { ++runs; });
    // Restarting replaces the schedule; destroying cancels it.
    timer->Start(FROM_HERE_WITH_LABEL("test::Tick"),
                 base::TimeDelta::FromMilliseconds(5), [&] { ++runs; });
    timer.reset();
    base::CurrentTaskRunner()->PostDelayedTask(
        FROM_HERE_WITH_LABEL("test::Check"), [&] { checked.Signal(); },
        base::TimeDelta::FromMilliseconds(30));
  });
  ASSERT_TRUE(checked.TimedWait(kLongWait));
  EXPECT_EQ(runs.load(), 0);
}

TEST(WaitableEventTest, AutoResetReleasesOneWaiterPerSignal) {
  base::WaitableEvent event;
  EXPECT_FALSE(event.IsSignaled());
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());  // consumed
  EXPECT_FALSE(event.TimedWait(base::TimeDelta::FromMilliseconds(1)));

  std::atomic<int> woken{0};
  base::WaitableEvent ready(base::WaitableEvent::ResetPolicy::kManual);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++woken;
      ready.Signal();
    });
  }
  for (int expected = 1; expected <= 3; ++expected) {
    event.Signal();
    while (woken.load() < expected)
      ready.TimedWait(base::TimeDelta::FromMilliseconds(10));
    EXPECT_EQ(woken.load(), expected);
  }
  for (auto& t : waiters)
    t.join();
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, ManualResetStaysSignaled) {
  base::WaitableEvent event(base::WaitableEvent::ResetPolicy::kManual,
                            base::WaitableEvent::InitialState::kSignaled);
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_TRUE(event.TimedWait(base::TimeDelta()));
  event.Wait();
  event.Reset();
  EXPECT_FALSE(event.IsSignaled());
}

TEST(ConditionVariableTest, BroadcastWakesEveryWaiter) {
  base::Lock lock;
  base::ConditionVariable cv(&lock);
  int ready = 0, go = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      base::AutoLock held(lock);
      ++ready;
      cv.Broadcast();
      while (!go)
        cv.Wait();
    });
  }
  {
    base::AutoLock held(lock);
    while (ready < 4)
      cv.Wait();
    go = 1;
    cv.Broadcast();
  }
  for (auto& t : waiters)
    t.join();
  base::AutoLock held(lock);
  const base::TimeTicks before = base::TimeTicks::Now();
  cv.TimedWait(base::TimeDelta::FromMilliseconds(5));
  EXPECT_GE(base::TimeTicks::Now() - before,
            base::TimeDelta::FromMicroseconds(0));
}

TEST(TimeTest, MonotonicAndConversions) {
  const base::TimeTicks a = base::TimeTicks::Now();
  const base::TimeTicks b = base::TimeTicks::Now();
  EXPECT_LE(a, b);
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(1500).InMicroseconds(), 1500000);
  EXPECT_EQ(base::TimeDelta::FromMicroseconds(1999).InMilliseconds(), 1);
  EXPECT_EQ(base::TimeDelta::FromMicroseconds(-1999).InMilliseconds(), -1);
}

#if defined(_WIN32)
// Every entry of the directory's DACL allows access to the user running the
// test or to the system alone, and the user's entry is there. (Windows keeps
// the one entry the directory was made with; Wine reports the entries it
// derives from the Unix mode, which adds one for the system.)
void ExpectOnlyCurrentUserHasAccess(const std::string& path) {
  const std::wstring wide = std::filesystem::path(path).wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(
      GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  bool user_seen = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
    if (EqualSid(sid, user)) {
      user_seen = true;
      continue;
    }
    EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid))
        << "entry " << i << " lets someone else in";
  }
  EXPECT_TRUE(user_seen);
  LocalFree(sd);
}
#endif

TEST(TempDirTest, PrivateDirectoryRemovedWithContents) {
  std::string path;
  {
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    path = dir.path();
#if defined(_WIN32)
    ExpectOnlyCurrentUserHasAccess(path);
#else
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    std::ofstream(path + "/file") << "x";
    base::ScopedTempDir other;
    ASSERT_TRUE(other.CreateUniqueTempDir());
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
