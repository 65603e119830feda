/*
 * Tests mutexes and events through single and multiple waits. A mutex belongs to a thread and its
 * owner may take it again, so checks that need a stranger run on a second thread. A zero timeout
 * asks for the present state without blocking, while handshakes between threads use events with a
 * long limit instead of sleeps. Threads are joined before the handles they use are closed.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

constexpr DWORD kLongWait = 60000;  // Only a broken build ever waits this.

// Runs |body| on a new thread and waits for it to finish.
template <typename Body>
void OnOtherThread(Body body) {
  // The join keeps whatever |body| captured by reference alive while it runs. It also means the
  // thread has ended on return, which the abandoned-mutex test depends on.
  std::thread thread(body);
  thread.join();
}

TEST(Win32MutexTest, ZeroTimeoutOnAnotherThreadsMutexTimesOut) {
  // The TRUE makes the creating thread the owner at once.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  OnOtherThread(
      [&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Without this release the thread would end as owner and abandon the mutex.
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Win32MutexTest, OwnershipIsRecursive) {
  SECURITY_ATTRIBUTES attributes = {12, nullptr, TRUE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Returns at once because this thread is already the owner; a lock that did not count would hang
  // here.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Still owned once.
  OnOtherThread(
      [&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  // Two waits were matched by two releases, so the thread owns nothing any more.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  CloseHandle(mutex);
}

TEST(Win32MutexTest, OnlyTheOwnerReleases) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  OnOtherThread([&] {
    // The last error belongs to the thread, so it is cleared and read inside the lambda.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Win32MutexTest, InfiniteWaitEndsWhenTheOwnerReleases) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  // Manual-reset events serve as one-way gates: once set they stay set, whichever thread gets
  // there first.
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE acquired = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    // Set before the wait, so the main thread knows that the waiter is running but not that it is
    // blocked yet. The checks hold either way.
    SetEvent(waiting);
    result = WaitForSingleObject(mutex, INFINITE);
    SetEvent(acquired);
    // Keeps the mutex owned until the main thread has seen its own wait time out.
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
  });
  ASSERT_EQ(WaitForSingleObject(waiting, kLongWait), WAIT_OBJECT_0);
  // The waiter cannot have the mutex while this thread owns it.
  EXPECT_EQ(WaitForSingleObject(acquired, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(acquired, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  SetEvent(done);
  // |result| may be read after the join, and the waiter has released the mutex by then, so the
  // next wait reports no abandonment.
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  for (HANDLE h : {mutex, waiting, acquired, done})
    CloseHandle(h);
}

TEST(Win32MutexTest, OwnerThatEndsAbandonsTheMutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Taken twice and not released, so the thread ends with a count of two.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  });
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  // The abandonment is reported once; the new owner holds it normally.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The new owner starts with a fresh count: the two acquisitions of the ended thread are not
  // carried over.
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Win32MutexTest, NamedObjectsAreNotSupported) {
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Win32EventTest, ResetModes) {
  // The second argument selects manual reset and the third the initial state, so this event resets
  // itself and starts signalled.
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // Consumed.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // Stays set.
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(automatic);
  CloseHandle(manual);
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A closed handle gives WAIT_FAILED, which must stay distinct from a timeout.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(Win32EventTest, SetWakesAWaiterOnAnotherThread) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE reply = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread waiter([&] {
    // The limit lets the thread end, and the join return, even if the wake-up is lost.
    if (WaitForSingleObject(event, kLongWait) == WAIT_OBJECT_0)
      SetEvent(reply);
  });
  // May run before the waiter waits; the event stays set until a wait takes it, so the order does
  // not matter.
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(reply, kLongWait), WAIT_OBJECT_0);
  waiter.join();
  CloseHandle(event);
  CloseHandle(reply);
}

TEST(Win32EventTest, WaitForMultipleObjectsTakesTheLowestSignalledEvent) {
  HANDLE events[3];
  for (HANDLE& e : events)
    e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // Set in the order 2, 1, so the answer 1 shows that the index decides and not the time of
  // signalling.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The auto-reset event that was taken is reset; the other stays set.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE e : events)
    CloseHandle(e);
}

TEST(Win32EventTest, WaitForMultipleObjectsWakesOnAnyEventFromAnotherThread) {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // The auto-reset event goes first because its signal is consumed. In the other order, the
  // manual-reset event would still be set and could end the second wait early.
  for (int which = 0; which < 2; ++which) {
    DWORD result = WAIT_FAILED;
    std::thread waiter(
        [&] { result = WaitForMultipleObjects(2, events, FALSE, kLongWait); });
    EXPECT_TRUE(SetEvent(events[which]));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + which);
  }
  // The manual-reset event stays signalled.
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
  for (HANDLE e : events)
    CloseHandle(e);
}

TEST(Win32EventTest, WaitForMultipleObjectsRefusesWhatItCannotWaitFor) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // One mutex in the array is enough to refuse the whole wait.
  HANDLE both[2] = {event, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Waiting for all is refused even for a single event, and so is an empty list below.
  EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(event);
  CloseHandle(mutex);
}

}  // namespace
