// Memory-backed sections and their views.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/win32/handle_table.h"
#include "platform/win32/windows.h"

using win32_internal::KernelObject;
using win32_internal::ObjectKind;

namespace {

// Views start at multiples of this, as on Windows.
constexpr uint64_t kAllocationGranularity = 64 * 1024;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// With 4096-byte pages, 1 and 4096 both give 4096, and 4097 gives 8192. Zero stays zero. The sum
// cannot overflow for the sizes used here, which CreateFileMappingW caps at 2^47.
uint64_t RoundUpToPage(uint64_t size) {
  uint64_t page = PageSize();
  return (size + page - 1) / page * page;
}

class SectionObject : public KernelObject {
 public:
  SectionObject(int fd, uint64_t size, bool writable)
      : KernelObject(ObjectKind::kSection),
        fd(fd),
        size(size),
        writable(writable) {}
  // A mapping stays valid after its descriptor is closed, so views may outlive the section and its
  // last handle.
  ~SectionObject() override { close(fd); }

  const int fd;
  const uint64_t size;  // Whole pages, like a Windows section.
  const bool writable;
};

struct View {
  size_t size;  // Whole pages.
  DWORD protect;
};

// Every mapped view by base address, for UnmapViewOfFile and VirtualQuery.
struct ViewRegistry {
  std::mutex view_lock;
  // Guarded by view_lock. Live mappings do not overlap, so the nearest base at or below an address
  // belongs to the only view that can contain it; VirtualQuery relies on this.
  std::map<uintptr_t, View> views;
};

ViewRegistry& Views() {
  static ViewRegistry* registry = new ViewRegistry();
  return *registry;
}

}  // namespace

HANDLE WINAPI CreateFileMappingW(HANDLE hFile,
                                 LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect,
                                 DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow,
                                 LPCWSTR lpName) {
  // Only unnamed, memory-backed sections are made. A file handle or a name is refused rather than
  // ignored.
  if (hFile != INVALID_HANDLE_VALUE || lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // SEC_COMMIT is accepted and dropped. Any other extra flag stays in the value and fails the
  // comparison below.
  DWORD protection = flProtect & ~SEC_COMMIT;
  if (protection != PAGE_READWRITE && protection != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. High
  // 1 and low 0x10 give 0x100000010.
  uint64_t size =
      (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0 || size > (uint64_t{1} << 47)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = memfd_create("npm-section", MFD_CLOEXEC);
  if (fd < 0) {
    win32_internal::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // Whole pages, so that every byte of a view is backed.
  uint64_t backed = RoundUpToPage(size);
  if (ftruncate(fd, static_cast<off_t>(backed)) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    close(fd);
    // For these three values a memory error is reported instead of the disk-full or
    // invalid-parameter code that ErrnoToError would give.
    SetLastError(err == EFBIG || err == EINVAL || err == ENOSPC
                     ? ERROR_NOT_ENOUGH_MEMORY
                     : win32_internal::ErrnoToError(err));
    return nullptr;
  }
  // From here the object owns the descriptor. If Insert fails, the last reference goes away and
  // the destructor closes it.
  return win32_internal::HandleTable::Get().Insert(
      std::make_shared<SectionObject>(fd, backed, protection == PAGE_READWRITE),
      FILE_MAP_ALL_ACCESS,
      lpFileMappingAttributes && lpFileMappingAttributes->bInheritHandle);
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject,
                            DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap) {
  std::shared_ptr<SectionObject> section =
      win32_internal::LookupObject<SectionObject>(hFileMappingObject,
                                                  ObjectKind::kSection);
  if (!section)
    return nullptr;
  bool write = dwDesiredAccess & FILE_MAP_WRITE;
  // FILE_MAP_COPY shares its bit with the query right inside
  // FILE_MAP_ALL_ACCESS: it means copy-on-write only on its own.
  bool copy = (dwDesiredAccess & FILE_MAP_COPY) &&
              !(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE));
  if (!(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A copy-on-write view passes even for a read-only section, since its writes go to private pages
  // and never reach the section.
  if (write && !section->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset =
      (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= section->size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t size =
      dwNumberOfBytesToMap == 0 ? section->size - offset : dwNumberOfBytesToMap;
  // The offset is known to be below the section size, so the subtraction cannot wrap, whereas
  // offset plus size could.
  if (size > section->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A request for 5000 bytes maps 8192 with 4096-byte pages. The section is whole pages and the
  // offset a multiple of 64 KiB, so for page sizes up to 64 KiB the rounding never passes the
  // section's end.
  size = RoundUpToPage(size);
  int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
  void* base = mmap(nullptr, size, prot, copy ? MAP_PRIVATE : MAP_SHARED,
                    section->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    win32_internal::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  ViewRegistry& registry = Views();
  std::lock_guard<std::mutex> hold(registry.view_lock);
  registry.views[reinterpret_cast<uintptr_t>(base)] =
      View{size, (write || copy) ? PAGE_READWRITE : PAGE_READONLY};
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  ViewRegistry& registry = Views();
  size_t size;
  {
    std::lock_guard<std::mutex> hold(registry.view_lock);
    // Only the exact base address matches; an address inside a view is refused.
    auto it = registry.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == registry.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    size = it->second.size;
    // Erased before munmap. Once the range is free, another thread may map a new view at the same
    // address and register it, and erasing later would drop that new entry.
    registry.views.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), size);
  return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress,
                           PMEMORY_BASIC_INFORMATION lpBuffer,
                           SIZE_T dwLength) {
  if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
  ViewRegistry& registry = Views();
  std::lock_guard<std::mutex> hold(registry.view_lock);
  // This finds the first view that starts above the address, so the candidate is the one before
  // it. Getting begin() means that no view starts at or below the address, which covers an empty
  // registry too.
  auto it = registry.views.upper_bound(address);
  if (it == registry.views.begin()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  uintptr_t base = it->first;
  if (address >= base + it->second.size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // For a view at 0x10000 of 0x3000 bytes and 4096-byte pages, a query for 0x11234 reports page
  // 0x11000 and a region of 0x2000 bytes, which runs from that page to the end of the view.
  uintptr_t page = address / PageSize() * PageSize();
  *lpBuffer = MEMORY_BASIC_INFORMATION();
  lpBuffer->BaseAddress = reinterpret_cast<PVOID>(page);
  lpBuffer->AllocationBase = reinterpret_cast<PVOID>(base);
  lpBuffer->AllocationProtect = it->second.protect;
  lpBuffer->RegionSize = base + it->second.size - page;
  lpBuffer->State = MEM_COMMIT;
  lpBuffer->Protect = it->second.protect;
  lpBuffer->Type = MEM_MAPPED;
  return sizeof(MEMORY_BASIC_INFORMATION);
}
