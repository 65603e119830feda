#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/temp_dir.h"
#include "platform/win32/windows.h"
#include "tests/win32/test_util.h"

namespace {

using win32_test::ListDir;
using win32_test::Narrow;
using win32_test::Wide;

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::string Path(const std::string& name) { return dir_.path() + "/" + name; }

  // The byte cache's way of making a block file.
  HANDLE CreateDeleteOnCloseTempFile() {
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(Wide(dir_.path()).c_str(), L"", 0, name) == 0)
      return INVALID_HANDLE_VALUE;
    wchar_t long_name[MAX_PATH];
    if (GetLongPathNameW(name, long_name, MAX_PATH) == 0)
      return INVALID_HANDLE_VALUE;
    return CreateFileW(
        long_name, GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }

  HANDLE Open(const std::string& name, DWORD access, DWORD disposition) {
    return CreateFileW(Wide(Path(name)).c_str(), access, 0, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  void WriteText(const std::string& name, const std::string& text) {
    int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    close(fd);
  }

  base::ScopedTempDir dir_;
};

TEST_F(Win32FileTest, TempPathComesFromTmpdirWithTrailingSlash) {
  const char* saved = getenv("TMPDIR");
  std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  std::wstring expected = Wide(dir_.path() + "/");

  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), expected.size());
  EXPECT_EQ(std::wstring(buffer), expected);
  // Too small: the size needed, NUL included, and nothing written.
  wchar_t small[4] = {L'x', 0, 0, 0};
  EXPECT_EQ(GetTempPathW(4, small), expected.size() + 1);
  EXPECT_EQ(small[0], L'x');
  EXPECT_EQ(GetTempPathW(static_cast<DWORD>(expected.size()), buffer),
            expected.size() + 1);
  EXPECT_EQ(GetTempPathW(0, nullptr), expected.size() + 1);

  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 5u);
  EXPECT_EQ(std::wstring(buffer), L"/tmp/");
  if (saved)
    setenv("TMPDIR", saved_value.c_str(), 1);
}

TEST_F(Win32FileTest, TempFileIsCreatedOwnerOnly) {
  wchar_t name[MAX_PATH];
  UINT unique = GetTempFileNameW(Wide(dir_.path()).c_str(), L"abcd", 0, name);
  ASSERT_NE(unique, 0u);
  std::string path = Narrow(name);
  EXPECT_EQ(path.rfind(dir_.path() + "/abc", 0), 0u) << path;  // 3 of prefix.
  EXPECT_EQ(path.substr(path.size() - 4), ".TMP");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(Win32FileTest, TempFileNamesAreUnpredictable) {
  // Each name carries 64 random bits: names never repeat and are far apart,
  // unlike a counter or a clock.
  std::string dir_w = dir_.path();
  std::set<std::string> names;
  std::vector<unsigned long long> numbers;
  for (int i = 0; i < 8; ++i) {
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(Wide(dir_w).c_str(), L"", 0, name), 0u);
    std::string base = Narrow(name).substr(dir_w.size() + 1);
    ASSERT_EQ(base.size(), 16u + 4u) << base;
    names.insert(base);
    numbers.push_back(std::stoull(base.substr(0, 16), nullptr, 16));
  }
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(ListDir(dir_w).size(), 8u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    for (size_t j = i + 1; j < numbers.size(); ++j) {
      unsigned long long d = numbers[i] > numbers[j] ? numbers[i] - numbers[j]
                                                     : numbers[j] - numbers[i];
      EXPECT_GT(d, 1ull << 32) << std::hex << numbers[i] << " " << numbers[j];
    }
  }
}

