// An open file as a kernel object. Internal to npm_win32.
#ifndef PLATFORM_WIN32_FILE_OBJECT_H_
#define PLATFORM_WIN32_FILE_OBJECT_H_

#include <unistd.h>

#include <mutex>

#include "platform/win32/handle_table.h"

namespace win32_internal {

class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : KernelObject(ObjectKind::kFile), fd_(fd) {}
  ~FileObject() override { close(fd_); }

  int fd() const { return fd_; }

  // The file position, shared by every handle of this file as on Windows.
  // Transfers that use it hold the lock, so they happen one at a time.
  std::mutex& position_lock() { return position_lock_; }
  int64_t& position() { return position_; }  // Needs position_lock().

 private:
  const int fd_;
  std::mutex position_lock_;
  int64_t position_ = 0;
};

}  // namespace win32_internal

#endif  // PLATFORM_WIN32_FILE_OBJECT_H_
