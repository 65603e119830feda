#include "platform/mf/mfplat/work_queue.h"

#include <atomic>

#include "platform/mf/mfplat/async_result.h"
#include "platform/mf/mfplat/exports.h"
#include "platform/mf/test_controls.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

// Set on the pool's threads, so a shutdown from inside a callback does not
// wait for itself.
thread_local bool t_on_pool = false;

std::atomic<HRESULT> g_startup_result{S_OK};

bool IsStandardQueue(DWORD queue) {
  switch (queue) {
    case MFASYNC_CALLBACK_QUEUE_STANDARD:
    case MFASYNC_CALLBACK_QUEUE_RT:
    case MFASYNC_CALLBACK_QUEUE_IO:
    case MFASYNC_CALLBACK_QUEUE_TIMER:
    case MFASYNC_CALLBACK_QUEUE_MULTITHREADED:
    case MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

WorkQueue& WorkQueue::Get() {
  // Destroyed when the module is unloaded (FreeLibrary of the last user) or
  // at exit, so nothing of the platform outlives its code.
  static WorkQueue queue;
  return queue;
}

WorkQueue::~WorkQueue() {
  // Only reached with the platform still started when a process exits
  // without MFShutdown: the pool is idle or finishing its last items.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    stop_ = true;
    threads.swap(threads_);
    items_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

HRESULT WorkQueue::Startup() {
  std::lock_guard<std::mutex> hold(queue_lock_);
  if (startups_++ > 0)
    return S_OK;
  accepting_ = true;
  // A pool still draining for a shutdown that has not finished is reused.
  if (!threads_.empty())
    return S_OK;
  stop_ = false;
  unsigned generation = ++generation_;
  for (int i = 0; i < kThreads; ++i)
    threads_.emplace_back([this, generation] { Run(generation); });
  return S_OK;
}

HRESULT WorkQueue::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> hold(queue_lock_);
    if (startups_ == 0 || --startups_ > 0)
      return S_OK;
    accepting_ = false;
    int self = t_on_pool ? 1 : 0;
    drained_.wait(hold, [&] { return items_.empty() && in_flight_ <= self; });
    if (startups_ > 0)
      return S_OK;  // started again while draining: the pool lives on
    stop_ = true;
    threads.swap(threads_);
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // ends by itself once its callback returns
    else
      thread.join();
  }
  return S_OK;
}

int WorkQueue::StartupCount() {
  std::lock_guard<std::mutex> hold(queue_lock_);
  return startups_;
}

HRESULT WorkQueue::Put(IMFAsyncResult* result) {
  if (!result)
    return E_POINTER;
  ComPtr<IMfplatAsyncResultPrivate> own;
  if (FAILED(result->QueryInterface(
          IID_IMfplatAsyncResultPrivate,
          reinterpret_cast<void**>(own.ReleaseAndGetAddressOf())))) {
    return E_INVALIDARG;  // only results from MFCreateAsyncResult
  }
  ComPtr<IMFAsyncCallback> callback = own->GetCallbackNoAddRef();
  if (!callback)
    return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (!accepting_)
      return MF_E_SHUTDOWN;
    items_.push_back({result, std::move(callback)});
  }
  work_ready_.notify_one();
  return S_OK;
}

void WorkQueue::Run(unsigned generation) {
  t_on_pool = true;
  std::unique_lock<std::mutex> hold(queue_lock_);
  while (true) {
    work_ready_.wait(hold, [&] {
      return stop_ || generation != generation_ || !items_.empty();
    });
    if (stop_ || generation != generation_)
      return;
    Item item = std::move(items_.front());
    items_.pop_front();
    ++in_flight_;
    hold.unlock();
    item.callback->Invoke(item.result.Get());
    item = Item();  // the references go before the drain is reported
    hold.lock();
    --in_flight_;
    if (items_.empty())
      drained_.notify_all();
  }
}

}  // namespace mfplat

using mfplat::WorkQueue;
using Microsoft::WRL::ComPtr;

MFPLAT_EXPORT HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
  HRESULT forced = mfplat::g_startup_result.load();
  if (FAILED(forced))
    return forced;
  // Versions 1 (the first release) and 2 of the SDK, API 0x70.
  ULONG sdk = Version >> 16;
  if ((sdk != 1 && sdk != 2) || (Version & 0xFFFF) != MF_API_VERSION)
    return MF_E_BAD_STARTUP_VERSION;
  return WorkQueue::Get().Startup();
}

MFPLAT_EXPORT HRESULT MFShutdown() {
  return WorkQueue::Get().Shutdown();
}

MFPLAT_EXPORT HRESULT MFLockPlatform() {
  return WorkQueue::Get().Startup();
}

MFPLAT_EXPORT HRESULT MFUnlockPlatform() {
  return WorkQueue::Get().Shutdown();
}

MFPLAT_EXPORT HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult) {
  if (!mfplat::IsStandardQueue(dwQueue))
    return MF_E_INVALID_WORKQUEUE;
  return WorkQueue::Get().Put(pResult);
}

MFPLAT_EXPORT HRESULT MFPutWorkItem(DWORD dwQueue,
                                    IMFAsyncCallback* pCallback,
                                    IUnknown* pState) {
  if (!pCallback)
    return E_POINTER;
  if (!mfplat::IsStandardQueue(dwQueue))
    return MF_E_INVALID_WORKQUEUE;
  auto result = com::Adopt<IMFAsyncResult>(
      new mfplat::AsyncResult(nullptr, pCallback, pState));
  return WorkQueue::Get().Put(result.Get());
}

MFPLAT_EXPORT HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult) {
  if (!pAsyncResult)
    return E_POINTER;
  // The callback's queue when it names one, the standard queue otherwise.
  DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
  ComPtr<mfplat::IMfplatAsyncResultPrivate> own;
  if (SUCCEEDED(pAsyncResult->QueryInterface(
          mfplat::IID_IMfplatAsyncResultPrivate,
          reinterpret_cast<void**>(own.ReleaseAndGetAddressOf()))) &&
      own->GetCallbackNoAddRef()) {
    DWORD flags = 0, named = 0;
    if (SUCCEEDED(own->GetCallbackNoAddRef()->GetParameters(&flags, &named)) &&
        mfplat::IsStandardQueue(named)) {
      queue = named;
    }
  }
  return MFPutWorkItemEx(queue, pAsyncResult);
}

MFPLAT_EXPORT HRESULT MFTestSetStartupResult(HRESULT hr) {
  mfplat::g_startup_result.store(hr);
  return S_OK;
}

MFPLAT_EXPORT HRESULT MFTestGetStartupCount(LONG* count) {
  if (!count)
    return E_POINTER;
  *count = mfplat::WorkQueue::Get().StartupCount();
  return S_OK;
}
