#include "platform/base/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace base {

std::string GetTempDirPath() {
  const char* dir = getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

ScopedTempDir::~ScopedTempDir() {
  Delete();
}

bool ScopedTempDir::CreateUniqueTempDir() {
  if (IsValid())
    return false;
  std::string templ = GetTempDirPath() + "/npmedia.XXXXXX";
  if (!mkdtemp(templ.data()))  // mkdtemp creates the directory with mode 0700
    return false;
  path_ = templ;
  return true;
}

bool ScopedTempDir::Delete() {
  if (!IsValid())
    return true;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
  return !ec;
}

}  // namespace base
