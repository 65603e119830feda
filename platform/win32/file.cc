// Temporary files, CreateFileW and positional file I/O.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "platform/win32/file_object.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/unicode_util.h"
#include "platform/win32/windows.h"

using win32_internal::FileObject;
using win32_internal::ObjectKind;

namespace {

constexpr int kMaxNameAttempts = 64;

// ENOENT names the file when its directory exists, else the path.
DWORD ErrorForOpen(int err, const std::string& path) {
  if (err != ENOENT)
    return win32_internal::ErrnoToError(err);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ERROR_FILE_NOT_FOUND;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

bool RandomBytes(void* buffer, size_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

enum class Direction { kRead, kWrite };

// Moves |size| bytes at |offset| with pread/pwrite, resuming after short
// transfers and signals. Stops early only at the end of the file (reads).
// Returns the bytes moved; |err| is 0 or the errno that stopped it.
size_t Transfer(int fd,
                Direction direction,
                void* buffer,
                size_t size,
                int64_t offset,
                int* err) {
  char* data = static_cast<char*>(buffer);
  size_t done = 0;
  *err = 0;
  while (done < size) {
    ssize_t moved = direction == Direction::kRead
                        ? pread(fd, data + done, size - done, offset + done)
                        : pwrite(fd, data + done, size - done, offset + done);
    if (moved < 0) {
      if (errno == EINTR)
        continue;
      *err = errno;
      break;
    }
    if (moved == 0) {
      if (direction == Direction::kWrite)
        *err = ENOSPC;
      break;
    }
    done += static_cast<size_t>(moved);
  }
  return done;
}

BOOL TransferFile(HANDLE handle,
                  Direction direction,
                  void* buffer,
                  DWORD size,
                  LPDWORD transferred,
                  LPOVERLAPPED overlapped) {
  if (transferred)
    *transferred = 0;
  std::shared_ptr<FileObject> file =
      win32_internal::LookupObject<FileObject>(handle, ObjectKind::kFile);
  if (!file)
    return FALSE;
  if ((!buffer && size > 0) || (!transferred && !overlapped)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  std::unique_lock<std::mutex> hold(file->position_lock(), std::defer_lock);
  int64_t offset;
  if (overlapped) {
    uint64_t requested = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                         overlapped->Offset;
    if (requested >
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - size)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    offset = static_cast<int64_t>(requested);
  } else {
    hold.lock();
    offset = file->position();
    if (offset > std::numeric_limits<int64_t>::max() - size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }

  int err;
  size_t done = Transfer(file->fd(), direction, buffer, size, offset, &err);
  if (transferred)
    *transferred = static_cast<DWORD>(done);
  // A synchronous handle moves its position past positional transfers too.
  if (hold.owns_lock()) {
    file->position() = offset + static_cast<int64_t>(done);
  } else {
    std::lock_guard<std::mutex> position_hold(file->position_lock());
    file->position() = offset + static_cast<int64_t>(done);
  }

  DWORD error = ERROR_SUCCESS;
  if (err != 0) {
    // A descriptor without that access answers EBADF.
    error =
        err == EBADF ? ERROR_ACCESS_DENIED : win32_internal::ErrnoToError(err);
  } else if (overlapped && direction == Direction::kRead && done == 0 &&
             size > 0) {
    error = ERROR_HANDLE_EOF;
  }
  if (overlapped) {
    overlapped->Internal = error;
    overlapped->InternalHigh = done;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const char* env = getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/')
    dir.push_back('/');
  return win32_internal::CopyToBuffer(win32_internal::PathToWide(dir), lpBuffer,
                                      nBufferLength);
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName,
                             LPCWSTR lpPrefixString,
                             UINT uUnique,
                             LPWSTR lpTempFileName) {
  std::string dir;
  if (!lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!win32_internal::PathFromWide(lpPathName, &dir))
    return 0;
  if (dir.back() != '/')
    dir.push_back('/');
  std::wstring wide_prefix;
  if (lpPrefixString) {
    for (int i = 0; i < 3 && lpPrefixString[i]; ++i)
      wide_prefix.push_back(lpPrefixString[i]);
  }
  std::string prefix;
  if (!win32_internal::EncodeUtf8(wide_prefix.data(), wide_prefix.size(),
                                  /*strict=*/true, &prefix) ||
      prefix.find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }

  auto store = [&](const std::string& path) -> bool {
    std::wstring wide = win32_internal::PathToWide(path);
    if (wide.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    win32_internal::CopyToBuffer(wide, lpTempFileName, MAX_PATH);
    return true;
  };

  if (uUnique != 0) {
    // The caller picked the number: only the name is formed.
    char hex[8];
    snprintf(hex, sizeof(hex), "%X", uUnique & 0xFFFF);
    return store(dir + prefix + hex + ".TMP") ? uUnique : 0;
  }

  // 64 random bits per name, so nobody can guess the next name and plant a
  // file or link there; O_EXCL and O_NOFOLLOW refuse one that is there anyway.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    uint64_t random;
    if (!RandomBytes(&random, sizeof(random))) {
      win32_internal::SetLastErrorFromErrno(errno);
      return 0;
    }
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llX",
             static_cast<unsigned long long>(random));
    std::string path = dir + prefix + hex + ".TMP";
    if (win32_internal::PathToWide(path).size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      int err = errno;
      SetLastError(err == ENOENT    ? ERROR_PATH_NOT_FOUND
                   : err == ENOTDIR ? ERROR_DIRECTORY
                                    : win32_internal::ErrnoToError(err));
      return 0;
    }
    close(fd);
    store(path);
    UINT unique = static_cast<UINT>(random);
    return unique != 0 ? unique : 1;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath,
                              LPWSTR lpszLongPath,
                              DWORD cchBuffer) {
  std::string path;
  if (!win32_internal::PathFromWide(lpszShortPath, &path))
    return 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetLastError(ErrorForOpen(errno, path));
    return 0;
  }
  return win32_internal::CopyToBuffer(std::wstring(lpszShortPath), lpszLongPath,
                                      cchBuffer);
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName,
                          DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile) {
  std::string path;
  if (!win32_internal::PathFromWide(lpFileName, &path))
    return INVALID_HANDLE_VALUE;
  if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  bool can_read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL);
  bool can_write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  bool delete_on_close = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !can_write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  int flags = (can_write ? (can_read ? O_RDWR : O_WRONLY) : O_RDONLY) |
              O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  mode_t mode =
      (delete_on_close || (dwFlagsAndAttributes & FILE_ATTRIBUTE_TEMPORARY))
          ? 0600
          : 0666;
  if (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY)
    mode &= 0444;

  int fd = -1;
  bool existed = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create, or open what is there; retry if it vanishes in between.
      for (int attempt = 0; attempt < kMaxNameAttempts && fd < 0; ++attempt) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
          break;
        fd = open(path.c_str(), flags);
        existed = fd >= 0;
        if (fd < 0 && errno != ENOENT)
          break;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = open(path.c_str(), flags);
      existed = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    SetLastError(ErrorForOpen(errno, path));
    return INVALID_HANDLE_VALUE;
  }

  auto fail = [fd](DWORD error) {
    close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  struct stat st;
  if (fstat(fd, &st) != 0)
    return fail(win32_internal::ErrnoToError(errno));
  if (S_ISDIR(st.st_mode))
    return fail(ERROR_ACCESS_DENIED);
  // Removing a path on close must never remove someone else's file.
  if (delete_on_close && (!S_ISREG(st.st_mode) || st.st_uid != geteuid()))
    return fail(ERROR_ACCESS_DENIED);
  int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0)
    return fail(win32_internal::ErrnoToError(errno));
  if (existed && S_ISREG(st.st_mode) &&
      (dwCreationDisposition == CREATE_ALWAYS ||
       dwCreationDisposition == TRUNCATE_EXISTING) &&
      ftruncate(fd, 0) != 0) {
    return fail(errno == EINVAL || errno == EBADF
                    ? ERROR_ACCESS_DENIED
                    : win32_internal::ErrnoToError(errno));
  }
  if (delete_on_close) {
    // Unlinking now, rather than at close, also removes the file when the
    // process dies. Only the very file that was opened is unlinked.
    struct stat named;
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      return fail(ERROR_ACCESS_DENIED);
    }
    if (unlink(path.c_str()) != 0)
      return fail(win32_internal::ErrnoToError(errno));
  }
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  else if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS)
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  HANDLE handle = win32_internal::HandleTable::Get().Insert(
      std::make_shared<FileObject>(fd), dwDesiredAccess,
      lpSecurityAttributes && lpSecurityAttributes->bInheritHandle);
  if (!handle)
    return INVALID_HANDLE_VALUE;
  bool report_existing = existed && (dwCreationDisposition == CREATE_ALWAYS ||
                                     dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(report_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile,
                     LPVOID lpBuffer,
                     DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  return TransferFile(hFile, Direction::kRead, lpBuffer, nNumberOfBytesToRead,
                      lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile,
                      LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  // pwrite only reads the buffer.
  return TransferFile(hFile, Direction::kWrite, const_cast<void*>(lpBuffer),
                      nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                      lpOverlapped);
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<FileObject> file =
      win32_internal::LookupObject<FileObject>(hFile, ObjectKind::kFile);
  if (!file)
    return FALSE;
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    win32_internal::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile,
                             LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file =
      win32_internal::LookupObject<FileObject>(hFile, ObjectKind::kFile);
  if (!file)
    return FALSE;
  std::lock_guard<std::mutex> hold(file->position_lock());
  int64_t base;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = file->position();
      break;
    case FILE_END: {
      struct stat st;
      if (fstat(file->fd(), &st) != 0) {
        win32_internal::SetLastErrorFromErrno(errno);
        return FALSE;
      }
      base = st.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  int64_t distance = liDistanceToMove.QuadPart;
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  file->position() = target;
  if (lpNewFilePointer)
    lpNewFilePointer->QuadPart = target;
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file =
      win32_internal::LookupObject<FileObject>(hFile, ObjectKind::kFile);
  if (!file)
    return FALSE;
  if (fdatasync(file->fd()) != 0 && errno != EINVAL) {
    win32_internal::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string path;
  if (!win32_internal::PathFromWide(lpFileName, &path))
    return FALSE;
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorForOpen(errno, path));
    return FALSE;
  }
  return TRUE;
}
