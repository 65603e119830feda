/*
 * Plays the browser's side for a network source, writing pieces of an in-memory resource from its
 * own thread. Data goes out either as a sequential stream, one chunk per task, or in answer to
 * range requests, which the script, the default action or random faults can delay, drop or hold.
 * Both paths queue tasks through PostLocked and end in WriteChunk. State shared between the
 * threads is guarded by browser_lock_, which nests inside the source's lock and so is never held
 * while calling the source.
 */
#include "tests/support/scripted_browser.h"

#include <algorithm>
#include <utility>

#include "npapi/media/network_source.h"

namespace media_plugin {

ScriptedBrowser::ScriptedBrowser(const std::vector<uint8_t>* resource,
                                 NetworkSource* source)
    : resource_(resource),
      source_(source),
      thread_("ScriptedBrowser thread"),
      changed_(&browser_lock_) {
  thread_.Start();
  source_->SetController(this);
}

ScriptedBrowser::~ScriptedBrowser() {
  source_->SetController(nullptr);
  // A RequestRange already under way runs with the source's lock held; any
  // locked call of the source waits for it to return.
  source_->WriteReady();
  thread_.Stop();
}

void ScriptedBrowser::OpenStream(bool seekable, bool announce_length) {
  source_->OnStreamOpened(
      announce_length ? static_cast<int64_t>(resource_->size()) : 0, seekable);
}

void ScriptedBrowser::StreamSequential(int64_t from,
                                       int64_t to,
                                       bool stop_on_range_request) {
  base::AutoLock held(browser_lock_);
  // A new generation makes a step still queued from an earlier stream return without writing, so
  // two chains never advance the same position.
  const uint64_t generation = ++sequential_generation_;
  sequential_running_ = true;
  stop_sequential_on_request_ = stop_on_range_request;
  sequential_pos_ = from;
  sequential_end_ = std::min<int64_t>(to, resource_->size());
  PostLocked([this, generation] { SequentialStep(generation); },
             base::TimeDelta());
}

void ScriptedBrowser::StopSequential() {
  base::AutoLock held(browser_lock_);
  // A step that has already passed its generation check still writes its one chunk after this
  // returns.
  ++sequential_generation_;
  sequential_running_ = false;
}

void ScriptedBrowser::ScriptNext(Action action, base::TimeDelta delay) {
  base::AutoLock held(browser_lock_);
  script_.emplace_back(action, delay);
}

void ScriptedBrowser::SetDefaultAction(Action action) {
  base::AutoLock held(browser_lock_);
  default_action_ = action;
}

void ScriptedBrowser::SetRandomFaults(uint32_t seed,
                                      int drop_percent,
                                      bool shuffle_chunks) {
  base::AutoLock held(browser_lock_);
  random_.seed(seed);
  drop_percent_ = drop_percent;
  shuffle_chunks_ = shuffle_chunks;
}

void ScriptedBrowser::ReleaseHeld() {
  base::AutoLock held(browser_lock_);
  // Ranges go out newest first: requests held as A, B, C are delivered as C, B, A.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    DeliverLocked(*it, base::TimeDelta(), false);
  held_.clear();
}

std::vector<ScriptedBrowser::Request> ScriptedBrowser::Requests() {
  base::AutoLock held(browser_lock_);
  return requests_;
}

std::vector<ScriptedBrowser::Request> ScriptedBrowser::Writes() {
  base::AutoLock held(browser_lock_);
  return writes_;
}

int ScriptedBrowser::WaitForRequest(
    const std::function<bool(const Request&)>& match,
    base::TimeDelta timeout,
    size_t from_index) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  base::AutoLock held(browser_lock_);
  size_t next = from_index;
  for (;;) {
    // The index survives each wakeup, so a request is tested only once. The predicate runs under
    // browser_lock_ and must not call methods here that take it.
    for (; next < requests_.size(); ++next) {
      if (match(requests_[next]))
        return static_cast<int>(next);
    }
    const base::TimeTicks now = base::TimeTicks::Now();
    if (now >= deadline)
      return -1;
    changed_.TimedWait(deadline - now);
  }
}

bool ScriptedBrowser::WaitUntilIdle(base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  base::AutoLock held(browser_lock_);
  // The count covers queued and running tasks. A sequential step posts its successor before its
  // own TaskDone, so the count cannot touch zero between two chunks. Held and dropped requests are
  // not counted.
  while (busy_tasks_ > 0) {
    const base::TimeTicks now = base::TimeTicks::Now();
    if (now >= deadline)
      return false;
    changed_.TimedWait(deadline - now);
  }
  return true;
}

