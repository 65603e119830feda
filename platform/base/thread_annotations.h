// Capability annotations for clang's thread-safety analysis. They expand to
// nothing on other compilers, so the rules they state are checked in the
// clang-built TSan tree and documented everywhere else.
#ifndef PLATFORM_BASE_THREAD_ANNOTATIONS_H_
#define PLATFORM_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define NPM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NPM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NPM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NPM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NPM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) NPM_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) NPM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) NPM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) \
  NPM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) NPM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) \
  NPM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define EXCLUSIVE_TRYLOCK_FUNCTION(...) \
  NPM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) \
  NPM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_EXCLUSIVE_LOCK(...) \
  NPM_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NPM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS \
  NPM_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // PLATFORM_BASE_THREAD_ANNOTATIONS_H_
