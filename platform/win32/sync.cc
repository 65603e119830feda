// Mutexes, events, waits and Sleep.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/handle_table.h"
#include "platform/win32/process_object.h"
#include "platform/win32/windows.h"

using win32_internal::HandleTable;
using win32_internal::KernelObject;
using win32_internal::ObjectKind;

namespace {

using Clock = std::chrono::steady_clock;

// Waits on |condition| until |ready| holds; false when |milliseconds| pass
// first (never for INFINITE).
template <typename Ready>
bool WaitFor(std::condition_variable& condition,
             std::unique_lock<std::mutex>& lock,
             DWORD milliseconds,
             Ready ready) {
  // INFINITE is the largest DWORD, so without this branch it would be taken for a finite wait of
  // about 49 days.
  if (milliseconds == INFINITE) {
    condition.wait(lock, ready);
    return true;
  }
  // The deadline is fixed once, so wakeups that find nothing ready do not lengthen the wait. With
  // zero milliseconds the call still tests the condition and succeeds if it already holds.
  return condition.wait_until(
      lock, Clock::now() + std::chrono::milliseconds(milliseconds), ready);
}

class MutexObject : public KernelObject {
 public:
  MutexObject() : KernelObject(ObjectKind::kMutex) {}

  // Guards the owner, recursion and abandoned fields below.
  std::mutex state_lock;
  std::condition_variable released;
  pid_t owner = 0;  // Owning thread, 0 when free.
  // How many releases the owner still owes: a thread that has waited successfully three times must
  // call ReleaseMutex three times.
  uint32_t recursion = 0;
  bool abandoned = false;  // Its last owner ended without releasing it.
};

// The mutexes the current thread owns. When the thread ends they are
// abandoned, so that a waiter is not blocked for ever by a dead owner.
class OwnedMutexes {
 public:
  OwnedMutexes() : thread_(gettid()) {}
  // Runs at thread exit, since the list is thread-local. Each mutex still owned is freed and
  // marked, and the next thread to take it gets WAIT_ABANDONED.
  ~OwnedMutexes() {
    for (const std::weak_ptr<MutexObject>& weak : owned_) {
      std::shared_ptr<MutexObject> mutex = weak.lock();
      if (!mutex)
        continue;
      std::lock_guard<std::mutex> hold(mutex->state_lock);
      if (mutex->owner != thread_)
        continue;
      mutex->owner = 0;
      mutex->recursion = 0;
      mutex->abandoned = true;
      // One waiter is enough, as only one thread can take the mutex.
      mutex->released.notify_one();
    }
  }

  pid_t thread() const { return thread_; }
  void Add(const std::shared_ptr<MutexObject>& mutex) {
    owned_.push_back(mutex);
  }
  // Entries whose mutex is already destroyed lock to null and so do not match the live mutex
  // passed in. Finding no entry is harmless.
  void Remove(const MutexObject* mutex) {
    auto it = std::find_if(owned_.begin(), owned_.end(),
                           [mutex](const std::weak_ptr<MutexObject>& weak) {
                             return weak.lock().get() == mutex;
                           });
    if (it != owned_.end())
      owned_.erase(it);
  }

