#include "npapi/media/network_source.h"

#include <algorithm>
#include <utility>

#include "npapi/media/byte_cache.h"
#include "npapi/media/failure_listener.h"
#include "npapi/media/read_request.h"
#include "npapi/media/stream_controller.h"

namespace media_plugin {

namespace {

constexpr char kThreadName[] = "NetworkSource thread";

// Counts a reader blocked on data_ready, so that destruction can wait for it
// to leave. Constructed and destroyed with the source's lock held.
class BlockedReaderScope {
 public:
  BlockedReaderScope(int* count,
                     const bool* destroying,
                     base::ConditionVariable* gone)
      : count_(count), destroying_(destroying), gone_(gone) {
    ++*count_;
  }
  ~BlockedReaderScope() {
    if (--*count_ == 0 && *destroying_)
      gone_->Broadcast();
  }
  BlockedReaderScope(const BlockedReaderScope&) = delete;
  BlockedReaderScope& operator=(const BlockedReaderScope&) = delete;

 private:
  int* const count_;
  const bool* const destroying_;
  base::ConditionVariable* const gone_;
};

}  // namespace

NetworkSource::NetworkSource(
    base::scoped_refptr<base::TaskRunner> client_runner)
    : data_ready_(&source_lock_),
      thread_(kThreadName),
      client_runner_(std::move(client_runner)),
      readers_gone_(&source_lock_) {
  thread_.Start();
  thread_.task_runner()->PostDelayedTask(
      FROM_HERE_WITH_LABEL("media_plugin::NetworkSource::NetworkSource"),
      [this] { RepeatPendingRequests(); }, kRetryPeriod);
}

NetworkSource::~NetworkSource() {
  {
    base::AutoLock held(source_lock_);
    // A reader blocked in SyncRead or WaitForCompletion still runs inside
    // this object: wake it with reads refused and let it leave first.
    destroying_ = true;
    cancelled_ = true;
    data_ready_.Broadcast();
    while (blocked_readers_ > 0)
      readers_gone_.Wait();
  }
  // A running RepeatPendingRequests finishes; the scheduled one is dropped.
  thread_.Stop();
  base::AutoLock held(source_lock_);
  data_callback_ = nullptr;
  client_runner_ = nullptr;
  cache_.reset();
  outstanding_.clear();
  requested_.Clear();
  pending_.clear();
}

int32_t NetworkSource::BeginRead(ReadRequest* request) {
  base::AutoLock held(source_lock_);
  bool queued = false;
  return BeginReadLocked(request, &queued);
}

int32_t NetworkSource::BeginReadLocked(ReadRequest* request, bool* queued) {
  *queued = false;
  // A cancel (a flush) refuses the asynchronous reads that follow it; a
  // synchronous read that starts during a flush is served, as the system's
  // splitters expect of an asynchronous reader: they read on through a
  // seek's flush and take a refusal for a broken stream. Only the sync reads
  // already waiting when the cancel came are interrupted (their own flag).
  if (cancelled_ && (!request->synchronous() || destroying_))
    return kReadCancelled;
  const ByteRange range = request->range();
  read_position_ = range.offset;
  PrefetchLocked();

  // An empty read (a read clipped at the end of the resource) has nothing to
  // wait for; no write would ever complete it.
  const bool filled = request->IsComplete() ||
                      (cache_ && cache_->Read(request) == ByteCache::kFilled);
  if (filled) {
    request->OnReadComplete();
    PostDataCallbackLocked(
        FROM_HERE_WITH_LABEL("media_plugin::NetworkSource::BeginRead"));
    return kReadOk;
  }
  if (ended_.load(std::memory_order_relaxed))
    return kReadEnded;

  pending_.push_back(request);
  *queued = true;
  // A reader that starts waiting is news too: playback may be starving.
  PostDataCallbackLocked(
      FROM_HERE_WITH_LABEL("media_plugin::NetworkSource::BeginRead"));
  ConsiderSwitchLocked(range.offset);
  last_queued_read_ = range.offset;
  if (!sequential_ && !requested_.ContainsRange(range))
    EnsureRequestedLocked(range);
  return kReadOk;
}

int32_t NetworkSource::SyncRead(ReadRequest* request) {
  base::AutoLock held(source_lock_);
  bool queued = false;
  const int32_t result = BeginReadLocked(request, &queued);
  if (result != kReadOk || !queued)
    return result;
  {
    BlockedReaderScope blocked(&blocked_readers_, &destroying_, &readers_gone_);
    while (!request->IsComplete() && !request->aborted() &&
           !request->cancelled() && !destroying_) {
      data_ready_.Wait();
    }
  }
  ErasePendingLocked(request);
  if (request->IsComplete())
    return kReadOk;
  return request->cancelled() ? kReadCancelled : kReadAborted;
}

int32_t NetworkSource::WaitForCompletion(int32_t timeout_ms,
                                         ReadRequest** request) {
  *request = nullptr;
  base::AutoLock held(source_lock_);
  const bool any_async =
      std::any_of(pending_.begin(), pending_.end(),
                  [](const ReadRequest* r) { return !r->synchronous(); });
  if (!any_async)
    return kWaitNothingQueued;
  if (cancelled_)
    return kWaitCancelled;

  const bool bounded = timeout_ms >= 0;
  const base::TimeDelta timeout = base::TimeDelta::FromMilliseconds(timeout_ms);
  const base::TimeTicks start =
      bounded ? base::TimeTicks::Now() : base::TimeTicks();
  BlockedReaderScope blocked(&blocked_readers_, &destroying_, &readers_gone_);
  for (;;) {
    bool met_async = false;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      ReadRequest* r = *it;
      if (r->synchronous())
        continue;
      met_async = true;
      if (r->aborted() || r->IsComplete()) {
        *request = r;
        pending_.erase(it);
        return kWaitDone;
      }
    }
    if (!met_async || cancelled_)
      return kWaitCancelled;
    if (!bounded) {
      data_ready_.Wait();
      continue;
    }
    const base::TimeDelta elapsed = base::TimeTicks::Now() - start;
    if (elapsed >= timeout)
      return kWaitTimeout;
    data_ready_.TimedWait(timeout - elapsed);
  }
}

