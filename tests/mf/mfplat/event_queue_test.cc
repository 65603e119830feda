#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using mf_test::FunctionCallback;
using Microsoft::WRL::ComPtr;

DEFINE_GUID(kExtended, 0xB0000001, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);

const base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(20);

class EventQueueTest : public mf_test::StartedPlatformTest {
 protected:
  void SetUp() override {
    StartedPlatformTest::SetUp();
    ASSERT_EQ(S_OK, MFCreateEventQueue(queue_.ReleaseAndGetAddressOf()));
  }
  void TearDown() override {
    queue_->Shutdown();
    StartedPlatformTest::TearDown();
  }
  ComPtr<IMFMediaEventQueue> queue_;
};

PROPVARIANT U32(UINT32 v) {
  PROPVARIANT p;
  PropVariantInit(&p);
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

TEST_F(EventQueueTest, CallbackRearmedFromInsideServesSeveralProducers) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 50;
  constexpr int kTotal = kProducers * kPerProducer;
  std::mutex seen_lock;
  std::vector<UINT32> seen;
  std::set<std::thread::id> callback_threads;
  base::WaitableEvent all_seen;
  IMFMediaEventQueue* queue = queue_.Get();
  IMFAsyncCallback* callback = nullptr;
  callback = new FunctionCallback([&](IMFAsyncResult* result) {
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(S_OK, queue->EndGetEvent(result, event.ReleaseAndGetAddressOf()));
    MediaEventType type = 0;
    event->GetType(&type);
    EXPECT_EQ(static_cast<MediaEventType>(MEStreamSinkRequestSample), type);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    bool done;
    {
      std::lock_guard<std::mutex> hold(seen_lock);
      seen.push_back(value.ulVal);
      callback_threads.insert(std::this_thread::get_id());
      done = seen.size() == kTotal;
    }
    if (done)
      all_seen.Signal();
    else
      EXPECT_EQ(S_OK, queue->BeginGetEvent(callback, nullptr));
  });
  ASSERT_EQ(S_OK, queue_->BeginGetEvent(callback, nullptr));

  std::vector<std::thread> producers;
  std::set<std::thread::id> producer_ids;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        PROPVARIANT v = U32(p * 1000 + i);
        EXPECT_EQ(S_OK, queue->QueueEventParamVar(MEStreamSinkRequestSample,
                                                  GUID_NULL, S_OK, &v));
      }
    });
    producer_ids.insert(producers.back().get_id());
  }
  for (auto& t : producers)
    t.join();
  ASSERT_TRUE(all_seen.TimedWait(kGenerous));

  std::lock_guard<std::mutex> hold(seen_lock);
  ASSERT_EQ(static_cast<size_t>(kTotal), seen.size());
  // Each event once, and each producer's events in the order queued.
  std::map<int, int> next;
  for (UINT32 v : seen) {
    int producer = v / 1000, index = v % 1000;
    EXPECT_EQ(next[producer], index) << "producer " << producer;
    next[producer] = index + 1;
  }
  for (std::thread::id id : callback_threads) {
    EXPECT_FALSE(producer_ids.count(id));
    EXPECT_NE(std::this_thread::get_id(), id);
  }
  callback->Release();
}

// Sets the CPUs of every thread of the process.
void SetAffinityOfAllThreads(const cpu_set_t& cpus) {
  DIR* d = opendir("/proc/self/task");
  ASSERT_TRUE(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.')
      sched_setaffinity(atoi(e->d_name), sizeof(cpus), &cpus);
  }
  closedir(d);
}

// The kernel's count of a thread's voluntary context switches (wake-ups
// from waits).
int64_t VoluntarySwitchesOf(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::stoll(line.substr(line.find(':') + 1));
  }
  return 0;
}

