// The single source of media bytes of one media instance.
//
// The browser's stream delivers the resource through Write; every byte goes
// into the disk-backed ByteCache, so any position can be read again. Readers
// use BeginRead (asynchronous), SyncRead (blocking) and WaitForCompletion.
// A stream starts in sequential mode, where reads of bytes that have not
// arrived wait for the download. On a seekable stream a far jump of a reader,
// or a download running far ahead of a paused player, switches the source to
// range mode, where it asks its StreamController for byte ranges itself,
// prefetches ahead of the reader and re-sends stalled requests from
// "NetworkSource thread".
//
// One lock guards all state and the cache, and it is held across every call
// the source makes out (controller, failure listener, requests, client
// runner), so it comes before any lock those callees take.
#ifndef NPAPI_MEDIA_NETWORK_SOURCE_H_
#define NPAPI_MEDIA_NETWORK_SOURCE_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "npapi/media/byte_range.h"
#include "npapi/media/byte_range_set.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"

namespace media_plugin {

class ByteCache;
class FailureListener;
class ReadRequest;
class StreamController;

class NetworkSource {
 public:
  // BeginRead and SyncRead results.
  static constexpr int32_t kReadOk = 0;
  static constexpr int32_t kReadEnded = 1;
  static constexpr int32_t kReadCancelled = 2;
  static constexpr int32_t kReadAborted = 3;  // SyncRead only.
  // WaitForCompletion results.
  static constexpr int32_t kWaitDone = 0;
  static constexpr int32_t kWaitNothingQueued = 1;
  static constexpr int32_t kWaitTimeout = 2;
  static constexpr int32_t kWaitCancelled = 3;

  static constexpr int32_t kRequestSize = 0x100000;       // 1 MiB
  static constexpr int64_t kPrefetchHorizon = 0x1000000;  // 16 MiB
  static constexpr int64_t kInFlightLimit = 0x20000;      // 128 KiB
  static constexpr int64_t kRetryAgeMs = 1000;
  static constexpr base::TimeDelta kRetryPeriod =
      base::TimeDelta::FromMicroseconds(1000000);
  static constexpr int64_t kRequestAlignment = 16;
  static constexpr int32_t kWriteReadySize = 65536;

  // Readers run the data callback on `client_runner` whenever new data may
  // let them progress.
  explicit NetworkSource(base::scoped_refptr<base::TaskRunner> client_runner);
  NetworkSource(const NetworkSource&) = delete;
  NetworkSource& operator=(const NetworkSource&) = delete;
  // Refuses further reads, wakes every reader blocked in SyncRead or
  // WaitForCompletion (they answer kReadAborted / kWaitCancelled) and waits
  // for them to leave before anything is torn down. Requests still queued are
  // not destroyed. No thread may start a new call once destruction began.
  ~NetworkSource();

  // Reads. A request that BeginRead fills at once is never queued; a queued
  // one stays owned by the caller, who must not destroy it while queued. An
  // empty request (a read clipped at the end of the resource) is filled at
  // once.
  int32_t BeginRead(ReadRequest* request) LOCKS_EXCLUDED(source_lock_);
  int32_t SyncRead(ReadRequest* request) LOCKS_EXCLUDED(source_lock_);
  // timeout_ms -1 waits without limit. On kWaitDone *request is a finished
  // (complete or aborted) asynchronous request, no longer queued.
  int32_t WaitForCompletion(int32_t timeout_ms, ReadRequest** request)
      LOCKS_EXCLUDED(source_lock_);
  // Interrupts every queued read (a waiting SyncRead answers
  // kReadCancelled) and refuses asynchronous reads until ClearCancelled. A
  // SyncRead that starts in between is served: a flush stops what the
  // reader queued, not its next synchronous read.
  void CancelPendingReads() LOCKS_EXCLUDED(source_lock_);
  void ClearCancelled() LOCKS_EXCLUDED(source_lock_);
  void Flush() LOCKS_EXCLUDED(source_lock_);
  void RemoveRequest(ReadRequest* request) LOCKS_EXCLUDED(source_lock_);

  // The browser's stream. Write answers `length`; a write that is not a
  // valid part of a resource below 2^31 bytes (negative offset or length,
  // end at 2^31 or more, no data) stores nothing and answers -1.
  int32_t Write(int32_t offset, int32_t length, const void* data)
      LOCKS_EXCLUDED(source_lock_);
  int32_t WriteReady() LOCKS_EXCLUDED(source_lock_);
  // total_length 0: not announced. A length outside [0, 2^31) cannot be a
  // resource the source can hold and is taken as not announced.
  void OnStreamOpened(int64_t total_length, bool seekable)
      LOCKS_EXCLUDED(source_lock_);
  void OnStreamClosed() LOCKS_EXCLUDED(source_lock_);
  bool HasCache() LOCKS_EXCLUDED(source_lock_);