 private:
  const pid_t thread_;
  // Weak, so that owning a mutex does not keep it alive once its handles are closed. A mutex has
  // one entry however deep its recursion, because it is added on the first acquisition and removed
  // on the last release.
  std::vector<std::weak_ptr<MutexObject>> owned_;
};

OwnedMutexes& CurrentThreadMutexes() {
  thread_local OwnedMutexes owned;
  return owned;
}

DWORD WaitForMutex(const std::shared_ptr<MutexObject>& mutex,
                   DWORD milliseconds) {
  OwnedMutexes& owned = CurrentThreadMutexes();
  pid_t self = owned.thread();
  bool was_abandoned;
  {
    std::unique_lock<std::mutex> hold(mutex->state_lock);
    // A thread that waits for a mutex it already owns must not block on itself, so this comes
    // before the wait. The count is checked first because wrapping to zero would break the match
    // with the releases.
    if (mutex->owner == self) {
      if (mutex->recursion == UINT32_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
      }
      ++mutex->recursion;
      return WAIT_OBJECT_0;
    }
    if (!WaitFor(mutex->released, hold, milliseconds,
                 [&] { return mutex->owner == 0; })) {
      return WAIT_TIMEOUT;
    }
    mutex->owner = self;
    mutex->recursion = 1;
    // The mark is handed to this one acquirer and cleared, so later owners see an ordinary mutex.
    was_abandoned = mutex->abandoned;
    mutex->abandoned = false;
  }
  // The list belongs to this thread alone and needs no lock.
  owned.Add(mutex);
  return was_abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

// A thread in WaitForMultipleObjects: every event it waits on pokes it when
// set. Lock order: an event's state lock, then a waiter's lock.
struct MultiWaiter {
  // Guards poked. WaitForMultipleObjects must not hold it while taking an event's state lock,
  // since SetEvent takes the two in the opposite order.
  std::mutex lock;
  std::condition_variable poked_changed;
  bool poked = false;
};

class EventObject : public KernelObject {
 public:
  EventObject(bool manual_reset, bool signaled)
      : KernelObject(ObjectKind::kEvent),
        manual_reset(manual_reset),
        signaled(signaled) {}

  const bool manual_reset;
  std::mutex state_lock;
  std::condition_variable set;
  bool signaled;
  // These point to objects on the waiting threads' stacks, so each waiter has to remove itself
  // before it returns.
  std::vector<MultiWaiter*> multi_waiters;  // guarded by state_lock
};

DWORD WaitForEvent(EventObject* event, DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(event->state_lock);
  if (!WaitFor(event->set, hold, milliseconds,
               [event] { return event->signaled; })) {
    return WAIT_TIMEOUT;
  }
  // An auto-reset event is used up by the one wait it satisfies. The flag is cleared under the
  // lock that was held for the test, so two waiters cannot both take the same signal.
  if (!event->manual_reset)
    event->signaled = false;
  return WAIT_OBJECT_0;
}

// A process is signalled when it has ended: its pidfd turns readable.
DWORD WaitForProcess(win32_internal::ProcessObject* process,
                     DWORD milliseconds) {
  if (process->pidfd() < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - Clock::now())
                      .count();
      // poll takes an int, so a DWORD wait longer than INT_MAX milliseconds, about 24 days, is
      // split into several polls. A deadline already passed gives 0, which checks once without
      // blocking.
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd entry = {process->pidfd(), POLLIN, 0};
    int ready = poll(&entry, 1, timeout);
    if (ready > 0)
      return WAIT_OBJECT_0;
    if (ready == 0) {
      // A zero return is not yet a timeout: the poll may have been one part of a long wait, or up
      // to a millisecond may have been cut off by the rounding above.
      if (milliseconds != INFINITE && Clock::now() >= deadline)
        return WAIT_TIMEOUT;
      continue;
    }
    // After a signal interrupts poll, the loop works out the time left again instead of restarting
    // the full wait.
    if (errno != EINTR) {
      win32_internal::SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
  }
}

bool Inherit(LPSECURITY_ATTRIBUTES attributes) {
  return attributes && attributes->bInheritHandle;
}

}  // namespace

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes,
                           BOOL bInitialOwner,
                           LPCWSTR lpName) {
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto mutex = std::make_shared<MutexObject>();
  // No other thread can reach the mutex before Insert publishes its handle, so the fields are set
  // without state_lock.
  if (bInitialOwner) {
    mutex->owner = CurrentThreadMutexes().thread();
    mutex->recursion = 1;
    CurrentThreadMutexes().Add(mutex);
  }
  HANDLE handle = HandleTable::Get().Insert(mutex, MUTEX_ALL_ACCESS,
                                            Inherit(lpMutexAttributes));
  // Windows callers test for ERROR_ALREADY_EXISTS after a successful create, so a stale code must
  // not be left behind.
  if (handle)
    SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  std::shared_ptr<MutexObject> mutex =
      win32_internal::LookupObject<MutexObject>(hMutex, ObjectKind::kMutex);
  if (!mutex)
    return FALSE;
  OwnedMutexes& owned = CurrentThreadMutexes();
  {
    std::lock_guard<std::mutex> hold(mutex->state_lock);
    if (mutex->owner != owned.thread()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // Only the release that brings the count to zero frees the mutex; until then waiters are not
    // woken.
    if (--mutex->recursion > 0)
      return TRUE;
    mutex->owner = 0;
    mutex->released.notify_one();
  }
  owned.Remove(mutex.get());
  return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes,
                           BOOL bManualReset,
                           BOOL bInitialState,
                           LPCWSTR lpName) {
  if (lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE handle = HandleTable::Get().Insert(
      std::make_shared<EventObject>(bManualReset != FALSE,
                                    bInitialState != FALSE),
      EVENT_ALL_ACCESS, Inherit(lpEventAttributes));
  if (handle)
    SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  std::shared_ptr<EventObject> event =
      win32_internal::LookupObject<EventObject>(hEvent, ObjectKind::kEvent);
  if (!event)
    return FALSE;
  std::lock_guard<std::mutex> hold(event->state_lock);
  // The flag stays set when nobody is waiting, so a later wait returns at once. Setting an event
  // that is already set adds nothing.
  event->signaled = true;
  if (event->manual_reset)
    event->set.notify_all();
  else
    event->set.notify_one();
  // A poke only tells the waiter to look again; it does not hand over the event. If another wait
  // has consumed an auto-reset signal first, the poked thread finds nothing and goes back to
  // waiting. Holding state_lock here also keeps each waiter registered, and so alive, while it is
  // being poked.
  for (MultiWaiter* waiter : event->multi_waiters) {
    std::lock_guard<std::mutex> poke(waiter->lock);
    waiter->poked = true;
    waiter->poked_changed.notify_one();
  }
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  std::shared_ptr<EventObject> event =
      win32_internal::LookupObject<EventObject>(hEvent, ObjectKind::kEvent);
  if (!event)
    return FALSE;
  std::lock_guard<std::mutex> hold(event->state_lock);
  event->signaled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (hHandle == GetCurrentProcess()) {
    // This process never ends while it waits on itself.
    if (dwMilliseconds == INFINITE)
      for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    return WAIT_TIMEOUT;
  }
  // The entry's reference lasts for the whole wait, so closing the handle on another thread does
  // not destroy the object being waited on.
  win32_internal::HandleEntry entry;
  if (!HandleTable::Get().Lookup(hHandle, &entry)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  switch (entry.object->kind()) {
    case ObjectKind::kMutex:
      return WaitForMutex(std::static_pointer_cast<MutexObject>(entry.object),
                          dwMilliseconds);
    case ObjectKind::kEvent:
      return WaitForEvent(static_cast<EventObject*>(entry.object.get()),
                          dwMilliseconds);
    case ObjectKind::kProcess:
      return WaitForProcess(
          static_cast<win32_internal::ProcessObject*>(entry.object.get()),
          dwMilliseconds);
    // Files, sections and GDI objects have no signalled state here, so waiting on them fails at
    // once.
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount,
                                    const HANDLE* lpHandles,
                                    BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<EventObject>> events;
  for (DWORD i = 0; i < nCount; ++i) {
    win32_internal::HandleEntry entry;
    if (!HandleTable::Get().Lookup(lpHandles[i], &entry)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Only waiting for any one of several events is supported; a mutex, a process or bWaitAll is
    // refused before anything has been registered or consumed.
    if (entry.object->kind() != ObjectKind::kEvent || bWaitAll) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return WAIT_FAILED;
    }
    events.push_back(std::static_pointer_cast<EventObject>(entry.object));
  }
  // Registered before the first look, so a SetEvent after that look pokes.
  MultiWaiter waiter;
  for (auto& event : events) {
    std::lock_guard<std::mutex> hold(event->state_lock);
    event->multi_waiters.push_back(&waiter);
  }
  // Fixed before the loop, so pokes that lead to nothing do not extend the wait. For INFINITE the
  // value is not used.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(
                         dwMilliseconds == INFINITE ? 0 : dwMilliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    {
      // Cleared before looking, so a set during the look is not missed.
      std::lock_guard<std::mutex> hold(waiter.lock);
      waiter.poked = false;
    }
    bool taken = false;
    // The scan goes in array order, so the lowest signalled index wins and the rest keep their
    // signals. If events 1 and 3 are set, the result is WAIT_OBJECT_0 + 1 and event 3 is
    // untouched.
    for (DWORD i = 0; i < nCount && !taken; ++i) {
      std::lock_guard<std::mutex> hold(events[i]->state_lock);
      if (events[i]->signaled) {
        if (!events[i]->manual_reset)
          events[i]->signaled = false;
        result = WAIT_OBJECT_0 + i;
        taken = true;
      }
    }
    if (taken)
      break;
    // If an event was set after the scan passed it, poked is already true and the wait ends at
    // once for another scan.
    std::unique_lock<std::mutex> hold(waiter.lock);
    if (dwMilliseconds == INFINITE) {
      waiter.poked_changed.wait(hold, [&] { return waiter.poked; });
    } else if (!waiter.poked_changed.wait_until(hold, deadline,
                                                [&] { return waiter.poked; })) {
      result = WAIT_TIMEOUT;
      break;
    }
  }
  // The waiter's lock is released by now, which keeps the lock order. Taking each state lock waits
  // out a SetEvent that is still poking, so no pointer to the waiter is in use when it goes out of
  // scope. An event listed twice was registered twice, and remove drops both entries.
  for (auto& event : events) {
    std::lock_guard<std::mutex> hold(event->state_lock);
    auto& list = event->multi_waiters;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
  return result;
}
