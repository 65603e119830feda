// The platform's life (MFStartup / MFShutdown, reference counted) and the
// standard work queue: a pool of threads running queued async results'
// callbacks in FIFO order.
#ifndef PLATFORM_MF_MFPLAT_WORK_QUEUE_H_
#define PLATFORM_MF_MFPLAT_WORK_QUEUE_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

class WorkQueue {
 public:
  static constexpr int kThreads = 4;

  static WorkQueue& Get();

  // The first startup starts the pool.
  HRESULT Startup();
  // The last shutdown refuses new work, runs every queued item, then stops
  // the pool. S_OK also when the platform was not started.
  HRESULT Shutdown();
  // MF_E_SHUTDOWN while the platform is not running (or shutting down).
  HRESULT Put(IMFAsyncResult* result);
  // Startups (and platform locks) not yet balanced by a shutdown.
  int StartupCount();

 private:
  struct Item {
    ComPtr<IMFAsyncResult> result;
    ComPtr<IMFAsyncCallback> callback;
  };

  WorkQueue() = default;
  ~WorkQueue();
  void Run(unsigned generation);

  std::mutex queue_lock_;
  std::condition_variable work_ready_;
  std::condition_variable drained_;
  int startups_ = 0;
  bool accepting_ = false;
  bool stop_ = false;
  unsigned generation_ = 0;
  int in_flight_ = 0;
  std::deque<Item> items_;
  std::vector<std::thread> threads_;
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_WORK_QUEUE_H_
