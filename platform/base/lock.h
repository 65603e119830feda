// Mutual-exclusion locks. Lock is not re-entrant; ReentrantLock may be taken
// again by the thread that holds it.
#ifndef PLATFORM_BASE_LOCK_H_
#define PLATFORM_BASE_LOCK_H_

#include <mutex>

#include "platform/base/thread_annotations.h"

namespace base {

class ConditionVariable;

class CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void Release() UNLOCK_FUNCTION() { mutex_.unlock(); }
  bool Try() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the lock (no run-time check).
  void AssertAcquired() const ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

class CAPABILITY("mutex") ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void Acquire() EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void Release() UNLOCK_FUNCTION() { mutex_.unlock(); }
  bool Try() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the lock (no run-time check).
  void AssertAcquired() const ASSERT_EXCLUSIVE_LOCK() {}

 private:
  std::recursive_mutex mutex_;
};

// Holds a lock for the lifetime of the scope.
class SCOPED_CAPABILITY AutoLock {
 public:
  explicit AutoLock(Lock& lock) EXCLUSIVE_LOCK_FUNCTION(lock) : lock_(lock) {
    lock_.Acquire();
  }
  ~AutoLock() UNLOCK_FUNCTION() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

class SCOPED_CAPABILITY AutoReentrantLock {
 public:
  explicit AutoReentrantLock(ReentrantLock& lock) EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.Acquire();
  }
  ~AutoReentrantLock() UNLOCK_FUNCTION() { lock_.Release(); }
  AutoReentrantLock(const AutoReentrantLock&) = delete;
  AutoReentrantLock& operator=(const AutoReentrantLock&) = delete;

 private:
  ReentrantLock& lock_;
};

// Releases a held lock for the lifetime of the scope.
class SCOPED_CAPABILITY AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) UNLOCK_FUNCTION(lock) : lock_(lock) {
    lock_.Release();
  }
  // Annotated as every scoped capability's destructor is; for an unlock
  // scope the analysis takes it as holding the lock again.
  ~AutoUnlock() UNLOCK_FUNCTION() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // PLATFORM_BASE_LOCK_H_
