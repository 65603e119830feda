// Last error, process and thread identity, closing and duplicating handles.
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/win32/handle_table.h"
#include "platform/win32/process_object.h"
#include "platform/win32/windows.h"

using win32_internal::HandleEntry;
using win32_internal::HandleTable;
using win32_internal::ObjectKind;
using win32_internal::ProcessObject;

namespace {

// One value per thread, so a failure on one thread never overwrites the code another thread is
// about to read.
thread_local DWORD g_last_error = ERROR_SUCCESS;

// Neither value is a multiple of four, so no handle from the table can equal them. They have to be
// tested for before the table is asked, because it would refuse them.
const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(-1);
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(-2);

// The process id a process handle names; false for anything else.
bool ProcessIdOf(HANDLE process, pid_t* pid) {
  if (process == kCurrentProcessPseudoHandle) {
    *pid = getpid();
    return true;
  }
  // The copied entry holds a reference, so the object is still there for the cast below even if
  // another thread closes the handle meanwhile.
  HandleEntry entry;
  if (!HandleTable::Get().Lookup(process, &entry) ||
      entry.object->kind() != ObjectKind::kProcess) {
    return false;
  }
  *pid = static_cast<ProcessObject*>(entry.object.get())->pid();
  return true;
}

}  // namespace

namespace win32_internal {

std::shared_ptr<ProcessObject> OpenProcessObject(pid_t pid) {
  // kill takes zero and negative ids to mean process groups, so they must not get that far. An id
  // above INT_MAX given to OpenProcess turns negative in its cast and stops here too.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int err = errno;
    if (err == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // A kernel without pidfds: settle for an existence check.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Without a pidfd the object still gives its id but cannot be waited on: WaitForProcess
    // refuses it with ERROR_NOT_SUPPORTED. A kill that failed with something other than ESRCH,
    // such as EPERM, still shows that the process exists.
    pidfd = -1;
  }
  return std::make_shared<ProcessObject>(pid, pidfd);
}

}  // namespace win32_internal

DWORD WINAPI GetLastError() {
  return g_last_error;
}

void WINAPI SetLastError(DWORD dwErrCode) {
  g_last_error = dwErrCode;
}

HANDLE WINAPI GetCurrentProcess() {
  return kCurrentProcessPseudoHandle;
}

DWORD WINAPI GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

DWORD WINAPI GetCurrentThreadId() {
  return static_cast<DWORD>(gettid());
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess,
                          BOOL bInheritHandle,
                          DWORD dwProcessId) {
  std::shared_ptr<ProcessObject> process =
      win32_internal::OpenProcessObject(static_cast<pid_t>(dwProcessId));
  if (!process)
    return nullptr;
  return HandleTable::Get().Insert(std::move(process), dwDesiredAccess,
                                   bInheritHandle != FALSE);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (hObject == kCurrentProcessPseudoHandle ||
      hObject == kCurrentThreadPseudoHandle) {
    return TRUE;
  }
  // The table's reference moves into this local, so if it is the last one the object is destroyed
  // on return, after the table lock is released. A GDI handle is refused here and stays open.
  std::shared_ptr<win32_internal::KernelObject> object =
      HandleTable::Get().Remove(hObject, /*gdi=*/false);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle,
                            HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess,
                            BOOL bInheritHandle,
                            DWORD dwOptions) {
  // Cleared first, so that every failure below leaves a null handle with the caller.
  if (lpTargetHandle)
    *lpTargetHandle = nullptr;
  pid_t self = getpid();
  pid_t source_pid;
  pid_t target_pid;
  if (!ProcessIdOf(hSourceProcessHandle, &source_pid) ||
      !ProcessIdOf(hTargetProcessHandle, &target_pid)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (source_pid != self) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  HandleEntry source;
  if (hSourceHandle == kCurrentProcessPseudoHandle) {
    // Duplicating the pseudo handle yields a real handle to this process.
    source.object = win32_internal::OpenProcessObject(self);
    if (!source.object)
      return FALSE;
    // The pseudo handle has no recorded access to copy, so the requested access is used even with
    // DUPLICATE_SAME_ACCESS.
    source.access = dwDesiredAccess;
  } else if (!HandleTable::Get().Lookup(hSourceHandle, &source) ||
             source.object->IsGdiObject()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  bool close_source = (dwOptions & DUPLICATE_CLOSE_SOURCE) &&
                      hSourceHandle != kCurrentProcessPseudoHandle;
  // The source goes whatever happens to the duplicate, but only after the
  // duplicate exists, so the two never share a handle value.
  HANDLE duplicate = nullptr;
  BOOL result = FALSE;
  if (target_pid != self) {
    // Handles are process-local here: there is no table of the target
    // process to put a handle into.
    SetLastError(ERROR_NOT_SUPPORTED);
  } else if (!lpTargetHandle) {
    // With nowhere to put a duplicate none is made, yet the call succeeds. Together with
    // DUPLICATE_CLOSE_SOURCE it simply closes the source.
    result = TRUE;
  } else {
    DWORD access =
        (dwOptions & DUPLICATE_SAME_ACCESS) ? source.access : dwDesiredAccess;
    duplicate = HandleTable::Get().Insert(std::move(source.object), access,
                                          bInheritHandle != FALSE);
    // When the table is full, Insert has already set the last error, and the source is still
    // closed below if that was asked for.
    result = duplicate != nullptr;
  }
  if (close_source)
    HandleTable::Get().Remove(hSourceHandle, /*gdi=*/false);
  if (!duplicate)
    return result;
  *lpTargetHandle = duplicate;
  return TRUE;
}
