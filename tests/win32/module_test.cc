/*
 * Loads a small shared library through LoadLibraryW, looks up its exports and frees it again. The
 * fixture points the loader at the library's directory before a test and drops that override
 * afterwards, so a test may redirect the loader as it likes. CallAnswer proves that a module is
 * usable by running its export, which answers 42.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/base/temp_dir.h"
#include "platform/win32/test_controls.h"
#include "platform/win32/windows.h"
#include "tests/win32/test_util.h"

namespace {

using win32_test::Wide;

const std::string kModuleDir = NPM_TEST_MODULE_DIR;

class Win32ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModuleDirectoryForTesting(Wide(kModuleDir).c_str());
  }
  void TearDown() override { SetModuleDirectoryForTesting(nullptr); }

  // Gives -1 when the export is not found, which differs from both values the export can return, 0
  // and 42.
  static int CallAnswer(HMODULE module) {
    FARPROC proc = GetProcAddress(module, "NpmTestModuleAnswer");
    if (!proc)
      return -1;
    return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(proc))();
  }
};

TEST_F(Win32ModuleTest, WindowsNamesMapToModulesInTheDirectory) {
  // Case and a .dll suffix must not matter for the bare names, and the suffix may be left out. The
  // last entry is a full host path.
  const std::wstring names[] = {L"npmtestmod.dll", L"NpmTestMod.DLL",
                                L"NPMTESTMOD", L"npmtestmod",
                                Wide(kModuleDir + "/npmtestmod.so")};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(win32_test::Narrow(name));
    HMODULE module = LoadLibraryW(name.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CallAnswer(module), 42);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST_F(Win32ModuleTest, MissingModules) {
  base::ScopedTempDir empty;
  ASSERT_TRUE(empty.CreateUniqueTempDir());
  // Even the valid name in the list must miss now, since the directory is empty.
  SetModuleDirectoryForTesting(Wide(empty.path()).c_str());
  const wchar_t* names[] = {L"npmtestmod.dll", L"absent.dll", L"..\\x.dll",
                            L".dll", L"/no/such/dir/npmtestmod.so"};
  for (const wchar_t* name : names) {
    SCOPED_TRACE(win32_test::Narrow(name));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST_F(Win32ModuleTest, EnvironmentNamesTheDirectoryWithoutOverride) {
  SetModuleDirectoryForTesting(nullptr);
  const char* saved = getenv("NPMEDIA_MODULE_DIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved_value = saved ? saved : "";
  setenv("NPMEDIA_MODULE_DIR", kModuleDir.c_str(), 1);
  HMODULE module = LoadLibraryW(L"npmtestmod.dll");
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(CallAnswer(module), 42);
  if (module)
    FreeLibrary(module);
  // The module was freed first, so the next load has to search again and must notice the changed
  // variable.
  setenv("NPMEDIA_MODULE_DIR", "/nonexistent-module-dir", 1);
  EXPECT_EQ(LoadLibraryW(L"npmtestmod.dll"), nullptr);
  if (saved)
    setenv("NPMEDIA_MODULE_DIR", saved_value.c_str(), 1);
  else
    unsetenv("NPMEDIA_MODULE_DIR");
}

TEST_F(Win32ModuleTest, OnlyTheModulesOwnExportsAreFound) {
  HMODULE module = LoadLibraryW(L"npmtestmod.dll");
  ASSERT_NE(module, nullptr);
  // "getenv" is reachable through the module's dependencies only.
  for (const char* name : {"NoSuchExport", "getenv"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  // A small integer in place of the name pointer is an ordinal; it must be refused without being
  // read as a string.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Win32ModuleTest, LoadsAreCountedAndStaleHandlesRefused) {
  // Two spellings of one module give the same handle and raise its load count to two.
  HMODULE first = LoadLibraryW(L"npmtestmod.dll");
  HMODULE second = LoadLibraryW(L"NPMTESTMOD.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(CallAnswer(second), 42);  // Still loaded once.
  EXPECT_TRUE(FreeLibrary(second));
  SetLastError(0);
  // Two loads met two frees, so the handle is stale for both FreeLibrary and GetProcAddress.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(first, "NpmTestModuleAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
