// A read-write view of a whole shared-memory section, owning the section.
#ifndef PLATFORM_BASE_SHARED_MEMORY_MAPPING_H_
#define PLATFORM_BASE_SHARED_MEMORY_MAPPING_H_

#include <stddef.h>

#include "platform/win32/windows.h"

namespace base {

class SharedMemoryMapping {
 public:
  // Takes ownership of |section| (closed on destruction even if mapping
  // fails) and maps all of it read-write. The size is the view's region, so
  // it is whole pages.
  explicit SharedMemoryMapping(HANDLE section);
  ~SharedMemoryMapping();
  SharedMemoryMapping(const SharedMemoryMapping&) = delete;
  SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;

  bool IsValid() const { return memory_ != nullptr; }
  void* memory() const { return memory_; }
  size_t size() const { return size_; }

 private:
  HANDLE section_;
  void* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace base

#endif  // PLATFORM_BASE_SHARED_MEMORY_MAPPING_H_
