/*
 * Maps HANDLE values to shared kernel and GDI objects through a vector of slots and a stack of
 * freed slot numbers, both guarded by one mutex. Insert turns a slot number into a handle value,
 * and SlotOf turns it back for Lookup and Remove. ErrnoToError stands apart from the table: it
 * translates errno values into GetLastError codes.
 */
#include "platform/win32/handle_table.h"

#include <errno.h>

#include <utility>

namespace win32_internal {
namespace {

// Far more than any process here needs; bounds the table's memory.
constexpr size_t kMaxHandles = size_t{1} << 22;

}  // namespace

HandleTable& HandleTable::Get() {
  // Never destroyed: handles may still be closed while the process exits.
  static HandleTable* table = new HandleTable();
  return *table;
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object,
                           DWORD access,
                           bool inherit) {
  std::lock_guard<std::mutex> hold(table_lock_);
  size_t slot;
  if (!free_slots_.empty()) {
    // The slot freed last is reused first, and the vector grows only when no freed slot is left.
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (slots_.size() >= kMaxHandles) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slot = slots_.size();
    slots_.emplace_back();
  }
  slots_[slot] = HandleEntry{std::move(object), access, inherit};
  // Slot 0 becomes 4 and slot 5 becomes 24. SlotOf inverts this, so the two must change together.
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

// The caller must hold table_lock_. A value of 24 gives slot 5, while 6 fails the multiple-of-four
// test. An emptied slot has a null object and is refused as well.
bool HandleTable::SlotOf(HANDLE handle, size_t* slot) const {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % 4 != 0)
    return false;
  *slot = value / 4 - 1;
  return *slot < slots_.size() && slots_[*slot].object;
}

bool HandleTable::Lookup(HANDLE handle, HandleEntry* entry) const {
  std::lock_guard<std::mutex> hold(table_lock_);
  size_t slot;
  // The entry is copied out under the lock, so the caller's reference stays good after the handle
  // is closed.
  if (!SlotOf(handle, &slot))
    return false;
  *entry = slots_[slot];
  return true;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle, bool gdi) {
  std::lock_guard<std::mutex> hold(table_lock_);
  size_t slot;
  if (!SlotOf(handle, &slot) || slots_[slot].object->IsGdiObject() != gdi)
    return nullptr;
  std::shared_ptr<KernelObject> object = std::move(slots_[slot].object);
  slots_[slot] = HandleEntry();
  free_slots_.push_back(slot);
  return object;
}

DWORD ErrnoToError(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace win32_internal
