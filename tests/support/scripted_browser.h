// A test browser for the network source: it serves byte ranges of an
// in-memory resource through NetworkSource::Write from a thread of its own,
// in chunks of at most 64 KiB, and can be told to drop, delay, hold back or
// reorder what it was asked for. Every range request is recorded with the
// time it arrived, so tests wait for the request they expect.
//
// RequestRange runs with the source's lock held: it only records and queues.
// Writes happen on the browser thread with no lock of the browser held.
#ifndef TESTS_SUPPORT_SCRIPTED_BROWSER_H_
#define TESTS_SUPPORT_SCRIPTED_BROWSER_H_

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "npapi/media/byte_range.h"
#include "npapi/media/stream_controller.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"

namespace media_plugin {

class NetworkSource;

class ScriptedBrowser : public StreamController {
 public:
  static constexpr int32_t kChunkSize = 65536;

  struct Request {
    ByteRange range;
    base::TimeTicks time;
  };

  // What happens to a range request.
  enum class Action {
    kServe,  // delivered in order, as soon as the browser thread gets to it
    kDrop,   // lost
    kDelay,  // delivered after the scripted delay
    kHold,   // kept until ReleaseHeld, which delivers in reverse arrival order
  };

  // `resource` must outlive the browser. The browser registers itself as the
  // source's controller.
  ScriptedBrowser(const std::vector<uint8_t>* resource, NetworkSource* source);
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;
  // Unregisters from the source and stops the browser thread; undelivered
  // data is discarded. The source must still exist.
  ~ScriptedBrowser() override;

  // Announces the stream to the source, on the calling thread.
  void OpenStream(bool seekable, bool announce_length);
  // Streams [from, to) sequentially, one chunk per task, interleaved with
  // range deliveries. With stop_on_range_request the stream stops at the
  // first range request, as the browser's stream does once the plug-in
  // fetches ranges itself.
  void StreamSequential(int64_t from, int64_t to, bool stop_on_range_request);
  void StopSequential();

  // The action for the next request to arrive (queued: one per request).
  void ScriptNext(Action action, base::TimeDelta delay = base::TimeDelta());
  void SetDefaultAction(Action action);
  // Random faults for every request without a scripted action: drop with
  // the given probability, and deliver each request's chunks shuffled.
  void SetRandomFaults(uint32_t seed, int drop_percent, bool shuffle_chunks);
  void ReleaseHeld();

  // Every request so far, in arrival order.
  std::vector<Request> Requests();
  // Every chunk written so far, each with the time just before its Write.
  std::vector<Request> Writes();
  // Waits for a request at index >= from_index that satisfies `match`; its
  // index, or -1 on timeout.
  int WaitForRequest(const std::function<bool(const Request&)>& match,
                     base::TimeDelta timeout,
                     size_t from_index = 0);
  // Waits until no delivery is queued or running (held requests aside).
  bool WaitUntilIdle(base::TimeDelta timeout);
  int dropped();

  // StreamController.
  bool RequestRange(int64_t offset, int32_t length) override;

 private:
  // Posts the chunks of `range`; browser_lock_ held.
  void DeliverLocked(const ByteRange& range,
                     base::TimeDelta delay,
                     bool shuffle);
  void PostLocked(base::OnceClosure task, base::TimeDelta delay);
  void WriteChunk(int64_t offset, int32_t length);
  void SequentialStep(uint64_t generation);
  void TaskDone();

  const std::vector<uint8_t>* const resource_;
  NetworkSource* const source_;
  base::Thread thread_;

  base::Lock browser_lock_;
  base::ConditionVariable changed_;  // a request arrived or work finished
  std::vector<Request> requests_;
  std::vector<Request> writes_;
  std::deque<std::pair<Action, base::TimeDelta>> script_;
  Action default_action_ = Action::kServe;
  std::vector<ByteRange> held_;
  std::mt19937 random_;
  int drop_percent_ = 0;
  bool shuffle_chunks_ = false;
  int dropped_ = 0;
  int busy_tasks_ = 0;  // posted and not yet finished
  // Sequential stream state; a new generation cancels the old chain.
  uint64_t sequential_generation_ = 0;
  bool sequential_running_ = false;
  bool stop_sequential_on_request_ = false;
  int64_t sequential_pos_ = 0;
  int64_t sequential_end_ = 0;
};

}  // namespace media_plugin

#endif  // TESTS_SUPPORT_SCRIPTED_BROWSER_H_
