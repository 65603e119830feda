/*
 * Binds a checker to a thread by storing that thread's id atomically; a default-constructed id
 * means unbound.
 */
#include "platform/base/sequence_checker.h"

#include <cstdlib>

#include "platform/base/logging.h"

namespace base {

namespace {
std::atomic<SequenceCheckFailureHandler> g_handler{nullptr};
}  // namespace

bool SequenceChecker::CalledOnValidSequence() const {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id expected{};
  // Succeeds only while unbound. On failure it loads the current owner into expected, which the
  // return then compares with the caller.
  if (owner_.compare_exchange_strong(expected, self))
    return true;  // bound now
  return expected == self;
}

void SequenceChecker::DetachFromSequence() {
  owner_.store(std::thread::id{});
}

void SequenceCheckFailed(const char* file, int line, const char* name) {
  // A handler that returns lets the failing caller carry on.
  if (SequenceCheckFailureHandler handler = g_handler.load()) {
    handler(file, line, name);
    return;
  }
  LogMessage(LogLevel::kError, file, line,
             "%s: called on a thread it is not bound to", name);
  std::abort();
}

void SetSequenceCheckFailureHandlerForTesting(
    SequenceCheckFailureHandler handler) {
  g_handler.store(handler);
}

}  // namespace base