TEST_F(Win32FileTest, TempFileNameFailsWithoutUsableDirectory) {
  wchar_t name[MAX_PATH];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetTempFileNameW(Wide(Path("missing")).c_str(), L"", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  WriteText("plain", "x");
  EXPECT_EQ(GetTempFileNameW(Wide(Path("plain")).c_str(), L"", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  if (geteuid() != 0) {  // Permissions do not bind root.
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0500), 0);
    EXPECT_EQ(GetTempFileNameW(Wide(Path("locked")).c_str(), L"", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(Win32FileTest, TempFileNameWithGivenNumberCreatesNothing) {
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(Wide(dir_.path()).c_str(), L"np", 0x1A2B, name),
            0x1A2Bu);
  EXPECT_EQ(Narrow(name), dir_.path() + "/np1A2B.TMP");
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(Win32FileTest, LongPathNameIsThePathItself) {
  WriteText("file", "x");
  std::wstring path = Wide(Path("file"));
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(GetLongPathNameW(path.c_str(), buffer, MAX_PATH), path.size());
  EXPECT_EQ(std::wstring(buffer), path);
  EXPECT_EQ(
      GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(path.size())),
      path.size() + 1);
  EXPECT_EQ(GetLongPathNameW(path.c_str(), nullptr, 0), path.size() + 1);

  EXPECT_EQ(GetLongPathNameW(Wide(Path("absent")).c_str(), buffer, MAX_PATH),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLongPathNameW(Wide(Path("absent/x")).c_str(), buffer, MAX_PATH),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32FileTest, DeleteOnCloseFileVanishesWithItsHandle) {
  HANDLE file = CreateDeleteOnCloseTempFile();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(file) % 4, 0u);
  // No name is left behind for anyone to open, yet the bytes are there.
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  const char data[] = "block bytes";
  OVERLAPPED at = {};
  at.Offset = 100;
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, data, sizeof(data), &done, &at));
  EXPECT_EQ(done, sizeof(data));
  char back[sizeof(data)] = {};
  ASSERT_TRUE(ReadFile(file, back, sizeof(back), &done, &at));
  EXPECT_STREQ(back, data);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32FileTest, DeleteOnCloseFileVanishesWhenTheProcessDies) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    HANDLE file = CreateDeleteOnCloseTempFile();
    char ok = file != INVALID_HANDLE_VALUE ? 1 : 0;
    DWORD done;
    OVERLAPPED at = {};
    if (ok && !WriteFile(file, "x", 1, &done, &at))
      ok = 0;
    if (write(ready[1], &ok, 1) != 1)
      _exit(2);
    _exit(0);  // Dies holding the handle.
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(Win32FileTest, DeleteOnCloseRefusesWhatIsNotOwnRegularFile) {
  WriteText("target", "keep");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        CreateFileW(Wide(Path(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr),
        INVALID_HANDLE_VALUE);
  }
  if (geteuid() == 0) {
    WriteText("foreign", "theirs");
    ASSERT_EQ(chown(Path("foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(CreateFileW(Wide(Path("foreign")).c_str(),
                          GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(stat(Path("foreign").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6);  // Neither truncated nor removed.
  }
  EXPECT_EQ(ListDir(dir_.path()).size(), geteuid() == 0 ? 4u : 3u);
}

TEST_F(Win32FileTest, CreateFileDispositions) {
  struct Case {
    const char* name;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;    // Last error after the call.
    LONGLONG size;  // File size after the call, -1 when absent.
  } cases[] = {
      {"new-absent", false, CREATE_NEW, true, ERROR_SUCCESS, 0},
      {"new-present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, 4},
      {"always-absent", false, CREATE_ALWAYS, true, ERROR_SUCCESS, 0},
      {"always-present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
      {"existing-absent", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND,
       -1},
      {"existing-present", true, OPEN_EXISTING, true, ERROR_SUCCESS, 4},
      {"open-always-absent", false, OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
      {"open-always-present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 4},
      {"truncate-absent", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND,
       -1},
      {"truncate-present", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists)
      WriteText(c.name, "data");
    SetLastError(12345);
    HANDLE file = Open(c.name, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    struct stat st;
    LONGLONG size = stat(Path(c.name).c_str(), &st) == 0 ? st.st_size : -1;
    EXPECT_EQ(size, c.size);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER reported;
      ASSERT_TRUE(GetFileSizeEx(file, &reported));
      EXPECT_EQ(reported.QuadPart, c.size);
      CloseHandle(file);
    }
  }
  EXPECT_EQ(Open("no-dir/file", GENERIC_READ, CREATE_NEW),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open("", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // The directory itself.
}

TEST_F(Win32FileTest, PositionalReadsAndWrites) {
  HANDLE file = CreateDeleteOnCloseTempFile();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // An offset beyond 4 GiB needs OffsetHigh.
  OVERLAPPED far = {};
  far.Offset = 3;
  far.OffsetHigh = 1;
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "tail", 4, &done, &far));
  OVERLAPPED start = {};
  ASSERT_TRUE(WriteFile(file, "head", 4, &done, &start));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, (1LL << 32) + 3 + 4);

  struct Case {
    DWORD offset_high;
    DWORD offset;
    DWORD request;
    BOOL ok;
    DWORD got;
    const char* bytes;
    DWORD error;
  } cases[] = {
      {0, 0, 4, TRUE, 4, "head", 0},
      {0, 2, 2, TRUE, 2, "ad", 0},
      {1, 3, 4, TRUE, 4, "tail", 0},
      {1, 5, 10, TRUE, 2, "il", 0},  // Short at the end of the file.
      {1, 7, 1, FALSE, 0, "", ERROR_HANDLE_EOF},  // At the end.
      {2, 0, 8, FALSE, 0, "", ERROR_HANDLE_EOF},  // Past it.
      {1, 7, 0, TRUE, 0, "", 0},                  // Nothing asked.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset_high << ":" << c.offset);
    OVERLAPPED at = {};
    at.Offset = c.offset;
    at.OffsetHigh = c.offset_high;
    char buffer[16] = {};
    done = 99;
    SetLastError(0);
    EXPECT_EQ(ReadFile(file, buffer, c.request, &done, &at), c.ok);
    EXPECT_EQ(done, c.got);
    EXPECT_EQ(std::string(buffer, done), c.bytes);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  CloseHandle(file);
}

TEST_F(Win32FileTest, SequentialTransfersUseTheFilePosition) {
  HANDLE file = Open("seq", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done;
  ASSERT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
  ASSERT_TRUE(WriteFile(file, "def", 3, &done, nullptr));
  LARGE_INTEGER zero = {};
  LARGE_INTEGER now;
  ASSERT_TRUE(SetFilePointerEx(file, zero, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, 6);
  LARGE_INTEGER two;
  two.QuadPart = 2;
  ASSERT_TRUE(SetFilePointerEx(file, two, nullptr, FILE_BEGIN));
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "cdef");
  // At the end a plain read succeeds with nothing.
  ASSERT_TRUE(ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_EQ(done, 0u);
  LARGE_INTEGER back;
  back.QuadPart = -7;
  EXPECT_FALSE(SetFilePointerEx(file, back, nullptr, FILE_END));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
}

TEST_F(Win32FileTest, TransfersRespectAccessAndHandles) {
  WriteText("ro", "data");
  HANDLE file = Open("ro", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 7;
  OVERLAPPED at = {};
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, &at));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  CloseHandle(file);
  char buffer[4];
  EXPECT_FALSE(ReadFile(file, buffer, 4, &done, &at));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(nullptr, buffer, 4, &done, &at));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32FileTest, DeleteFile) {
  WriteText("gone", "x");
  EXPECT_TRUE(DeleteFileW(Wide(Path("gone")).c_str()));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  EXPECT_FALSE(DeleteFileW(Wide(Path("gone")).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
