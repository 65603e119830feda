// Temporary directories: the user's temporary directory and a private
// directory that is deleted with its contents.
#ifndef PLATFORM_BASE_TEMP_DIR_H_
#define PLATFORM_BASE_TEMP_DIR_H_

#include <string>

namespace base {

// $TMPDIR when set and non-empty, else /tmp; without a trailing slash. On
// Windows the user's temporary directory (GetTempPathW), without a trailing
// separator, in UTF-8.
std::string GetTempDirPath();

// Creates an owner-only directory (mode 0700; on Windows a protected DACL
// granting only the current user) with an unpredictable name under the
// temporary directory and removes it, recursively, when destroyed.
class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool CreateUniqueTempDir();
  const std::string& path() const { return path_; }
  bool IsValid() const { return !path_.empty(); }
  bool Delete();

 private:
  std::string path_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TEMP_DIR_H_
