/*
 * Exercises the Media Foundation work queue through its public calls, first inside the
 * started-platform fixture and then in plain tests that call startup and shutdown themselves.
 * Callbacks run on pool threads and write into locals of the test body, so each test waits on an
 * event, or on MFShutdown draining the queue, before it reads those locals. The tests cover what a
 * callback sees in its result, items running side by side, the order of draining and refusing at
 * shutdown, and counted startups through pointers taken from the loaded module.
 */
#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/test_controls.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using mf_test::FunctionCallback;
using Microsoft::WRL::ComPtr;

const base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(20);

class WorkQueueTest : public mf_test::StartedPlatformTest {};

TEST_F(WorkQueueTest, ItemsRunOnPoolThreadsWithTheirState) {
  ComPtr<IMFAttributes> state, object;
  MFCreateAttributes(state.ReleaseAndGetAddressOf(), 0);
  MFCreateAttributes(object.ReleaseAndGetAddressOf(), 0);
  base::WaitableEvent ran_plain, ran_ex;
  std::thread::id plain_thread, ex_thread;
  // MFPutWorkItem wraps the callback in a result of its own, so the state passed with the item
  // comes back through the result, while its object is absent and GetObject fails.
  auto* plain = new FunctionCallback([&](IMFAsyncResult* result) {
    plain_thread = std::this_thread::get_id();
    EXPECT_EQ(static_cast<IUnknown*>(state.Get()), result->GetStateNoAddRef());
    // Starts as a non-null junk pointer, so that the null check below proves the failing call
    // cleared its output and did not merely leave it alone.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_POINTER, result->GetObject(&none));
    EXPECT_EQ(nullptr, none);
    ran_plain.Signal();
  });
  auto* ex = new FunctionCallback([&](IMFAsyncResult* result) {
    ex_thread = std::this_thread::get_id();
    ComPtr<IUnknown> got;
    EXPECT_EQ(S_OK, result->GetObject(got.ReleaseAndGetAddressOf()));
    EXPECT_EQ(static_cast<IUnknown*>(object.Get()), got.Get());
    // The status was set on the result before it was queued. Seeing E_ABORT here shows that
    // MFPutWorkItemEx hands over the caller's result with its status intact.
    EXPECT_EQ(E_ABORT, result->GetStatus());
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_POINTER, result->GetState(&none));
    ran_ex.Signal();
  });
  ASSERT_EQ(S_OK,
            MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, plain, state.Get()));
  ComPtr<IMFAsyncResult> result;
  ASSERT_EQ(S_OK, MFCreateAsyncResult(object.Get(), ex, nullptr,
                                      result.ReleaseAndGetAddressOf()));
  result->SetStatus(E_ABORT);
  ASSERT_EQ(S_OK,
            MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result.Get()));
  // Both waits must come before the thread ids are read: the events order the callbacks' writes
  // ahead of the comparisons below.
  ASSERT_TRUE(ran_plain.TimedWait(kGenerous));
  ASSERT_TRUE(ran_ex.TimedWait(kGenerous));
  EXPECT_NE(std::this_thread::get_id(), plain_thread);
  EXPECT_NE(std::this_thread::get_id(), ex_thread);
  EXPECT_EQ(MF_E_INVALID_WORKQUEUE, MFPutWorkItem(0x12345, plain, nullptr));
  plain->Release();
  ex->Release();
}

TEST_F(WorkQueueTest, PoolRunsItemsConcurrently) {
  // Four items that each wait for all four to have started.
  constexpr int kItems = 4;
  // started counts the items that have begun, met those that saw all four begin. A pool that ran
  // items one after another would leave the first one waiting out its limit, and met would stay
  // below 4.
  std::atomic<int> started{0}, met{0};
  // Manual reset is needed because one Signal has to release all four waiting items; an event that
  // reset itself would let a single one through.
  base::WaitableEvent all_started(base::WaitableEvent::ResetPolicy::kManual);
  base::WaitableEvent done(base::WaitableEvent::ResetPolicy::kManual);
  std::atomic<int> finished{0};
  auto* callback = new FunctionCallback([&](IMFAsyncResult*) {
    if (++started == kItems)
      all_started.Signal();
    if (all_started.TimedWait(kGenerous))
      ++met;
    if (++finished == kItems)
      done.Signal();
  });
  for (int i = 0; i < kItems; ++i)
    ASSERT_EQ(S_OK, MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback,
                                  nullptr));
  // Waits twice as long as an item does. If the items never meet, each gives up after 20 seconds
  // and still finishes within these 40, so the failure shows up as a wrong met count and not only
  // as a timeout.
  ASSERT_TRUE(done.TimedWait(kGenerous * 2));
  EXPECT_EQ(kItems, met.load());
  callback->Release();
}