// An event is handed to the work queue after the queue's lock is let go:
// the work-queue thread that runs the subscriber takes that lock at once
// (EndGetEvent, BeginGetEvent), and woken with it still held it would wake
// only to wait for it and be woken again. One wake-up per event.
TEST_F(EventQueueTest, DeliveryWakesTheWorkQueueThreadOnce) {
  // Every thread on one CPU: a woken thread then runs while its waker is
  // still inside QueueEvent, which opens the window every time.
  cpu_set_t all_cpus, one_cpu;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(all_cpus), &all_cpus));
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  SetAffinityOfAllThreads(one_cpu);
  struct Restore {
    cpu_set_t* cpus;
    ~Restore() { SetAffinityOfAllThreads(*cpus); }
  } restore{&all_cpus};

  constexpr int kEvents = 1000;
  std::mutex tids_lock;
  std::set<long> tids;
  std::map<long, int64_t> switches_before;
  base::WaitableEvent delivered;
  base::WaitableEvent shut_down;
  IMFMediaEventQueue* queue = queue_.Get();
  IMFAsyncCallback* callback = nullptr;
  callback = new FunctionCallback([&](IMFAsyncResult* result) {
    ComPtr<IMFMediaEvent> event;
    if (FAILED(queue->EndGetEvent(result, event.ReleaseAndGetAddressOf()))) {
      shut_down.Signal();  // the subscription the shutdown completed
      return;
    }
    const long tid = static_cast<long>(syscall(SYS_gettid));
    {
      std::lock_guard<std::mutex> hold(tids_lock);
      if (tids.insert(tid).second)
        switches_before[tid] = VoluntarySwitchesOf(tid);
    }
    EXPECT_EQ(S_OK, queue->BeginGetEvent(callback, nullptr));
    delivered.Signal();
  });
  ASSERT_EQ(S_OK, queue_->BeginGetEvent(callback, nullptr));
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(S_OK, queue_->QueueEventParamVar(MEStreamSinkRequestSample,
                                               GUID_NULL, S_OK, nullptr));
    ASSERT_TRUE(delivered.TimedWait(kGenerous));
  }
  int64_t switches = 0;
  {
    std::lock_guard<std::mutex> hold(tids_lock);
    for (long tid : tids)
      switches += VoluntarySwitchesOf(tid) - switches_before[tid];
  }
  queue_->Shutdown();
  ASSERT_TRUE(shut_down.TimedWait(kGenerous));
  callback->Release();
  // At most one per event (fewer when an event comes before the thread has
  // gone back to sleep); woken with the lock held, about one in five cost a
  // second one.
  EXPECT_LE(switches, kEvents + 10);
}

TEST_F(EventQueueTest, BlockingGetEventFromSeveralThreadsUntilShutdown) {
  constexpr int kConsumers = 3;
  constexpr int kEvents = 30;
  std::mutex got_lock;
  std::condition_variable got_changed;
  std::multiset<UINT32> got;
  std::vector<HRESULT> final_results(kConsumers, S_OK);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      while (true) {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = queue_->GetEvent(0, event.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
          final_results[c] = hr;
          return;
        }
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        std::lock_guard<std::mutex> hold(got_lock);
        got.insert(value.ulVal);
        got_changed.notify_all();
      }
    });
  }
  for (UINT32 i = 0; i < kEvents; ++i) {
    PROPVARIANT v = U32(i);
    ASSERT_EQ(S_OK, queue_->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL,
                                               S_OK, &v));
  }
  {
    std::unique_lock<std::mutex> hold(got_lock);
    ASSERT_TRUE(got_changed.wait_for(hold, std::chrono::seconds(20),
                                     [&] { return got.size() == kEvents; }));
  }
  // The consumers now block in GetEvent; Shutdown wakes them all.
  EXPECT_EQ(S_OK, queue_->Shutdown());
  for (auto& t : consumers)
    t.join();
  for (UINT32 i = 0; i < kEvents; ++i)
    EXPECT_EQ(1u, got.count(i));
  for (HRESULT hr : final_results)
    EXPECT_EQ(MF_E_SHUTDOWN, hr);
}

