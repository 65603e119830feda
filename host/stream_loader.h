// One NPAPI stream of one instance: a reader thread that fetches bytes (from
// a file or over HTTP, see the subclasses) and queues them, and a pump on the
// plug-in thread that hands them over with NPP_NewStream, NPP_WriteReady /
// NPP_Write and NPP_DestroyStream.
//
// The plug-in thread never waits on I/O or on the bandwidth limit: the reader
// does both, and the queue between them is bounded (kQueueLimit), so memory
// stays flat however slowly the plug-in consumes. Byte ranges asked for with
// NPN_RequestRead are read with priority and delivered at their offsets,
// interleaved with the sequential bytes.
//
// Resources are limited to 0x7FFFFFFF bytes: NPP_Write offsets are 32-bit.
#ifndef HOST_STREAM_LOADER_H_
#define HOST_STREAM_LOADER_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host/bandwidth_limiter.h"
#include "host/element_observer.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/npapi/npfunctions.h"

namespace host {

class StreamLoader : public base::RefCountedThreadSafe<StreamLoader> {
 public:
  // Largest NPP_Write the pump makes, and the largest piece a reader queues.
  static constexpr int32_t kMaxWrite = 64 * 1024;
  // Bytes the reader may queue ahead of the plug-in.
  static constexpr int64_t kQueueLimit = 1024 * 1024;
  // Range requests waiting at once; further ones are refused.
  static constexpr size_t kMaxPendingRanges = 256;
  static constexpr int64_t kMaxResourceLength = 0x7FFFFFFF;

  // Hears about the stream on the plug-in thread. It outlives the loader's
  // tasks (the element does: elements live until the browser has stopped its
  // plug-in thread).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnLoaderRedirect(StreamLoader* loader,
                                  const std::string& url,
                                  int32_t status) = 0;
    virtual void OnLoaderOpened(StreamLoader* loader) = 0;
    virtual void OnLoaderBytes(StreamLoader* loader, int64_t bytes) = 0;
    // |reason| says why a stream failed; empty when it did not.
    virtual void OnLoaderEnded(StreamLoader* loader,
                               StreamEnd end,
                               const std::string& reason) = 0;
  };

  struct Params {
    NPP instance = nullptr;
    const NPPluginFuncs* plugin = nullptr;
    base::scoped_refptr<base::TaskRunner> plugin_runner;
    Delegate* delegate = nullptr;
    std::string url;               // as requested
    std::string mime_type;         // announced when the source names none
    int64_t bytes_per_second = 0;  // 0: unlimited
    // HTTP only.
    int max_redirects = 10;
    int connect_timeout_ms = 15000;
    int low_speed_time_s = 30;  // a transfer below 1 byte/s this long fails
  };

  explicit StreamLoader(Params params);
  StreamLoader(const StreamLoader&) = delete;
  StreamLoader& operator=(const StreamLoader&) = delete;

  // Starts the reader thread.
  void Start();

  // Plug-in thread. Serves NPN_RequestRead: each range (a negative offset
  // counts from the end) is clipped to the stream's length and queued.
  NPError RequestRead(NPByteRange* ranges);

  // Plug-in thread. Ends the stream from the host's side: tells the plug-in
  // (NPP_DestroyStream with NPRES_USER_BREAK) when |tell_plugin| and the
  // stream is open, makes no further plug-in call, and stops the reader.
  void Abort(bool tell_plugin);
  // Waits for the reader thread to finish. Not on the reader thread.
  void Join();

  NPStream* np_stream() { return &stream_; }
  // Plug-in thread, once opened: what NPP_NewStream was told.
  bool seekable() const { return announced_seekable_; }
  // True once the reader thread has returned (joining is then immediate).
  bool reader_exited() const {
    return reader_exited_.load(std::memory_order_acquire);
  }
  const std::string& requested_url() const { return params_.url; }

 protected:
  friend class base::RefCountedThreadSafe<StreamLoader>;
  virtual ~StreamLoader();

  struct OpenInfo {
    int64_t length = 0;  // 0: not announced
    bool seekable = false;
    std::string mime_type;  // empty: the element's
    std::string url;        // the final URL
    std::string headers;    // response headers, empty for files
  };

  // Stops and joins the reader. Every subclass calls it first thing in its
  // destructor, while the members Run uses still exist.
  void StopReader();

  // The reader thread's body. It must end by pushing an end (or by returning
  // once stopping() is true).
  virtual void Run() = 0;
  // Wakes the reader from WaitForWork (and subclasses' own waits).
  virtual void WakeReader();

  // Reader-thread helpers.
  bool stopping() const;
  void PushRedirect(const std::string& url, int32_t status);
  void PushOpen(const OpenInfo& info);
  void PushData(int64_t offset, std::vector<uint8_t> bytes);
  // |reason| says why, for any end but kDone.
  void PushEnd(StreamEnd end, const std::string& reason = std::string());
  // Bytes the reader may queue now.
  int64_t QueueSpace() const;
  // Pops the next range to serve; false when none is pending.
  bool NextRange(int64_t* offset, int64_t* length);
  // When no range is pending, marks the reader finished (later range
  // requests are refused) and returns true.
  bool FinishIfIdle();
  // Sleeps until woken or |max| passed.
  void WaitForWork(base::TimeDelta max);
  BandwidthLimiter& limiter() { return limiter_; }
  const Params& params() const { return params_; }

 private:
  enum class EventType { kRedirect, kOpen, kData, kEnd };
  struct Event {
    EventType type;
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
    size_t consumed = 0;  // of bytes, already written
    std::string url;
    int32_t status = 0;
    OpenInfo open;
    StreamEnd end = StreamEnd::kDone;
    std::string reason;
  };

  void Push(Event event);
  void SchedulePumpLocked();
  // Plug-in thread: hands queued events to the plug-in.
  void Pump();
  // Plug-in thread: returns false when the pump must stop for now.
  bool DeliverOpen(const OpenInfo& info);
  void Finish(StreamEnd end,
              bool destroy_stream,
              NPReason np_reason,
              const std::string& reason = std::string());

  const Params params_;
  BandwidthLimiter limiter_;
  std::thread reader_;
  std::atomic<bool> reader_exited_{false};

  // Guards the event queue, the range queue and the reader's state.
  mutable base::Lock queue_lock_;
  base::ConditionVariable reader_wakeup_{&queue_lock_};
  std::deque<Event> events_;
  int64_t queued_bytes_ = 0;
  std::deque<std::pair<int64_t, int64_t>> pending_ranges_;
  bool pump_scheduled_ = false;
  bool wake_pending_ = false;
  bool stop_ = false;
  bool reader_finished_ = false;
  int64_t length_ = 0;  // announced length, 0 when unknown
  bool seekable_ = false;

  // Plug-in thread only.
  bool opened_ = false;
  bool ended_ = false;
  bool announced_seekable_ = false;
  NPStream stream_ = {};
  std::string stream_url_;
  std::string stream_headers_;
  std::string stream_mime_;
};

}  // namespace host

#endif  // HOST_STREAM_LOADER_H_