void NetworkSource::CancelPendingReads() {
  base::AutoLock held(source_lock_);
  cancelled_ = true;
  for (auto it = pending_.begin(); it != pending_.end();) {
    ReadRequest* r = *it;
    r->SetCancelled();
    if (r->synchronous()) {
      ++it;
      continue;
    }
    it = pending_.erase(it);
    if (r->ReleaseOnCancel())
      delete r;
  }
  data_ready_.Broadcast();
}

void NetworkSource::ClearCancelled() {
  base::AutoLock held(source_lock_);
  // Destruction keeps reads refused for good.
  if (!destroying_)
    cancelled_ = false;
}

void NetworkSource::Flush() {
  CancelPendingReads();
  ClearCancelled();
}

void NetworkSource::RemoveRequest(ReadRequest* request) {
  base::AutoLock held(source_lock_);
  ErasePendingLocked(request);
}

int32_t NetworkSource::Write(int32_t offset, int32_t length, const void* data) {
  base::AutoLock held(source_lock_);
  const ByteRange r(offset, length);
  // Offsets and lengths come from the browser: anything that is not a range
  // of a resource below 2^31 bytes, or has no bytes behind it, is refused
  // before it reaches the cache or the range bookkeeping.
  if (!r.IsValidResourceRange() || (length > 0 && !data) || !cache_)
    return -1;

  cache_->Write(r, static_cast<const uint8_t*>(data));
  OnDataWrittenLocked(r.End());

  bool completed = false;
  for (ReadRequest* request : pending_) {
    if (request->IsComplete() || !request->range().Overlaps(r))
      continue;
    if (cache_->Read(request) == ByteCache::kFilled) {
      request->OnReadComplete();
      completed = true;
    }
  }
  if (completed)
    data_ready_.Broadcast();
  PostDataCallbackLocked(
      FROM_HERE_WITH_LABEL("media_plugin::NetworkSource::Write"));
  return length;
}

int32_t NetworkSource::WriteReady() {
  base::AutoLock held(source_lock_);
  return kWriteReadySize;
}

void NetworkSource::OnStreamOpened(int64_t total_length, bool seekable) {
  base::AutoLock held(source_lock_);
  if (!cache_)
    cache_ = std::make_unique<ByteCache>();
  // The browser's length sizes every range the source asks for; one that no
  // resource of ours can have is no length at all.
  if (total_length < 0 || total_length > kMaxResourceEnd)
    total_length = 0;
  total_length_ = total_length;
  seekable_ = seekable;
  cache_->SetTotalLength(total_length);
  sequential_ = true;
}

void NetworkSource::OnStreamClosed() {
  base::AutoLock held(source_lock_);
  for (ReadRequest* request : pending_) {
    // Without an announced length the resource ends where its data ends: a
    // read that runs past that gets the bytes up to there, the short read
    // at the end of a stream, rather than nothing.
    if (total_length_ == 0 && cache_ && !request->IsComplete())
      FillPresentHeadLocked(request);
    request->Abort();
  }
  ended_.store(true, std::memory_order_release);
  data_ready_.Broadcast();
  FailureListener* listener = failure_listener_.load(std::memory_order_acquire);
  if (listener && total_length_ != 0 && cache_ &&
      cache_->PresentBytes() != total_length_) {
    listener->NetworkSourceFailed();
  }
}