TEST(PlatformTest, ShutdownRunsQueuedWorkFirst) {
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
  // Every pool thread holds an item until the shutdown has begun (seen as
  // the queue refusing new work), so the counted items are still queued when
  // MFShutdown is called.
  constexpr int kHolders = 4;
  constexpr int kQueued = 50;
  std::atomic<int> holding{0}, ran{0}, refused_during_drain{0};
  base::WaitableEvent all_holding;
  auto* noop = new FunctionCallback([](IMFAsyncResult*) {});
  // Occupies its thread by putting a no-op every millisecond until the queue refuses one. That
  // refusal is the only way out of the loop, so a holder returns only after shutdown has begun.
  auto* holder = new FunctionCallback([&](IMFAsyncResult*) {
    if (++holding == kHolders)
      all_holding.Signal();
    base::WaitableEvent pause;
    while (SUCCEEDED(
        MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, noop, nullptr))) {
      pause.TimedWait(base::TimeDelta::FromMilliseconds(1));
    }
  });
  // Each counted item also tries to queue more work while it runs, which records whether the queue
  // was already closed at that moment.
  auto* counter = new FunctionCallback([&](IMFAsyncResult*) {
    ++ran;
    if (MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, noop, nullptr) ==
        MF_E_SHUTDOWN) {
      ++refused_during_drain;
    }
  });
  for (int i = 0; i < kHolders; ++i)
    ASSERT_EQ(S_OK,
              MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, holder, nullptr));
  ASSERT_TRUE(all_holding.TimedWait(kGenerous));
  for (int i = 0; i < kQueued; ++i)
    ASSERT_EQ(S_OK,
              MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, counter, nullptr));
  // Holds only while the holders take up every pool thread. If the pool had a fifth thread,
  // counted items could run early and kHolders would have to grow with it.
  EXPECT_EQ(0, ran.load());

  // Shutdown has to refuse new work before it waits for the old: the refusal frees the four
  // holders, and their threads then run the 50 queued items. Waiting first would never end, as the
  // holders would keep succeeding.
  EXPECT_EQ(S_OK, MFShutdown());
  EXPECT_EQ(kQueued, ran.load());
  EXPECT_EQ(kQueued, refused_during_drain.load());
  EXPECT_EQ(MF_E_SHUTDOWN,
            MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, counter, nullptr));
  noop->Release();
  holder->Release();
  counter->Release();
}

// Bound through the module loader, the way the plug-in binds mfplat.dll.
TEST(PlatformTest, StartupThroughTheLoadedModule) {
  HMODULE module = LoadLibraryW(L"mfplat.dll");
  ASSERT_NE(nullptr, module);
  auto bind = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  };
  auto startup = reinterpret_cast<HRESULT (*)(ULONG, DWORD)>(bind("MFStartup"));
  auto shutdown = reinterpret_cast<HRESULT (*)()>(bind("MFShutdown"));
  auto put = reinterpret_cast<HRESULT (*)(DWORD, IMFAsyncResult*)>(
      bind("MFPutWorkItemEx"));
  auto create_result = reinterpret_cast<HRESULT (*)(
      IUnknown*, IMFAsyncCallback*, IUnknown*, IMFAsyncResult**)>(
      bind("MFCreateAsyncResult"));
  auto set_startup_result = reinterpret_cast<MFTestSetStartupResultFunc>(
      bind(MF_TEST_SET_STARTUP_RESULT_NAME));
  ASSERT_TRUE(startup && shutdown && put && create_result &&
              set_startup_result);
  // Shows that bind gives null for an unknown name, which is what makes the check of the bound
  // pointers meaningful.
  EXPECT_EQ(nullptr, bind("NoSuchExport"));

  std::atomic<int> ran{0};
  base::WaitableEvent ran_event;
  auto* callback = new FunctionCallback([&](IMFAsyncResult*) {
    ++ran;
    ran_event.Signal();
  });
  // Made before any startup and reused for every put below, so a refusal comes from the state of
  // the queue and not from a missing result.
  ComPtr<IMFAsyncResult> result;
  ASSERT_EQ(S_OK, create_result(nullptr, callback, nullptr,
                                result.ReleaseAndGetAddressOf()));
  // Returns the code of the put, and after a success also waits for the callback, so ran is up to
  // date before the next step.
  auto put_works = [&] {
    HRESULT hr = put(MFASYNC_CALLBACK_QUEUE_STANDARD, result.Get());
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(ran_event.TimedWait(kGenerous));
    }
    return hr;
  };

  EXPECT_EQ(MF_E_SHUTDOWN, put_works());  // not started yet
  // The version is one above the accepted 0x00010070. The put that follows checks that the refused
  // startup did not count as a start.
  EXPECT_EQ(MF_E_BAD_STARTUP_VERSION, startup(0x00010071, MFSTARTUP_LITE));
  EXPECT_EQ(MF_E_SHUTDOWN, put_works());

  // The plug-in's arguments; the platform is reference counted.
  EXPECT_EQ(S_OK, startup(0x00010070, MFSTARTUP_LITE));
  EXPECT_EQ(S_OK, startup(MF_VERSION, MFSTARTUP_FULL));
  // Two startups succeeded, so this brings the count from 2 to 1 and work still runs; the next
  // shutdown brings it to 0 and work is refused.
  EXPECT_EQ(S_OK, shutdown());
  EXPECT_EQ(S_OK, put_works());
  EXPECT_EQ(S_OK, shutdown());
  EXPECT_EQ(MF_E_SHUTDOWN, put_works());

  // The test control makes startup fail without starting anything.
  EXPECT_EQ(S_OK, set_startup_result(E_OUTOFMEMORY));
  EXPECT_EQ(E_OUTOFMEMORY, startup(0x00010070, MFSTARTUP_LITE));
  EXPECT_EQ(MF_E_SHUTDOWN, put_works());
  // The forced result stays in force until it is replaced, so it is put back before the next
  // startup is expected to succeed.
  EXPECT_EQ(S_OK, set_startup_result(S_OK));
  EXPECT_EQ(S_OK, startup(0x00010070, MFSTARTUP_LITE));
  EXPECT_EQ(S_OK, put_works());
  EXPECT_EQ(S_OK, shutdown());
  // One run for each of the two accepted puts. A higher count would mean that a refused put had
  // still run the callback.
  EXPECT_EQ(2, ran.load());
  callback->Release();
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