int ScriptedBrowser::dropped() {
  base::AutoLock held(browser_lock_);
  return dropped_;
}

// Runs with the source's lock held, so it only records the request and queues work; writing from
// here would re-enter the source. It reports success even for a dropped or held request, leaving
// the source to wait.
bool ScriptedBrowser::RequestRange(int64_t offset, int32_t length) {
  base::AutoLock held(browser_lock_);
  const ByteRange range(offset, length);
  requests_.push_back({range, base::TimeTicks::Now()});
  changed_.Broadcast();
  if (stop_sequential_on_request_ && sequential_running_) {
    ++sequential_generation_;
    sequential_running_ = false;
  }

  Action action = default_action_;
  base::TimeDelta delay;
  bool shuffle = false;
  // A scripted entry is used up by one request and takes precedence over the random faults, which
  // are then not drawn at all.
  if (!script_.empty()) {
    action = script_.front().first;
    delay = script_.front().second;
    script_.pop_front();
  } else if (drop_percent_ > 0 || shuffle_chunks_) {
    // The draw is 0 to 99, so a drop_percent_ of 25 drops on 0 to 24. Any other draw keeps the
    // default action.
    if (std::uniform_int_distribution<int>(0, 99)(random_) < drop_percent_)
      action = Action::kDrop;
    shuffle = shuffle_chunks_;
  }

  switch (action) {
    case Action::kServe:
    case Action::kDelay:
      DeliverLocked(range, delay, shuffle);
      break;
    case Action::kDrop:
      ++dropped_;
      break;
    case Action::kHold:
      held_.push_back(range);
      break;
  }
  return true;
}

void ScriptedBrowser::DeliverLocked(const ByteRange& range,
                                    base::TimeDelta delay,
                                    bool shuffle) {
  const int64_t size = static_cast<int64_t>(resource_->size());
  const int64_t end = std::min(range.End(), size);
  std::vector<ByteRange> chunks;
  // The range is clipped to the resource: with 1000 bytes, a request for 900 to 1100 yields chunks
  // up to 1000 only. One wholly past the end yields no write.
  for (int64_t pos = std::max<int64_t>(range.offset, 0); pos < end;
       pos += kChunkSize) {
    chunks.emplace_back(pos,
                        LengthBetween(pos, std::min(end, pos + kChunkSize)));
  }
  if (shuffle)
    std::shuffle(chunks.begin(), chunks.end(), random_);
  for (const ByteRange& chunk : chunks) {
    PostLocked([this, chunk] { WriteChunk(chunk.offset, chunk.length); },
               delay);
  }
}

void ScriptedBrowser::PostLocked(base::OnceClosure task,
                                 base::TimeDelta delay) {
  // The caller holds browser_lock_. A task the runner refuses never reaches TaskDone, so its count
  // is taken back below.
  ++busy_tasks_;
  auto run = [this, task = std::move(task)] {
    task();
    TaskDone();
  };
  if (!thread_.task_runner()->PostDelayedTask(
          FROM_HERE_WITH_LABEL("media_plugin::ScriptedBrowser::Deliver"),
          std::move(run), delay)) {
    --busy_tasks_;
  }
}

void ScriptedBrowser::WriteChunk(int64_t offset, int32_t length) {
  {
    base::AutoLock held(browser_lock_);
    // Logged before the source is called, so Writes() can list a chunk the source has not taken
    // yet.
    writes_.push_back({ByteRange(offset, length), base::TimeTicks::Now()});
  }
  // No browser lock here: Write takes the source's lock, which comes first.
  source_->Write(static_cast<int32_t>(offset), length,
                 resource_->data() + offset);
}

void ScriptedBrowser::SequentialStep(uint64_t generation) {
  int64_t pos;
  int32_t length;
  {
    base::AutoLock held(browser_lock_);
    if (generation != sequential_generation_ || !sequential_running_)
      return;
    if (sequential_pos_ >= sequential_end_) {
      sequential_running_ = false;
      return;
    }
    pos = sequential_pos_;
    length = LengthBetween(pos, std::min(sequential_end_, pos + kChunkSize));
    sequential_pos_ += length;
  }
  WriteChunk(pos, length);
  base::AutoLock held(browser_lock_);
  // The lock was free during the write, so the stream may have been stopped or replaced meanwhile.
  // Posting one step at a time lets range deliveries run between chunks.
  if (generation == sequential_generation_ && sequential_running_)
    PostLocked([this, generation] { SequentialStep(generation); },
               base::TimeDelta());
}

void ScriptedBrowser::TaskDone() {
  base::AutoLock held(browser_lock_);
  --busy_tasks_;
  changed_.Broadcast();
}

}  // namespace media_plugin
