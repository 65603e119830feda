// A process as a kernel object. Internal to npm_win32.
#ifndef PLATFORM_WIN32_PROCESS_OBJECT_H_
#define PLATFORM_WIN32_PROCESS_OBJECT_H_

#include <sys/types.h>
#include <unistd.h>

#include "platform/win32/handle_table.h"

namespace win32_internal {

class ProcessObject : public KernelObject {
 public:
  // |pidfd| (owned, may be -1) pins the process so that a reused id is never
  // mistaken for it, and becomes readable when the process ends.
  ProcessObject(pid_t pid, int pidfd)
      : KernelObject(ObjectKind::kProcess), pid_(pid), pidfd_(pidfd) {}
  ~ProcessObject() override {
    if (pidfd_ >= 0)
      close(pidfd_);
  }

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }

 private:
  const pid_t pid_;
  const int pidfd_;
};

// The process object for |pid|; null with the last error set when there is
// no such process.
std::shared_ptr<ProcessObject> OpenProcessObject(pid_t pid);

}  // namespace win32_internal

#endif  // PLATFORM_WIN32_PROCESS_OBJECT_H_