bool NetworkSource::HasCache() {
  base::AutoLock held(source_lock_);
  return cache_ != nullptr;
}

void NetworkSource::SetController(StreamController* controller) {
  controller_.store(controller, std::memory_order_release);
}

void NetworkSource::SetFailureListener(FailureListener* listener) {
  failure_listener_.store(listener, std::memory_order_release);
}

void NetworkSource::SetPlaying(bool playing) {
  base::AutoLock held(source_lock_);
  playing_ = playing;
}

void NetworkSource::SetDataCallback(std::function<void()> callback) {
  base::AutoLock held(source_lock_);
  data_callback_ = std::move(callback);
}

int64_t NetworkSource::GetDownloadedBytes() {
  base::AutoLock held(source_lock_);
  return cache_ ? cache_->PresentBytes() : 0;
}

int64_t NetworkSource::GetTotalLength() {
  base::AutoLock held(source_lock_);
  return total_length_;
}

int64_t NetworkSource::GetReadPosition() {
  base::AutoLock held(source_lock_);
  return read_position_;
}

int64_t NetworkSource::GetDataEnd() {
  base::AutoLock held(source_lock_);
  return cache_ ? cache_->DataEnd() : 0;
}

bool NetworkSource::HasDataAhead(int32_t n) {
  base::AutoLock held(source_lock_);
  if (!cache_)
    return false;
  const int64_t p = FirstMissingFromLocked(read_position_);
  return p < 0 || p - read_position_ >= n;
}

bool NetworkSource::IsReaderWaiting() {
  base::AutoLock held(source_lock_);
  return std::any_of(
      pending_.begin(), pending_.end(), [](const ReadRequest* r) {
        return !r->IsComplete() && !r->aborted() && !r->cancelled();
      });
}

void NetworkSource::GetBufferedRanges(std::vector<ByteRange>* ranges,
                                      int64_t* total) {
  base::AutoLock held(source_lock_);
  *total = total_length_;
  if (ended_.load(std::memory_order_relaxed) && total_length_ == 0 && cache_)
    *total = cache_->PresentBytes();
  if (!cache_)
    return;
  ByteRangeSet present;
  cache_->CollectPresent(&present);
  present.ToVector(ranges);
}

int NetworkSource::BlockedReaders() {
  base::AutoLock held(source_lock_);
  return blocked_readers_;
}

void NetworkSource::ErasePendingLocked(ReadRequest* request) {
  auto it = std::find(pending_.begin(), pending_.end(), request);
  if (it != pending_.end())
    pending_.erase(it);
}

void NetworkSource::PostDataCallbackLocked(const base::Location& from_here) {
  if (data_callback_ && client_runner_)
    client_runner_->PostTask(from_here, data_callback_);
}

int64_t NetworkSource::FirstMissingFromLocked(int64_t position) const {
  // The cache takes 32-bit positions; nothing at or past 2^31 is ever present.
  if (position < 0)
    position = 0;
  if (position > kMaxResourceEnd)
    return position;
  return cache_->FirstMissing(static_cast<int32_t>(position));
}

void NetworkSource::FillPresentHeadLocked(ReadRequest* request) {
  const ByteRange& range = request->range();
  if (!range.IsValidResourceRange() || range.length == 0)
    return;
  const int64_t gap = FirstMissingFromLocked(range.offset);
  if (gap <= range.offset)
    return;  // nothing present at the offset (or -1: nothing at 0 at all)
  const int32_t n = LengthBetween(range.offset, std::min(gap, range.End()));
  ReadRequest head(range.offset, n, request->buffer(), request->synchronous());
  if (cache_->Read(&head) != ByteCache::kFilled)
    return;
  request->ResetTransferred();
  request->AddTransferred(n);
}

void NetworkSource::OnDataWrittenLocked(int64_t end) {
  write_end_ = end;
  if (!sequential_)
    PrefetchLocked();
  else
    ConsiderSwitchLocked(-1);

  auto record = FindOutstandingLocked(end - 1);
  if (record == outstanding_.end())
    return;
  if (cache_->IsFullyPresent(record->range)) {
    requested_.Remove(record->range);
    outstanding_.erase(record);
  } else {
    record->sent_time = base::TimeTicks::Now();  // making progress
  }
}

