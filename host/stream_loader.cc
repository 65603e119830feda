#include "host/stream_loader.h"

#include <algorithm>
#include <utility>

#include "platform/base/thread.h"

namespace host {

namespace {

// How long the pump waits before asking again when the plug-in accepts
// nothing (NPP_WriteReady or NPP_Write answered 0).
constexpr base::TimeDelta kRetryDelay = base::TimeDelta::FromMilliseconds(10);
// Bytes handed over per pump task, so other plug-in-thread work interleaves.
constexpr int64_t kPumpBudget = 256 * 1024;

}  // namespace

const char* StreamEndName(StreamEnd end) {
  switch (end) {
    case StreamEnd::kDone:
      return "done";
    case StreamEnd::kNetworkError:
      return "network error";
    case StreamEnd::kOpenFailed:
      return "open failed";
    case StreamEnd::kRefusedByPlugin:
      return "refused by plug-in";
    case StreamEnd::kAborted:
      return "aborted";
  }
  return "?";
}

StreamLoader::StreamLoader(Params params)
    : params_(std::move(params)),
      limiter_(params_.bytes_per_second, base::TimeTicks::Now()) {
  stream_.ndata = this;
}

StreamLoader::~StreamLoader() {
  // Subclasses have stopped their reader already (StopReader); this is for
  // a loader that never started one.
  {
    base::AutoLock hold(queue_lock_);
    stop_ = true;
  }
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
}

void StreamLoader::StopReader() {
  {
    base::AutoLock hold(queue_lock_);
    stop_ = true;
  }
  WakeReader();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
}

void StreamLoader::Start() {
  reader_ = std::thread([this] {
    base::SetCurrentThreadSystemName("Host stream");
    Run();
    reader_exited_.store(true, std::memory_order_release);
  });
}

void StreamLoader::Join() {
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
}

void StreamLoader::WakeReader() {
  base::AutoLock hold(queue_lock_);
  wake_pending_ = true;
  reader_wakeup_.Broadcast();
}

bool StreamLoader::stopping() const {
  base::AutoLock hold(queue_lock_);
  return stop_;
}

void StreamLoader::WaitForWork(base::TimeDelta max) {
  base::AutoLock hold(queue_lock_);
  if (!wake_pending_ && !stop_)
    reader_wakeup_.TimedWait(max);
  wake_pending_ = false;
}

int64_t StreamLoader::QueueSpace() const {
  base::AutoLock hold(queue_lock_);
  return std::max<int64_t>(kQueueLimit - queued_bytes_, 0);
}

bool StreamLoader::NextRange(int64_t* offset, int64_t* length) {
  base::AutoLock hold(queue_lock_);
  if (pending_ranges_.empty())
    return false;
  *offset = pending_ranges_.front().first;
  *length = pending_ranges_.front().second;
  pending_ranges_.pop_front();
  return true;
}

bool StreamLoader::FinishIfIdle() {
  base::AutoLock hold(queue_lock_);
  if (!pending_ranges_.empty())
    return false;
  reader_finished_ = true;
  return true;
}

void StreamLoader::PushRedirect(const std::string& url, int32_t status) {
  Event event{EventType::kRedirect};
  event.url = url;
  event.status = status;
  Push(std::move(event));
}

void StreamLoader::PushOpen(const OpenInfo& info) {
  {
    base::AutoLock hold(queue_lock_);
    length_ = info.length;
    seekable_ = info.seekable;
  }
  Event event{EventType::kOpen};
  event.open = info;
  Push(std::move(event));
}

void StreamLoader::PushData(int64_t offset, std::vector<uint8_t> bytes) {
  if (bytes.empty())
    return;
  Event event{EventType::kData};
  event.offset = offset;
  event.bytes = std::move(bytes);
  Push(std::move(event));
}

void StreamLoader::PushEnd(StreamEnd end, const std::string& reason) {
  {
    base::AutoLock hold(queue_lock_);
    reader_finished_ = true;
  }
  Event event{EventType::kEnd};
  event.end = end;
  event.reason = reason;
  Push(std::move(event));
}

void StreamLoader::Push(Event event) {
  base::AutoLock hold(queue_lock_);
  if (stop_)
    return;
  queued_bytes_ += static_cast<int64_t>(event.bytes.size());
  events_.push_back(std::move(event));
  SchedulePumpLocked();
}

void StreamLoader::SchedulePumpLocked() {
  if (pump_scheduled_)
    return;
  pump_scheduled_ = true;
  base::scoped_refptr<StreamLoader> self(this);
  params_.plugin_runner->PostTask(
      FROM_HERE_WITH_LABEL("host::StreamLoader::Pump"),
      [self] { self->Pump(); });
}

NPError StreamLoader::RequestRead(NPByteRange* ranges) {
  if (!opened_ || ended_)
    return NPERR_GENERIC_ERROR;
  base::AutoLock hold(queue_lock_);
  if (stop_ || reader_finished_)
    return NPERR_GENERIC_ERROR;
  if (!seekable_)
    return NPERR_STREAM_NOT_SEEKABLE;
  // Validate the whole list before queuing any of it; a list is short, but a
  // broken one must not make us walk forever.
  std::vector<std::pair<int64_t, int64_t>> accepted;
  size_t walked = 0;
  for (NPByteRange* r = ranges; r; r = r->next) {
    if (++walked > kMaxPendingRanges)
      return NPERR_INVALID_PARAM;
    int64_t offset = r->offset;
    int64_t length = r->length;
    if (offset < 0) {
      if (length_ == 0)
        return NPERR_INVALID_PARAM;
      offset += length_;
    }
    if (offset < 0 || length <= 0)
      return NPERR_INVALID_PARAM;
    if (length_ > 0) {
      if (offset >= length_)
        return NPERR_INVALID_PARAM;
      length = std::min(length, length_ - offset);
    } else {
      if (offset >= kMaxResourceLength)
        return NPERR_INVALID_PARAM;
      length = std::min(length, kMaxResourceLength - offset);
    }
    accepted.emplace_back(offset, length);
  }
  if (accepted.empty())
    return NPERR_INVALID_PARAM;
  if (pending_ranges_.size() + accepted.size() > kMaxPendingRanges)
    return NPERR_GENERIC_ERROR;
  for (const auto& range : accepted)
    pending_ranges_.push_back(range);
  wake_pending_ = true;
  reader_wakeup_.Broadcast();
  // Subclasses with their own waits need a poke too; done below, unlocked.
  {
    base::AutoUnlock unlock(queue_lock_);
    WakeReader();
  }
  return NPERR_NO_ERROR;
}

void StreamLoader::Abort(bool tell_plugin) {
  {
    base::AutoLock hold(queue_lock_);
    stop_ = true;
  }
  WakeReader();
  if (ended_)
    return;
  Finish(StreamEnd::kAborted, tell_plugin && opened_, NPRES_USER_BREAK);
}

void StreamLoader::Finish(StreamEnd end,
                          bool destroy_stream,
                          NPReason np_reason,
                          const std::string& reason) {
  if (ended_)
    return;
  ended_ = true;
  // Queued events stay until the loader goes: the pump may be inside a
  // plug-in call that was handed a pointer into one of them.
  {
    base::AutoLock hold(queue_lock_);
    stop_ = true;
  }
  WakeReader();
  if (destroy_stream && params_.plugin->destroystream)
    params_.plugin->destroystream(params_.instance, &stream_, np_reason);
  params_.delegate->OnLoaderEnded(this, end, reason);
}

bool StreamLoader::DeliverOpen(const OpenInfo& info) {
  stream_url_ = info.url.empty() ? params_.url : info.url;
  stream_headers_ = info.headers;
  stream_mime_ = info.mime_type.empty() ? params_.mime_type : info.mime_type;
  stream_.url = stream_url_.c_str();
  stream_.end = static_cast<uint32_t>(info.length);
  stream_.lastmodified = 0;
  stream_.notifyData = nullptr;
  stream_.headers = stream_headers_.empty() ? nullptr : stream_headers_.c_str();
  uint16_t stype = NP_NORMAL;
  NPError result = NPERR_GENERIC_ERROR;
  if (params_.plugin->newstream) {
    result = params_.plugin->newstream(params_.instance,
                                       const_cast<char*>(stream_mime_.c_str()),
                                       &stream_, info.seekable, &stype);
  }
  if (result != NPERR_NO_ERROR) {
    // A refused stream is gone without NPP_DestroyStream.
    Finish(StreamEnd::kRefusedByPlugin, false, NPRES_DONE,
           "NPP_NewStream returned " + std::to_string(result));
    return false;
  }
  opened_ = true;
  announced_seekable_ = info.seekable;
  params_.delegate->OnLoaderOpened(this);
  return true;
}

void StreamLoader::Pump() {
  int64_t budget = kPumpBudget;
  while (!ended_) {
    Event* event;
    {
      base::AutoLock hold(queue_lock_);
      if (events_.empty()) {
        pump_scheduled_ = false;
        return;
      }
      if (budget <= 0)
        break;
      // Only the pump removes events, and the reader only appends, so the
      // front element stays put while the lock is released. Every plug-in or
      // delegate call may end the stream (ended_), after which the event is
      // not touched again.
      event = &events_.front();
    }
    bool pop = true;
    switch (event->type) {
      case EventType::kRedirect: {
        std::string url = event->url;
        int32_t status = event->status;
        params_.delegate->OnLoaderRedirect(this, url, status);
        if (!ended_ && params_.plugin->urlredirectnotify) {
          params_.plugin->urlredirectnotify(params_.instance, url.c_str(),
                                            status, nullptr);
        }
        break;
      }
      case EventType::kOpen: {
        OpenInfo info = event->open;
        if (!DeliverOpen(info))
          return;
        break;
      }
      case EventType::kData: {
        int32_t ready =
            params_.plugin->writeready
                ? params_.plugin->writeready(params_.instance, &stream_)
                : 0;
        if (ended_)
          return;
        size_t remaining = event->bytes.size() - event->consumed;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(
            {static_cast<int64_t>(remaining), static_cast<int64_t>(kMaxWrite),
             static_cast<int64_t>(std::max(ready, 0))}));
        int32_t written = 0;
        if (n > 0 && params_.plugin->write) {
          written = params_.plugin->write(
              params_.instance, &stream_,
              static_cast<int32_t>(event->offset +
                                   static_cast<int64_t>(event->consumed)),
              n, event->bytes.data() + event->consumed);
        }
        if (ended_)
          return;
        if (written < 0) {
          // The plug-in gave the stream up.
          Finish(StreamEnd::kNetworkError, true, NPRES_NETWORK_ERR,
                 "NPP_Write returned " + std::to_string(written));
          return;
        }
        if (written == 0) {
          base::scoped_refptr<StreamLoader> self(this);
          params_.plugin_runner->PostDelayedTask(
              FROM_HERE_WITH_LABEL("host::StreamLoader::Pump"),
              [self] { self->Pump(); }, kRetryDelay);
          return;  // pump_scheduled_ stays set
        }
        written = std::min(written, n);
        event->consumed += static_cast<size_t>(written);
        budget -= written;
        pop = event->consumed == event->bytes.size();
        params_.delegate->OnLoaderBytes(this, written);
        break;
      }
      case EventType::kEnd: {
        StreamEnd end = event->end;
        std::string reason = event->reason;
        if (!opened_) {
          if (end == StreamEnd::kDone && reason.empty())
            reason = "the source ended before a stream was opened";
          Finish(end == StreamEnd::kDone ? StreamEnd::kOpenFailed : end, false,
                 NPRES_DONE, reason);
        } else {
          Finish(end, true,
                 end == StreamEnd::kDone ? NPRES_DONE : NPRES_NETWORK_ERR,
                 reason);
        }
        Join();  // the end is the reader's last act
        return;
      }
    }
    if (ended_)
      return;
    if (pop) {
      {
        base::AutoLock hold(queue_lock_);
        queued_bytes_ -= static_cast<int64_t>(event->bytes.size());
        events_.pop_front();
      }
      WakeReader();
    }
  }
  if (ended_)
    return;
  base::scoped_refptr<StreamLoader> self(this);
  params_.plugin_runner->PostTask(
      FROM_HERE_WITH_LABEL("host::StreamLoader::Pump"),
      [self] { self->Pump(); });
}

}  // namespace host