  // Plain stores, made while the instance is set up (the listener is cleared
  // again when it shuts down).
  void SetController(StreamController* controller);
  void SetFailureListener(FailureListener* listener);
  void SetPlaying(bool playing) LOCKS_EXCLUDED(source_lock_);
  // An empty closure clears it.
  void SetDataCallback(std::function<void()> callback)
      LOCKS_EXCLUDED(source_lock_);

  // Queries.
  int64_t GetDownloadedBytes() LOCKS_EXCLUDED(source_lock_);
  int64_t GetTotalLength() LOCKS_EXCLUDED(source_lock_);
  int64_t GetReadPosition() LOCKS_EXCLUDED(source_lock_);
  bool IsEnded() const { return ended_.load(std::memory_order_acquire); }
  int64_t GetDataEnd() LOCKS_EXCLUDED(source_lock_);
  bool HasDataAhead(int32_t n) LOCKS_EXCLUDED(source_lock_);
  // A reader waits for bytes that have not arrived: a queued read is neither
  // filled nor aborted.
  bool IsReaderWaiting() LOCKS_EXCLUDED(source_lock_);
  void GetBufferedRanges(std::vector<ByteRange>* ranges, int64_t* total)
      LOCKS_EXCLUDED(source_lock_);
  // Readers now blocked in SyncRead or WaitForCompletion: an owner tearing
  // down, or a test, can tell a reader has really started waiting.
  int BlockedReaders() LOCKS_EXCLUDED(source_lock_);

 private:
  struct OutstandingRequest {
    ByteRange range;
    base::TimeTicks sent_time;  // last send, or last data received into it
  };

  // *queued tells a queued request from one filled at once.
  int32_t BeginReadLocked(ReadRequest* request, bool* queued)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void ErasePendingLocked(ReadRequest* request)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void PostDataCallbackLocked(const base::Location& from_here)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  // Copies the present bytes from the request's offset up to the first
  // missing one into its buffer and counts them as transferred.
  void FillPresentHeadLocked(ReadRequest* request)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void OnDataWrittenLocked(int64_t end) EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void PrefetchLocked() EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void EnsureRequestedLocked(const ByteRange& range)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void IssueRequestLocked(const ByteRange& piece)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  // Calls the controller, whose RequestRange takes the bridge's and the
  // instance's locks: those come after this one.
  void SendRequestLocked(const ByteRange& range)
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void ConsiderSwitchLocked(int64_t pos) EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  void SwitchToRangeRequestsLocked() EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  std::list<OutstandingRequest>::iterator FindOutstandingLocked(
      int64_t position) EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  // The cache's FirstMissing for any 64-bit position.
  int64_t FirstMissingFromLocked(int64_t position) const
      EXCLUSIVE_LOCKS_REQUIRED(source_lock_);
  // "NetworkSource thread" only.
  void RepeatPendingRequests() LOCKS_EXCLUDED(source_lock_);

  // The lock guards all of the source's state and its cache.
  std::list<ReadRequest*> pending_ GUARDED_BY(source_lock_);
  ByteRangeSet requested_ GUARDED_BY(source_lock_);
  std::list<OutstandingRequest> outstanding_ GUARDED_BY(source_lock_);
  base::Lock source_lock_;
  base::ConditionVariable data_ready_;  // bound to source_lock_
  int64_t total_length_ GUARDED_BY(source_lock_) = 0;
  bool seekable_ GUARDED_BY(source_lock_) = false;
  // Written under the lock; IsEnded reads it without.
  std::atomic<bool> ended_{false};
  bool cancelled_ GUARDED_BY(source_lock_) = false;
  bool sequential_ GUARDED_BY(source_lock_) = false;
  bool playing_ GUARDED_BY(source_lock_) = false;
  int64_t read_position_ GUARDED_BY(source_lock_) = 0;
  int64_t last_queued_read_ GUARDED_BY(source_lock_) = 0;
  int64_t write_end_ GUARDED_BY(source_lock_) = 0;
  std::atomic<StreamController*> controller_{nullptr};
  std::unique_ptr<ByteCache> cache_ GUARDED_BY(source_lock_)
      PT_GUARDED_BY(source_lock_);
  base::Thread thread_;
  std::atomic<FailureListener*> failure_listener_{nullptr};
  base::scoped_refptr<base::TaskRunner> client_runner_ GUARDED_BY(source_lock_);
  std::function<void()> data_callback_ GUARDED_BY(source_lock_);

  // Destruction: readers blocked in SyncRead / WaitForCompletion, and the
  // signal that the last of them has left.
  bool destroying_ GUARDED_BY(source_lock_) = false;
  int blocked_readers_ GUARDED_BY(source_lock_) = 0;
  base::ConditionVariable readers_gone_;  // bound to source_lock_
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_NETWORK_SOURCE_H_
