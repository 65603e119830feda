#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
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
