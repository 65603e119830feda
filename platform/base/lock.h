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
template <typename L>
class SCOPED_CAPABILITY BasicAutoLock {
 public:
  explicit BasicAutoLock(L& lock) EXCLUSIVE_LOCK_FUNCTION(lock) : lock_(lock) {
    lock_.Acquire();
  }
  ~BasicAutoLock() UNLOCK_FUNCTION() { lock_.Release(); }
  BasicAutoLock(const BasicAutoLock&) = delete;
  BasicAutoLock& operator=(const BasicAutoLock&) = delete;

 private:
  L& lock_;
};

// Releases a held lock for the lifetime of the scope.
template <typename L>
class SCOPED_CAPABILITY BasicAutoUnlock {
 public:
  explicit BasicAutoUnlock(L& lock) UNLOCK_FUNCTION(lock) : lock_(lock) {
    lock_.Release();
  }
  ~BasicAutoUnlock() EXCLUSIVE_LOCK_FUNCTION() { lock_.Acquire(); }
  BasicAutoUnlock(const BasicAutoUnlock&) = delete;
  BasicAutoUnlock& operator=(const BasicAutoUnlock&) = delete;

 private:
  L& lock_;
};

using AutoLock = BasicAutoLock<Lock>;
using AutoUnlock = BasicAutoUnlock<Lock>;
using AutoReentrantLock = BasicAutoLock<ReentrantLock>;

}  // namespace base

#endif  // PLATFORM_BASE_LOCK_H_
