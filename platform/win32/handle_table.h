// The process-wide table of kernel and GDI objects behind HANDLE values.
// Internal to npm_win32.
#ifndef PLATFORM_WIN32_HANDLE_TABLE_H_
#define PLATFORM_WIN32_HANDLE_TABLE_H_

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/windows.h"

namespace win32_internal {

enum class ObjectKind {
  kFile,
  kMutex,
  kEvent,
  kSection,
  kProcess,
  kDeviceContext,
  kBitmap,
};

// Base of every object a handle can name. Each handle holds one reference;
// an operation in progress holds another, so closing a handle never frees an
// object under a thread that is using it.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }
  bool IsGdiObject() const {
    return kind_ == ObjectKind::kDeviceContext || kind_ == ObjectKind::kBitmap;
  }

 private:
  const ObjectKind kind_;
};

struct HandleEntry {
  std::shared_ptr<KernelObject> object;
  DWORD access = 0;
  bool inherit = false;
};

// Handle values are (slot + 1) * 4, so never NULL or INVALID_HANDLE_VALUE.
// Freed slots are reused, as on Windows.
class HandleTable {
 public:
  static HandleTable& Get();

  // NULL (with ERROR_NOT_ENOUGH_MEMORY) when the table is full.
  HANDLE Insert(std::shared_ptr<KernelObject> object,
                DWORD access,
                bool inherit);
  // False when the handle names nothing.
  bool Lookup(HANDLE handle, HandleEntry* entry) const;
  // Empties the slot and hands back the object, so that its destruction
  // happens outside the table lock. Null when the handle names nothing, or
  // names a GDI object when |gdi| is false or a kernel object when true.
  std::shared_ptr<KernelObject> Remove(HANDLE handle, bool gdi);

 private:
  HandleTable() = default;
  bool SlotOf(HANDLE handle, size_t* slot) const;

  mutable std::mutex table_lock_;
  std::vector<HandleEntry> slots_;
  std::vector<size_t> free_slots_;
};

// The object behind |handle| when it is of |kind|; otherwise null with
// ERROR_INVALID_HANDLE.
template <typename T>
std::shared_ptr<T> LookupObject(HANDLE handle, ObjectKind kind) {
  HandleEntry entry;
  if (!HandleTable::Get().Lookup(handle, &entry) ||
      entry.object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(entry.object);
}

// GetLastError code for an errno value.
DWORD ErrnoToError(int err);
inline void SetLastErrorFromErrno(int err) {
  SetLastError(ErrnoToError(err));
}

}  // namespace win32_internal

#endif  // PLATFORM_WIN32_HANDLE_TABLE_H_
