// Helpers shared by the win32 tests.
#ifndef TESTS_WIN32_TEST_UTIL_H_
#define TESTS_WIN32_TEST_UTIL_H_

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace win32_test {

inline std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());  // Test paths are ASCII.
}

inline std::string Narrow(const std::wstring& s) {
  return std::string(s.begin(), s.end());
}

// Names in |dir| other than "." and "..".
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d)
    return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace win32_test

#endif  // TESTS_WIN32_TEST_UTIL_H_