TEST_F(EventQueueTest, SubscriptionRules) {
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(
      MF_E_NO_EVENTS_AVAILABLE,
      queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()));
  auto* first = new FunctionCallback([](IMFAsyncResult*) {});
  auto* second = new FunctionCallback([](IMFAsyncResult*) {});
  ComPtr<IMFAttributes> state_a, state_b;
  MFCreateAttributes(state_a.ReleaseAndGetAddressOf(), 0);
  MFCreateAttributes(state_b.ReleaseAndGetAddressOf(), 0);
  EXPECT_EQ(S_OK, queue_->BeginGetEvent(first, state_a.Get()));
  EXPECT_EQ(MF_S_MULTIPLE_BEGIN, queue_->BeginGetEvent(first, state_a.Get()));
  EXPECT_EQ(MF_E_MULTIPLE_BEGIN, queue_->BeginGetEvent(first, state_b.Get()));
  EXPECT_EQ(MF_E_MULTIPLE_SUBSCRIBERS, queue_->BeginGetEvent(second, nullptr));
  EXPECT_EQ(MF_E_MULTIPLE_SUBSCRIBERS,
            queue_->GetEvent(0, event.ReleaseAndGetAddressOf()));
  first->Release();
  second->Release();
}

TEST_F(EventQueueTest, ShutdownCompletesPendingSubscriber) {
  base::WaitableEvent called;
  HRESULT end_result = S_OK;
  ComPtr<IMFMediaEvent> event;
  IMFMediaEventQueue* queue = queue_.Get();
  auto* callback = new FunctionCallback([&](IMFAsyncResult* result) {
    end_result = queue->EndGetEvent(result, event.ReleaseAndGetAddressOf());
    called.Signal();
  });
  ASSERT_EQ(S_OK, queue_->BeginGetEvent(callback, nullptr));
  EXPECT_EQ(S_OK, queue_->Shutdown());
  ASSERT_TRUE(called.TimedWait(kGenerous));
  EXPECT_EQ(MF_E_SHUTDOWN, end_result);
  EXPECT_EQ(nullptr, event.Get());
  // Every call answers MF_E_SHUTDOWN afterwards.
  PROPVARIANT v = U32(1);
  EXPECT_EQ(MF_E_SHUTDOWN,
            queue_->QueueEventParamVar(MEError, GUID_NULL, S_OK, &v));
  EXPECT_EQ(MF_E_SHUTDOWN, queue_->GetEvent(MF_EVENT_FLAG_NO_WAIT,
                                            event.ReleaseAndGetAddressOf()));
  EXPECT_EQ(MF_E_SHUTDOWN, queue_->BeginGetEvent(callback, nullptr));
  callback->Release();
}

TEST_F(EventQueueTest, EventCarriesTypeStatusAndValue) {
  ComPtr<IMFAttributes> payload;
  MFCreateAttributes(payload.ReleaseAndGetAddressOf(), 0);
  ASSERT_EQ(S_OK, queue_->QueueEventParamUnk(MESessionTopologyStatus, kExtended,
                                             E_ABORT, payload.Get()));
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(S_OK, queue_->GetEvent(0, event.ReleaseAndGetAddressOf()));
  MediaEventType type;
  GUID extended;
  HRESULT status;
  PROPVARIANT value;
  PropVariantInit(&value);
  event->GetType(&type);
  event->GetExtendedType(&extended);
  event->GetStatus(&status);
  event->GetValue(&value);
  EXPECT_EQ(static_cast<MediaEventType>(MESessionTopologyStatus), type);
  EXPECT_EQ(kExtended, extended);
  EXPECT_EQ(E_ABORT, status);
  ASSERT_EQ(VT_UNKNOWN, value.vt);
  EXPECT_EQ(static_cast<IUnknown*>(payload.Get()), value.punkVal);
  PropVariantClear(&value);
  // Events are attribute stores too.
  EXPECT_EQ(S_OK,
            event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY));
}

}  // namespace
