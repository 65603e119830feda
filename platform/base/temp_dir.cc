/*
 * Finds the system's temporary directory and creates a uniquely named directory in it that is
 * removed with its contents on destruction. path_ is set only after creation succeeds, and Delete
 * clears it. On Windows the code draws the random name and builds the access list itself,
 * converting UTF-8 paths to wide text for system calls; elsewhere mkdtemp does both jobs.
 */
#include "platform/base/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: these depend on its types.
#include <bcrypt.h>
#include <sddl.h>

#include <memory>
#endif

namespace base {

#if defined(_WIN32)

namespace {

std::string ToUtf8(const wchar_t* text, int length) {
  // The first call only measures. With an explicit length no terminator is counted, so the string
  // gets exactly the converted bytes.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0)
    return std::string();
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring ToWide(const std::string& text) {
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

// The security descriptor that the conversion call allocates must be freed with LocalFree, not
// delete.
struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// A protected DACL that grants the current user alone full access, so the
// directory does not inherit whatever the temporary directory lets others do.
// SDDL: "D:P(A;OICI;FA;;;<user SID>)".
bool OwnerOnlyDescriptor(std::unique_ptr<void, LocalFreeDeleter>* descriptor) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  DWORD size = 0;
  // Expected to fail: it only reports the buffer size needed. If size stays 0, the second call is
  // skipped and got is false.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
  const bool got =
      size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  if (!got)
    return false;
  wchar_t* sid_text = nullptr;
  // The SID lies inside buffer, so buffer must outlive this conversion.
  if (!ConvertSidToStringSidW(
          reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid_text)) {
    return false;
  }
  // OICI makes files and subdirectories created inside inherit the same entry.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid_text + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return false;
  }
  descriptor->reset(sd);
  return true;
}

}  // namespace

std::string GetTempDirPath() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A return above MAX_PATH is the size needed, not a length written, so buffer is then unusable.
  std::string path = (length > 0 && length <= MAX_PATH)
                         ? ToUtf8(buffer, static_cast<int>(length))
                         : std::string("C:\\Windows\\Temp");
  // "C:\Temp\" becomes "C:\Temp", while the three characters of "C:\" stay, since "C:" alone would
  // not name the root.
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  return path;
}

bool ScopedTempDir::CreateUniqueTempDir() {
  // A second directory would overwrite path_ and leave the first one undeleted.
  if (IsValid())
    return false;
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  if (!OwnerOnlyDescriptor(&descriptor))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(),
                                    FALSE};
  const std::string parent = GetTempDirPath();
  // A few tries cover the (unlikely) name already taken.
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof(random),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return false;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string name = parent + "\\npmedia.";
    for (unsigned char byte : random) {
      // One byte gives two digits, high half first: 0xa7 adds "a7", so eight bytes add 16
      // characters.
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
    // Fails on an existing name, so success means this call made the directory, with the
    // descriptor applied from the start.
    if (CreateDirectoryW(ToWide(name).c_str(), &attributes)) {
      path_ = name;
      return true;
    }
    // Only a name clash is worth another draw; other errors end the attempt at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return false;
}

#else  // !defined(_WIN32)

std::string GetTempDirPath() {
  const char* dir = getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  // "/tmp//" becomes "/tmp", but a lone "/" is kept.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

bool ScopedTempDir::CreateUniqueTempDir() {
  if (IsValid())
    return false;
  std::string templ = GetTempDirPath() + "/npmedia.XXXXXX";
  // Replaces the X's in place, so templ must be writable and afterwards holds the real name.
  if (!mkdtemp(templ.data()))  // mkdtemp creates the directory with mode 0700
    return false;
  path_ = templ;
  return true;
}

#endif  // defined(_WIN32)

ScopedTempDir::~ScopedTempDir() {
  Delete();
}

bool ScopedTempDir::Delete() {
  if (!IsValid())
    return true;
  // With an error_code, a failed removal is reported instead of thrown as a filesystem_error,
  // which must not escape the destructor.
  std::error_code ec;
#if defined(_WIN32)
  std::filesystem::remove_all(std::filesystem::path(ToWide(path_)), ec);
#else
  std::filesystem::remove_all(path_, ec);
#endif
  // Cleared even if removal failed: the destructor will not retry, and the object can create
  // another directory.
  path_.clear();
  return !ec;
}

}  // namespace base
