// Checks that methods tied to one thread (the media thread, the browser's
// plug-in thread, a streaming thread) are called only there. On in the
// sanitizer builds (NPM_DCHECK_IS_ON); the macros compile to nothing
// elsewhere.
//
//   class Sink {
//     void OnFrame() { DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_); }
//     SEQUENCE_CHECKER(media_sequence_);
//   };
//
// A checker binds to the first thread that checks it, or again after
// DETACH_FROM_SEQUENCE (for an object built on one thread and used on
// another).
#ifndef PLATFORM_BASE_SEQUENCE_CHECKER_H_
#define PLATFORM_BASE_SEQUENCE_CHECKER_H_

#include <atomic>
#include <thread>

namespace base {

class SequenceChecker {
 public:
  SequenceChecker() = default;
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // True on the bound thread; binds an unbound checker to the caller.
  bool CalledOnValidSequence() const;
  void DetachFromSequence();

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

// Called when a check fails: logs the place and aborts, or calls the test's
// handler instead.
void SequenceCheckFailed(const char* file, int line, const char* name);
using SequenceCheckFailureHandler = void (*)(const char* file,
                                             int line,
                                             const char* name);
// Null restores the default (log and abort).
void SetSequenceCheckFailureHandlerForTesting(
    SequenceCheckFailureHandler handler);

}  // namespace base

#if defined(NPM_DCHECK_IS_ON)
#define SEQUENCE_CHECKER(name) ::base::SequenceChecker name
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name)                 \
  do {                                                        \
    if (!(name).CalledOnValidSequence())                      \
      ::base::SequenceCheckFailed(__FILE__, __LINE__, #name); \
  } while (false)
#define DETACH_FROM_SEQUENCE(name) (name).DetachFromSequence()
#else
#define SEQUENCE_CHECKER(name) static_assert(true, "")
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name) \
  do {                                        \
  } while (false)
#define DETACH_FROM_SEQUENCE(name) \
  do {                             \
  } while (false)
#endif

#endif  // PLATFORM_BASE_SEQUENCE_CHECKER_H_
