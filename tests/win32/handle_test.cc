/*
 * Exercises Win32 handles on a POSIX host: last error and thread identity, then what CloseHandle,
 * DuplicateHandle and OpenProcess accept or refuse. The tests make real objects (a scratch file,
 * events, a mutex, a forked child) and judge a handle by using it afterwards, for instance with a
 * read or a zero-timeout wait. Where an error code matters, GetLastError is read straight after
 * the failing call, because a later call on the same thread may replace it.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/base/temp_dir.h"
#include "platform/win32/windows.h"
#include "tests/win32/test_util.h"

namespace {

using win32_test::Wide;

// The file is removed once its last handle closes, so |dir| has to outlive the handles. Failure
// shows as INVALID_HANDLE_VALUE, not null, and callers must compare with that.
HANDLE OpenScratchFile(const base::ScopedTempDir& dir) {
  return CreateFileW(Wide(dir.path() + "/scratch").c_str(),
                     GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

TEST(Win32HandleTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at a nonzero value, so the ERROR_SUCCESS seen below must have been stored by the
  // thread.
  DWORD seen_by_other = 1;
  std::thread other([&] {
    seen_by_other = GetLastError();
    SetLastError(ERROR_NOT_OWNER);
  });
  // The join orders both of the thread's accesses before the checks; its ERROR_NOT_OWNER must not
  // reach this thread.
  other.join();
  EXPECT_EQ(seen_by_other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Win32HandleTest, ProcessAndThreadIdentity) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // The pseudo handle has the same bits as INVALID_HANDLE_VALUE.
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(-1));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));  // A pseudo handle.
  DWORD main_id = GetCurrentThreadId();
  // Starts equal to main_id, so a thread that stored nothing would fail the check.
  DWORD other_id = main_id;
  std::thread other([&] { other_id = GetCurrentThreadId(); });
  other.join();
  EXPECT_NE(other_id, main_id);
}

TEST(Win32HandleTest, DuplicateKeepsTheObjectAfterTheOriginalCloses) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  HANDLE original = OpenScratchFile(dir);
  ASSERT_NE(original, INVALID_HANDLE_VALUE);
  DWORD done;
  // Leaves the file position at 6, which the duplicate must report later.
  ASSERT_TRUE(WriteFile(original, "shared", 6, &done, nullptr));

  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original,
                              GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_NE(duplicate, nullptr);
  EXPECT_NE(duplicate, original);
  EXPECT_TRUE(CloseHandle(original));

  // Both handles named one file object, position included.
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  ASSERT_TRUE(SetFilePointerEx(duplicate, zero, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[6];
  // A zero offset here reads from the start of the file, although the shared position stands at
  // its end.
  OVERLAPPED at = {};
  ASSERT_TRUE(ReadFile(duplicate, buffer, 6, &done, &at));
  EXPECT_EQ(std::string(buffer, done), "shared");
  EXPECT_TRUE(CloseHandle(duplicate));
  EXPECT_FALSE(CloseHandle(duplicate));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32HandleTest, DuplicateCanCloseTheSource) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE moved = nullptr;
  // DUPLICATE_CLOSE_SOURCE turns the copy into a move: |event| is dead afterwards and |moved| must
  // be closed instead.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(),
                              &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(moved));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(Win32HandleTest, DuplicateOfTheProcessPseudoHandleIsARealHandle) {
  HANDLE self = nullptr;
  // With options 0 the requested access counts, and PROCESS_DUP_HANDLE is what a target process
  // handle needs.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(),
                              GetCurrentProcess(), &self, PROCESS_DUP_HANDLE,
                              FALSE, 0));
  EXPECT_NE(self, GetCurrentProcess());
  // It serves as a process handle: this process as the target.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), event, self, &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(self));
}

TEST(Win32HandleTest, DuplicateIntoAnotherProcessIsRefused) {
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must drop its own write end, or its read would not see end of file when the parent
    // closes the other one.
    close(hold[1]);
    char c;
    (void)!read(hold[0], &c, 1);  // Lives until the parent lets go.
    // Skips the exit handlers and the buffered output inherited from the test process.
    _exit(0);
  }
  close(hold[0]);
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, child);
  ASSERT_NE(process, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // A nonnull start value shows that the refused call itself clears the target.
  HANDLE target = reinterpret_cast<HANDLE>(0x1234);
  SetLastError(0);
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), mutex, process, &target, 0,
                               FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(target, nullptr);
  // The refusal leaves the source alone.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Closes the last write end, so the child's read returns and it exits.
  close(hold[1]);
  // The process handle is signalled once the child has ended.
  EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  int status;
  // The wait on the handle must leave the exit status for this call. Reaping the child also frees
  // its id, which the last OpenProcess relies on.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(CloseHandle(process));
  EXPECT_TRUE(CloseHandle(mutex));

  // No such process any more.
  EXPECT_EQ(OpenProcess(PROCESS_DUP_HANDLE, FALSE, child), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32HandleTest, BadHandlesAreRefused) {
  HANDLE target;
  // Null, a multiple of four with nothing open behind it, and a value that is not a multiple of
  // four.
  for (HANDLE bad :
       {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(4096 * 4),
        reinterpret_cast<HANDLE>(3)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), bad, GetCurrentProcess(),
                                 &target, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

}  // namespace
