// Mutual-exclusion locks. Lock is not re-entrant; ReentrantLock may be taken
// again by the thread that holds it.
#ifndef PLATFORM_BASE_LOCK_H_
#define PLATFORM_BASE_LOCK_H_

#include <mutex>

namespace base {

class ConditionVariable;

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool Try() { return mutex_.try_lock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool Try() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a lock for the lifetime of the scope.
template <typename L>
class BasicAutoLock {
 public:
  explicit BasicAutoLock(L& lock) : lock_(lock) { lock_.Acquire(); }
  ~BasicAutoLock() { lock_.Release(); }
  BasicAutoLock(const BasicAutoLock&) = delete;
  BasicAutoLock& operator=(const BasicAutoLock&) = delete;

 private:
  L& lock_;
};

// Releases a held lock for the lifetime of the scope.
template <typename L>
class BasicAutoUnlock {
 public:
  explicit BasicAutoUnlock(L& lock) : lock_(lock) { lock_.Release(); }
  ~BasicAutoUnlock() { lock_.Acquire(); }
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
