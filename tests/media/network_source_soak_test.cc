// A whole resource through the network source: a 40 MiB seekable stream,
// served by a browser that loses some range requests and delivers chunks out
// of order, read by two threads that seek forward and back at random until
// each has read every byte.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/byte_range_set.h"
#include "npapi/media/network_source.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/support/network_source_test_util.h"
#include "tests/support/scripted_browser.h"

namespace media_plugin {
namespace {

constexpr int64_t kResourceSize = 40 * kMiB;
constexpr int kDropPercent = 20;
constexpr uint32_t kBrowserSeed = 20240611;
// Far beyond what a run needs; only a hang reaches it.
constexpr base::TimeDelta kWatchdog = base::TimeDelta::FromSeconds(240);

// Stays with its reader when reads are cancelled (the watchdog's way out).
class SoakRequest : public TestRequest {
 public:
  using TestRequest::TestRequest;
  bool ReleaseOnCancel() override { return false; }
};

struct ReaderStats {
  int64_t bytes = 0;
  int64_t reads = 0;
  int64_t seeks = 0;
  int64_t wrong_reads = 0;
  int32_t failed_result = 0;  // first non-zero read result
};

class Reader {
 public:
  Reader(NetworkSource* source,
         const std::vector<uint8_t>* resource,
         bool synchronous,
         uint32_t seed)
      : source_(source),
        resource_(resource),
        synchronous_(synchronous),
        random_(seed) {}

  void Run(const std::atomic<bool>* stop) {
    while (covered_.TotalLength() < kResourceSize && !stop->load()) {
      // Seek: a random position, then the first byte not read yet from
      // there on (from the start when everything after it was read).
      int64_t pos = Uniform(0, kResourceSize - 1);
      int64_t gap = 0;
      int32_t gap_length = 0;
      covered_.FindGap(pos, &gap, &gap_length);
      if (gap >= kResourceSize)
        covered_.FindGap(0, &gap, &gap_length);
      pos = gap;
      ++stats_.seeks;
      const int64_t end =
          std::min(kResourceSize, pos + Uniform(64 * kKiB, 4 * kMiB));
      while (pos < end && !stop->load()) {
        const int32_t length = LengthBetween(
            pos, std::min(end, pos + Uniform(4 * kKiB, 256 * kKiB)));
        if (!ReadOnce(pos, length))
          return;
        covered_.Insert(ByteRange(pos, length));
        pos += length;
      }
    }
  }

  const ReaderStats& stats() const { return stats_; }
  bool finished() const { return covered_.TotalLength() == kResourceSize; }

 private:
  int64_t Uniform(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random_);
  }

  bool ReadOnce(int64_t pos, int32_t length) {
    SoakRequest request(pos, length, synchronous_);
    int32_t result;
    if (synchronous_) {
      result = source_->SyncRead(&request);
    } else {
      result = source_->BeginRead(&request);
      if (result == NetworkSource::kReadOk) {
        // This is the only asynchronous reader: nothing queued means the
        // read was filled inside BeginRead.
        ReadRequest* done = nullptr;
        const int32_t waited = source_->WaitForCompletion(-1, &done);
        if (waited == NetworkSource::kWaitDone && done != &request)
          result = -1;
        else if (waited != NetworkSource::kWaitDone &&
                 waited != NetworkSource::kWaitNothingQueued)
          result = 100 + waited;
      }
    }
    if (result != NetworkSource::kReadOk || request.completions() != 1) {
      stats_.failed_result = result ? result : -2;
      source_->RemoveRequest(&request);
      return false;
    }
    if (!SameBytes(*resource_, pos, request.data()))
      ++stats_.wrong_reads;
    stats_.bytes += length;
    ++stats_.reads;
    return true;
  }

  NetworkSource* const source_;
  const std::vector<uint8_t>* const resource_;
  const bool synchronous_;
  std::mt19937 random_;
  ByteRangeSet covered_;
  ReaderStats stats_;
};

TEST(NetworkSourceSoakTest,
     TwoSeekingReadersGetEveryByteThroughLossAndReordering) {
  const std::vector<uint8_t> resource = MakeResource(kResourceSize);
  base::Thread media_thread("Media plugin thread");
  ASSERT_TRUE(media_thread.Start());
  auto source = std::make_unique<NetworkSource>(media_thread.task_runner());
  std::atomic<int64_t> callbacks{0};
  source->SetDataCallback([&callbacks] { ++callbacks; });
  source->SetPlaying(true);
  auto browser = std::make_unique<ScriptedBrowser>(&resource, source.get());
  browser->SetRandomFaults(kBrowserSeed, kDropPercent, /*shuffle_chunks=*/true);
  browser->ScriptNext(ScriptedBrowser::Action::kDrop);  // at least one loss
  browser->OpenStream(/*seekable=*/true, /*announce_length=*/true);
  browser->StreamSequential(0, kResourceSize, /*stop_on_range_request=*/true);

  const base::TimeTicks start = base::TimeTicks::Now();
  std::atomic<bool> stop{false};
  Reader readers[] = {{source.get(), &resource, /*synchronous=*/true, 7},
                      {source.get(), &resource, /*synchronous=*/false, 11}};
  base::WaitableEvent done[2] = {
      base::WaitableEvent(base::WaitableEvent::ResetPolicy::kManual),
      base::WaitableEvent(base::WaitableEvent::ResetPolicy::kManual)};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      readers[i].Run(&stop);
      done[i].Signal();
    });
  }
  const base::TimeTicks deadline = start + kWatchdog;
  bool finished = true;
  for (auto& event : done) {
    const base::TimeDelta left = deadline - base::TimeTicks::Now();
    finished = finished && event.TimedWait(std::max(left, base::TimeDelta()));
  }
  if (!finished) {
    // A read hangs: release the readers so that the failure is reported.
    stop = true;
    while (!done[0].IsSignaled() || !done[1].IsSignaled()) {
      source->CancelPendingReads();
      std::this_thread::yield();
    }
  }
  for (std::thread& t : threads)
    t.join();
  const base::TimeDelta elapsed = base::TimeTicks::Now() - start;
  EXPECT_TRUE(finished) << "a read did not finish within the watchdog";

  int64_t bytes = 0, reads = 0, seeks = 0;
  for (int i = 0; i < 2; ++i) {
    const ReaderStats& s = readers[i].stats();
    EXPECT_TRUE(readers[i].finished()) << "reader " << i;
    EXPECT_EQ(0, s.failed_result) << "reader " << i;
    EXPECT_EQ(0, s.wrong_reads) << "reader " << i;
    bytes += s.bytes;
    reads += s.reads;
    seeks += s.seeks;
  }
  EXPECT_EQ(kResourceSize, source->GetDownloadedBytes());
  const size_t requests = browser->Requests().size();
  const int dropped = browser->dropped();
  printf(
      "soak: %lld bytes read in %lld reads, %lld seeks; %zu range requests, "
      "%d dropped; %.1f s\n",
      static_cast<long long>(bytes), static_cast<long long>(reads),
      static_cast<long long>(seeks), requests, dropped, elapsed.InSecondsF());
  EXPECT_GT(dropped, 0);

  // Clean shutdown: the browser thread, then the source and its thread.
  browser.reset();
  source->SetDataCallback(nullptr);
  source.reset();
  media_thread.Stop();
  EXPECT_GT(callbacks.load(), 0);
}

}  // namespace
}  // namespace media_plugin