void NetworkSource::PrefetchLocked() {
  if (sequential_ || !cache_)
    return;
  int64_t missing_in_flight = 0;
  for (const OutstandingRequest& record : outstanding_)
    missing_in_flight +=
        record.range.length - cache_->PresentBytesIn(record.range);
  if (missing_in_flight > kInFlightLimit)
    return;

  int64_t pos = read_position_;
  while (pos < total_length_) {
    pos = FirstMissingFromLocked(pos);
    if (pos < 0)
      return;  // everything up to the end is present
    auto record = FindOutstandingLocked(pos);
    if (record == outstanding_.end())
      break;
    pos = record->range.End();  // already on its way
  }
  if (pos - read_position_ <= kPrefetchHorizon)
    EnsureRequestedLocked(ByteRange(pos, kRequestSize));
}

void NetworkSource::EnsureRequestedLocked(const ByteRange& range) {
  const ByteRange want =
      range.WithMinLength(kRequestSize)
          .Intersect(ByteRange(0, static_cast<int32_t>(total_length_)));
  std::vector<ByteRange> missing;
  requested_.Split(want, nullptr, &missing);
  for (const ByteRange& piece : missing) {
    if (piece.length != 0)
      IssueRequestLocked(piece);
  }
}

void NetworkSource::IssueRequestLocked(const ByteRange& piece) {
  outstanding_.push_back({piece, base::TimeTicks::Now()});
  SendRequestLocked(piece);
  requested_.Insert(piece);
}

void NetworkSource::SendRequestLocked(const ByteRange& range) {
  constexpr int64_t kMask = kRequestAlignment - 1;
  const int64_t start = range.offset & ~kMask;
  int64_t end = (range.End() + kMask) & ~kMask;
  end = std::min(end, total_length_);
  StreamController* controller = controller_.load(std::memory_order_acquire);
  if (end - start > 0 && controller)
    controller->RequestRange(start, LengthBetween(start, end));
}

void NetworkSource::ConsiderSwitchLocked(int64_t pos) {
  if (!sequential_ || !seekable_)
    return;
  if (write_end_ - last_queued_read_ > kPrefetchHorizon) {
    // The download runs far ahead of a paused player: stop streaming and
    // fetch on demand instead.
    if (!playing_)
      SwitchToRangeRequestsLocked();
    return;
  }
  if (pos < 0)
    return;
  if (pos - last_queued_read_ < kRequestSize)
    return;  // no jump forward
  if (pos - write_end_ < kRequestSize)
    return;  // the download will soon reach pos
  int64_t farthest = 0;
  for (const ReadRequest* request : pending_) {
    if (!request->IsComplete() && request->range().offset != pos)
      farthest = std::max(farthest, request->range().End());
  }
  if (pos - farthest < kRequestSize)
    return;
  SwitchToRangeRequestsLocked();
}

void NetworkSource::SwitchToRangeRequestsLocked() {
  sequential_ = false;
  for (const ReadRequest* request : pending_) {
    if (!request->IsComplete())
      EnsureRequestedLocked(request->range());
  }
  // Carry on from where the stream had got to. With a known length the
  // record ends at the resource's end: bytes past it never arrive, and a
  // record that can never be complete would stay outstanding for good and
  // hold the prefetch back.
  if (outstanding_.empty()) {
    ByteRange next(write_end_, kRequestSize);
    if (total_length_ != 0)
      next = next.Intersect(ByteRange(0, static_cast<int32_t>(total_length_)));
    if (next.length > 0)
      IssueRequestLocked(next);
  }
}

std::list<NetworkSource::OutstandingRequest>::iterator
NetworkSource::FindOutstandingLocked(int64_t position) {
  return std::find_if(outstanding_.begin(), outstanding_.end(),
                      [position](const OutstandingRequest& record) {
                        return record.range.Contains(position);
                      });
}

void NetworkSource::RepeatPendingRequests() {
  base::AutoLock held(source_lock_);
  if (ended_.load(std::memory_order_relaxed))
    return;
  const base::TimeTicks now = base::TimeTicks::Now();
  std::vector<ByteRange> missing;
  for (OutstandingRequest& record : outstanding_) {
    if ((now - record.sent_time).InMilliseconds() < kRetryAgeMs)
      continue;
    // Only the pieces still missing go out again; the record is kept.
    ByteRangeSet present;
    if (cache_)
      cache_->CollectPresent(&present);
    present.Split(record.range, nullptr, &missing);
    for (const ByteRange& piece : missing)
      SendRequestLocked(piece);
    record.sent_time = base::TimeTicks::Now();
  }
  thread_.task_runner()->PostDelayedTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::NetworkSource::RepeatPendingRequests"),
      [this] { RepeatPendingRequests(); }, kRetryPeriod);
}

}  // namespace media_plugin
