/*
 * Maps a section and keeps the view only if its size can be read, so a valid mapping has a nonzero
 * size.
 */
#include "platform/base/shared_memory_mapping.h"

namespace base {

SharedMemoryMapping::SharedMemoryMapping(HANDLE section) : section_(section) {
  if (!section_ || section_ == INVALID_HANDLE_VALUE)
    return;
  // A length of 0 maps through to the section's end; VirtualQuery then supplies the size.
  void* view = MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view)
    return;
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info) ||
      info.RegionSize == 0) {
    UnmapViewOfFile(view);
    return;
  }
  memory_ = view;
  size_ = info.RegionSize;
}

SharedMemoryMapping::~SharedMemoryMapping() {
  if (memory_)
    UnmapViewOfFile(memory_);
  if (section_ && section_ != INVALID_HANDLE_VALUE)
    CloseHandle(section_);
}

}  // namespace base
