#include "tools/npmedia_play/file_checks.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace npmedia_play {

#if defined(_WIN32)

namespace {
std::string LastError() {
  return host::SystemErrorText(GetLastError());
}
}  // namespace

PathKind KindOfPath(const std::string& path, std::string* error) {
  DWORD attributes = GetFileAttributesW(host::WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = LastError();
    return PathKind::kMissing;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return PathKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE)
    return PathKind::kOther;
  return PathKind::kFile;
}

bool CanReadFile(const std::string& path, std::string* error) {
  HANDLE file =
      CreateFileW(host::WideFromUtf8(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return false;
  }
  CloseHandle(file);
  return true;
}

bool CanWrite(const std::string& path, std::string* error) {
  // Windows decides at the open; the read-only attribute is what a check
  // beforehand can see.
  DWORD attributes = GetFileAttributesW(host::WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = LastError();
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    *error = "the file is read-only";
    return false;
  }
  return true;
}

bool AbsolutePathForUrl(const std::string& path,
                        std::string* absolute,
                        std::string* error) {
  const std::wstring wide = host::WideFromUtf8(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    *error = LastError();
    return false;
  }
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) {
    *error = LastError();
    return false;
  }
  full.resize(size);
  std::string out = host::Utf8FromWide(full);
  for (char& c : out) {
    if (c == '\\')
      c = '/';
  }
  if (out.size() >= 2 && out[1] == ':')
    out.insert(0, "/");
  *absolute = out;
  return true;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  if (CreateDirectoryW(host::WideFromUtf8(path).c_str(), nullptr) ||
      GetLastError() == ERROR_ALREADY_EXISTS)
    return true;
  *error = LastError();
  return false;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  // "C:\name" lies in "C:\", "\name" in "\".
  if (slash == 0 || (slash == 2 && path[1] == ':'))
    return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

#else

PathKind KindOfPath(const std::string& path, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *error = strerror(errno);
    return PathKind::kMissing;
  }
  if (S_ISDIR(info.st_mode))
    return PathKind::kDirectory;
  return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
}

bool CanReadFile(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

bool CanWrite(const std::string& path, std::string* error) {
  struct stat info;
  const int mode = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                       ? W_OK | X_OK
                       : W_OK;
  if (access(path.c_str(), mode) != 0) {
    *error = strerror(errno);
    return false;
  }
  return true;
}

bool AbsolutePathForUrl(const std::string& path,
                        std::string* absolute,
                        std::string* error) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) {
    *error = strerror(errno);
    return false;
  }
  *absolute = resolved;
  return true;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
    return true;
  *error = strerror(errno);
  return false;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#endif

}  // namespace npmedia_play
