#include "npapi/media/network_source.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/failure_listener.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/support/network_source_test_util.h"
#include "tests/support/scripted_browser.h"

namespace media_plugin {
namespace {

using Action = ScriptedBrowser::Action;

constexpr base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(30);

class CountingListener : public FailureListener {
 public:
  void NetworkSourceFailed() override { ++failures; }
  std::atomic<int> failures{0};
};

// The distinct ranges asked for, in the order they were first asked.
std::vector<ByteRange> DistinctRanges(
    const std::vector<ScriptedBrowser::Request>& requests) {
  std::vector<ByteRange> out;
  for (const auto& r : requests) {
    if (std::find(out.begin(), out.end(), r.range) == out.end())
      out.push_back(r.range);
  }
  return out;
}

class NetworkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(media_thread_.Start());
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
  }

  // A browser over a resource of `size` bytes, its stream opened.
  void Open(int64_t size,
            bool seekable,
            bool announce_length,
            Action default_action = Action::kServe) {
    resource_ = MakeResource(size);
    browser_ = std::make_unique<ScriptedBrowser>(&resource_, source_.get());
    browser_->SetDefaultAction(default_action);
    browser_->OpenStream(seekable, announce_length);
  }

  // Writes [offset, offset + length) from the test thread, as the browser
  // would, in 64 KiB pieces.
  void WriteRange(int64_t offset, int64_t length) {
    const int64_t end = offset + length;
    for (int64_t pos = offset; pos < end; pos += ScriptedBrowser::kChunkSize) {
      const int32_t n = LengthBetween(
          pos, std::min<int64_t>(end, pos + ScriptedBrowser::kChunkSize));
      ASSERT_EQ(n, source_->Write(static_cast<int32_t>(pos), n,
                                  resource_.data() + pos));
    }
  }

  std::vector<ByteRange> Asked() {
    return DistinctRanges(browser_->Requests());
  }

  // Declared first so that requests outlive the source and the browser.
  std::vector<std::unique_ptr<TestRequest>> requests_;
  base::Thread media_thread_{"Media plugin thread"};
  std::vector<uint8_t> resource_;
  std::unique_ptr<NetworkSource> source_;
  std::unique_ptr<ScriptedBrowser> browser_;

  void TearDown() override {
    browser_.reset();
    source_.reset();
  }

  TestRequest* NewRequest(int64_t offset,
                          int32_t length,
                          bool synchronous,
                          std::vector<int>* log = nullptr,
                          int id = 0) {
    requests_.push_back(
        std::make_unique<TestRequest>(offset, length, synchronous, log, id));
    return requests_.back().get();
  }
};

TEST_F(NetworkSourceTest, ReadOfCachedDataIsFilledInsideBeginRead) {
  Open(256 * kKiB, /*seekable=*/true, /*announce_length=*/true);
  WriteRange(0, 128 * kKiB);
  base::WaitableEvent callback_ran;
  std::string label;
  source_->SetDataCallback([&] {
    label = base::CurrentTaskLocation().label();
    callback_ran.Signal();
  });

  TestRequest request(1000, 5000, /*synchronous=*/false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&request));
  EXPECT_EQ(1, request.completions());  // before BeginRead returned
  EXPECT_TRUE(request.IsComplete());
  EXPECT_TRUE(SameBytes(resource_, 1000, request.data()));
  EXPECT_EQ(1000, source_->GetReadPosition());
  ReadRequest* done = nullptr;
  EXPECT_EQ(NetworkSource::kWaitNothingQueued,
            source_->WaitForCompletion(0, &done));  // never queued
  ASSERT_TRUE(callback_ran.TimedWait(kGenerous));
  EXPECT_EQ("media_plugin::NetworkSource::BeginRead", label);
  source_->SetDataCallback(nullptr);
}

TEST_F(NetworkSourceTest, OneWriteCompletesQueuedReadsInQueueOrder) {
  Open(256 * kKiB, true, true, Action::kHold);
  base::WaitableEvent callback_ran;
  std::string label;
  std::vector<int> log;
  TestRequest* second = NewRequest(3000, 100, false, &log, 2);
  TestRequest* first = NewRequest(100, 100, false, &log, 1);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(second));
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(first));
  EXPECT_TRUE(log.empty());
  source_->SetDataCallback([&] {
    label = base::CurrentTaskLocation().label();
    callback_ran.Signal();
  });
  WriteRange(0, 64 * kKiB);
  EXPECT_EQ((std::vector<int>{2, 1}), log);
  ASSERT_TRUE(callback_ran.TimedWait(kGenerous));
  EXPECT_EQ("media_plugin::NetworkSource::Write", label);
  source_->SetDataCallback(nullptr);

  // Completed requests stay queued until collected, in queue order.
  ReadRequest* done = nullptr;
  ASSERT_EQ(NetworkSource::kWaitDone, source_->WaitForCompletion(-1, &done));
  EXPECT_EQ(second, done);
  EXPECT_TRUE(SameBytes(resource_, 3000, second->data()));
  ASSERT_EQ(NetworkSource::kWaitDone, source_->WaitForCompletion(0, &done));
  EXPECT_EQ(first, done);
  EXPECT_TRUE(SameBytes(resource_, 100, first->data()));
  EXPECT_EQ(NetworkSource::kWaitNothingQueued,
            source_->WaitForCompletion(0, &done));
}

TEST_F(NetworkSourceTest, WaitForCompletionAnswers) {
  Open(256 * kKiB, true, true, Action::kHold);
  ReadRequest* done = reinterpret_cast<ReadRequest*>(1);
  EXPECT_EQ(NetworkSource::kWaitNothingQueued,
            source_->WaitForCompletion(0, &done));
  EXPECT_EQ(nullptr, done);
  TestRequest* request = NewRequest(0, 10, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(request));
  EXPECT_EQ(NetworkSource::kWaitTimeout, source_->WaitForCompletion(0, &done));
  EXPECT_EQ(NetworkSource::kWaitTimeout, source_->WaitForCompletion(20, &done));
  EXPECT_EQ(nullptr, done);
  WriteRange(0, 10);
  EXPECT_EQ(NetworkSource::kWaitDone, source_->WaitForCompletion(0, &done));
  EXPECT_EQ(request, done);
}

// Several readers wait at once for a sequential download, each with its
// own kind of read; every one gets the right bytes.
TEST_F(NetworkSourceTest, ReadersOnSeveralThreadsWaitForSequentialData) {
  Open(3 * kMiB, /*seekable=*/false, true);
  struct Reader {
    int64_t offset;
    int32_t length;
    bool synchronous;
  };
  const Reader readers[] = {{2 * kMiB + 512 * kKiB, 300 * kKiB, true},
                            {1 * kMiB, 200 * kKiB, true},
                            {100 * kKiB, 64 * kKiB, true},
                            {2 * kMiB, 1 * kMiB, false}};
  std::vector<std::unique_ptr<TestRequest>> reads;
  for (const Reader& r : readers)
    reads.push_back(
        std::make_unique<TestRequest>(r.offset, r.length, r.synchronous));
  std::vector<int32_t> results(reads.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < reads.size(); ++i) {
    threads.emplace_back([&, i] {
      TestRequest* request = reads[i].get();
      if (request->synchronous()) {
        results[i] = source_->SyncRead(request);
        return;
      }
      results[i] = source_->BeginRead(request);
      ReadRequest* done = nullptr;
      if (results[i] == NetworkSource::kReadOk)
        results[i] = source_->WaitForCompletion(-1, &done);
      if (done != request)
        results[i] = -2;
    });
  }
  // Every reader is waiting before the first byte arrives.
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 4; }));
  browser_->StreamSequential(0, 3 * kMiB, false);
  for (std::thread& t : threads)
    t.join();
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(0, results[i]) << i;
    EXPECT_TRUE(SameBytes(resource_, readers[i].offset, reads[i]->data())) << i;
  }
  EXPECT_TRUE(browser_->Requests().empty());  // sequential: nothing asked
}

struct SwitchCase {
  const char* name;
  int64_t total;
  bool seekable;
  bool announce_length;
  std::vector<ByteRange> reads;
  std::vector<ByteRange> expected_requests;
};
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkSourceSwitchTest
    : public NetworkSourceTest,
      public ::testing::WithParamInterface<SwitchCase> {};

// The download is at 2 MiB and the last queued read at 0 when the reads of
// each case are made.
TEST_P(NetworkSourceSwitchTest, FarJumpSwitchesOnlySeekableStreams) {
  const SwitchCase& c = GetParam();
  Open(c.total, c.seekable, c.announce_length, Action::kHold);
  WriteRange(0, 2 * kMiB);
  for (const ByteRange& r : c.reads)
    ASSERT_EQ(NetworkSource::kReadOk,
              source_->BeginRead(NewRequest(r.offset, r.length, false)));
  EXPECT_EQ(c.expected_requests, Asked());
  for (const auto& request : requests_)
    EXPECT_EQ(0, request->completions());  // they wait
}

INSTANTIATE_TEST_SUITE_P(
    Reads,
    NetworkSourceSwitchTest,
    ::testing::Values(SwitchCase{"FarJump",
                                 40 * kMiB,
                                 true,
                                 true,
                                 {{10 * kMiB, 1 * kMiB}},
                                 {{10 * kMiB, 1 * kMiB}}},
                      SwitchCase{"NotSeekable",
                                 40 * kMiB,
                                 false,
                                 true,
                                 {{10 * kMiB, 1 * kMiB}},
                                 {}},
                      SwitchCase{"NoLengthAnnounced",
                                 40 * kMiB,
                                 true,
                                 false,
                                 {{10 * kMiB, 1 * kMiB}},
                                 {}},
                      SwitchCase{"NearWriteEnd",
                                 40 * kMiB,
                                 true,
                                 true,
                                 {{2 * kMiB + 512 * kKiB, 64 * kKiB}},
                                 {}},
                      SwitchCase{"NearAnotherQueuedRead",
                                 40 * kMiB,
                                 true,
                                 true,
                                 {{2 * kMiB + 512 * kKiB, 1 * kMiB},
                                  {4 * kMiB, 64 * kKiB}},
                                 {}},
                      // Widened to 16-byte boundaries...
                      SwitchCase{"Widened",
                                 40 * kMiB,
                                 true,
                                 true,
                                 {{10 * kMiB + 5, 100}},
                                 {{10 * kMiB, 1 * kMiB + 16}}},
                      // ...and clipped to the total length.
                      SwitchCase{"ClippedToLength",
                                 10 * kMiB + 1000,
                                 true,
                                 true,
                                 {{10 * kMiB + 5, 100}},
                                 {{10 * kMiB, 1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunAheadCase {
  const char* name;
  bool seekable;
  bool playing;
  bool switches;
};
void PrintTo(const RunAheadCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkSourceRunAheadTest
    : public NetworkSourceTest,
      public ::testing::WithParamInterface<RunAheadCase> {};

TEST_P(NetworkSourceRunAheadTest, DownloadFarAheadOfPausedPlayerSwitches) {
  const RunAheadCase& c = GetParam();
  Open(40 * kMiB, c.seekable, true, Action::kHold);
  source_->SetPlaying(c.playing);
  WriteRange(0, 17 * kMiB);
  // The first write that ends more than 16 MiB past the last queued read
  // (at 0) switches; the source goes on from the write end.
  const std::vector<ByteRange> expected =
      c.switches ? std::vector<ByteRange>{{16 * kMiB + 64 * kKiB, 1 * kMiB}}
                 : std::vector<ByteRange>{};
  EXPECT_EQ(expected, Asked());
}

INSTANTIATE_TEST_SUITE_P(
    Players,
    NetworkSourceRunAheadTest,
    ::testing::Values(RunAheadCase{"Paused", true, false, true},
                      RunAheadCase{"Playing", true, true, false},
                      RunAheadCase{"NotSeekable", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A paused player whose download runs far ahead switches to range mode with
// the download's end less than 1 MiB before the resource's end: the request
// that carries it on ends at the resource's end, so its arrival retires it
// and the prefetch goes on to fetch what the reader lacks.
TEST_F(NetworkSourceTest, SwitchNearTheEndAsksOnlyUpToTheEnd) {
  const int64_t size = 16 * kMiB + 64 * kKiB + 512 * kKiB;
  Open(size, true, true, Action::kServe);
  WriteRange(0, 64 * kKiB);
  WriteRange(16 * kMiB, 64 * kKiB);  // 16 MiB + 64 KiB ahead of the reader
  ASSERT_TRUE(WaitUntil([&] { return source_->GetDownloadedBytes() == size; },
                        kGenerous));
  const std::vector<ByteRange> asked = Asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(ByteRange(16 * kMiB + 64 * kKiB, 512 * kKiB), asked.front());
  TestRequest* read = NewRequest(64 * kKiB, 64 * kKiB, true);
  ASSERT_EQ(NetworkSource::kReadOk, source_->SyncRead(read));
  EXPECT_TRUE(SameBytes(resource_, 64 * kKiB, read->data()));
}

struct InFlightCase {
  const char* name;
  int64_t delivered;  // of the first 1 MiB request
  bool asks_more;
};
void PrintTo(const InFlightCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkSourceInFlightTest
    : public NetworkSourceTest,
      public ::testing::WithParamInterface<InFlightCase> {};

// In range mode the next 1 MiB is asked for only once at most 128 KiB of
// what was asked is still missing.
TEST_P(NetworkSourceInFlightTest, NextRequestWaitsForTheInFlightLimit) {
  const InFlightCase& c = GetParam();
  const int64_t p = 10 * kMiB;
  Open(40 * kMiB, true, true, Action::kHold);
  TestRequest* jump = NewRequest(p, 64 * kKiB, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(jump));
  ASSERT_EQ((std::vector<ByteRange>{{p, 1 * kMiB}}), Asked());
  WriteRange(p, c.delivered);
  EXPECT_EQ(1, jump->completions());
  TestRequest again(p, 64 * kKiB, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&again));
  EXPECT_EQ(1, again.completions());
  // Re-sends of the first request's missing pieces aside (were the test to
  // take a second), nothing but the next 1 MiB may be asked.
  const std::vector<ByteRange> asked = Asked();
  EXPECT_EQ(ByteRange(p, 1 * kMiB), asked.front());
  const bool asked_more =
      std::any_of(asked.begin(), asked.end(),
                  [&](const ByteRange& r) { return r.offset >= p + 1 * kMiB; });
  EXPECT_EQ(c.asks_more, asked_more);
  if (c.asks_more) {
    EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(),
                                     ByteRange(p + 1 * kMiB, 1 * kMiB)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Missing,
    NetworkSourceInFlightTest,
    ::testing::Values(InFlightCase{"Missing200KiB", 824 * kKiB, false},
                      InFlightCase{"Missing129KiB", 895 * kKiB, false},
                      InFlightCase{"Missing128KiB", 896 * kKiB, true},
                      InFlightCase{"Missing64KiB", 960 * kKiB, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Served at once, the prefetch runs up to 16 MiB ahead of the reader and no
// farther.
TEST_F(NetworkSourceTest, PrefetchStopsAtSixteenMiBAheadOfTheReader) {
  const int64_t p = 10 * kMiB;
  Open(40 * kMiB, true, true, Action::kServe);
  TestRequest* jump = NewRequest(p, 64 * kKiB, true);
  ASSERT_EQ(NetworkSource::kReadOk, source_->SyncRead(jump));
  EXPECT_TRUE(SameBytes(resource_, p, jump->data()));
  ASSERT_TRUE(browser_->WaitUntilIdle(kGenerous * 4));
  const std::vector<ByteRange> asked = Asked();
  ASSERT_FALSE(asked.empty());
  int64_t farthest = 0;
  for (const ByteRange& r : asked) {
    EXPECT_GE(r.offset, p);
    EXPECT_LE(r.offset - p, NetworkSource::kPrefetchHorizon);
    farthest = std::max(farthest, r.End());
  }
  // The last 1 MiB asked begins exactly 16 MiB ahead.
  EXPECT_EQ(p + 17 * kMiB, farthest);
  EXPECT_EQ(17 * kMiB, source_->GetDownloadedBytes());
}

// A lost request goes out again, only its missing pieces, at the first
// periodic run at least 1000 ms after it was sent; data arriving into it
// restarts that age.
TEST_F(NetworkSourceTest, LostRequestIsResentAfterASecond) {
  const int64_t p = 10 * kMiB;
  Open(40 * kMiB, true, true, Action::kDrop);
  TestRequest* jump = NewRequest(p, 64 * kKiB, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(jump));
  std::vector<ScriptedBrowser::Request> sent = browser_->Requests();
  ASSERT_EQ(1u, sent.size());
  ASSERT_EQ(ByteRange(p, 1 * kMiB), sent[0].range);
  // Some of it arrives: only the rest may be asked again.
  const base::TimeTicks before_write = base::TimeTicks::Now();
  WriteRange(p + 256 * kKiB, 256 * kKiB);
  const ByteRange head(p, 256 * kKiB), tail(p + 512 * kKiB, 512 * kKiB);

  // The re-send is dropped too, except that its tail comes 400 ms late and
  // thereby restarts the record's age, while its head is still missing.
  browser_->ScriptNext(Action::kDrop);
  browser_->ScriptNext(Action::kDelay, base::TimeDelta::FromMilliseconds(400));
  const int tail_index = browser_->WaitForRequest(
      [&](const auto& r) { return r.range == tail; }, kGenerous, 1);
  ASSERT_GE(tail_index, 2);
  sent = browser_->Requests();
  EXPECT_EQ(head, sent[tail_index - 1].range);
  const base::TimeTicks resent = sent[tail_index].time;
  EXPECT_GE((resent - sent[0].time).InMilliseconds(), 1000);
  EXPECT_GE((resent - before_write).InMilliseconds(), 1000);

  // Once the late tail has been written, the head goes out again only a
  // full second after the last byte arrived (without the restart it would
  // follow one period after the first re-send, 600 ms after the tail).
  ASSERT_TRUE(browser_->WaitUntilIdle(kGenerous));
  base::TimeTicks last_write;
  for (const auto& w : browser_->Writes())
    last_write = std::max(last_write, w.time);
  EXPECT_GE((last_write - resent).InMilliseconds(), 400);
  const int again = browser_->WaitForRequest(
      [&](const auto& r) { return r.range == head && r.time >= last_write; },
      kGenerous, tail_index + 1);
  ASSERT_GT(again, tail_index);
  sent = browser_->Requests();
  EXPECT_GE((sent[again].time - last_write).InMilliseconds(), 1000);
  for (size_t i = tail_index + 1; i < sent.size(); ++i) {
    if (sent[i].time >= last_write) {
      EXPECT_GE((sent[i].time - last_write).InMilliseconds(), 1000) << i;
      EXPECT_FALSE(sent[i].range.Overlaps(tail)) << i;  // it has arrived
    }
  }
  EXPECT_EQ(0, jump->completions());
  EXPECT_EQ(512 * kKiB + 256 * kKiB, source_->GetDownloadedBytes());
}

struct EarlyCloseCase {
  const char* name;
  bool announce_length;
  int expected_failures;
};
void PrintTo(const EarlyCloseCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkSourceEarlyCloseTest
    : public NetworkSourceTest,
      public ::testing::WithParamInterface<EarlyCloseCase> {};

TEST_P(NetworkSourceEarlyCloseTest, QueuedReadsAreAbortedAndFailureReported) {
  const EarlyCloseCase& c = GetParam();
  Open(1000, true, c.announce_length, Action::kHold);
  CountingListener listener;
  source_->SetFailureListener(&listener);
  WriteRange(0, 600);
  TestRequest* async_read = NewRequest(700, 100, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(async_read));
  TestRequest sync_read(800, 100, true);
  int32_t sync_result = -1;
  std::thread reader([&] { sync_result = source_->SyncRead(&sync_read); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));

  source_->OnStreamClosed();
  reader.join();
  EXPECT_EQ(NetworkSource::kReadAborted, sync_result);
  EXPECT_EQ(1, async_read->aborts());
  EXPECT_EQ(1, sync_read.aborts());
  EXPECT_EQ(c.expected_failures, listener.failures.load());
  EXPECT_TRUE(source_->IsEnded());
  ReadRequest* done = nullptr;
  ASSERT_EQ(NetworkSource::kWaitDone, source_->WaitForCompletion(0, &done));
  EXPECT_EQ(async_read, done);

  // After the end: missing bytes answer 1 at once, present ones are read.
  TestRequest missing(650, 10, false);
  EXPECT_EQ(NetworkSource::kReadEnded, source_->BeginRead(&missing));
  TestRequest present(10, 500, false);
  EXPECT_EQ(NetworkSource::kReadOk, source_->BeginRead(&present));
  EXPECT_TRUE(SameBytes(resource_, 10, present.data()));

  std::vector<ByteRange> ranges;
  int64_t total = -1;
  source_->GetBufferedRanges(&ranges, &total);
  EXPECT_EQ((std::vector<ByteRange>{{0, 600}}), ranges);
  // Without an announced length the length becomes what arrived.
  EXPECT_EQ(c.announce_length ? 1000 : 600, total);
  source_->SetFailureListener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths,
    NetworkSourceEarlyCloseTest,
    ::testing::Values(EarlyCloseCase{"LengthAnnounced", true, 1},
                      EarlyCloseCase{"NoLength", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class NetworkSourceShortEndTest : public NetworkSourceTest,
                                  public ::testing::WithParamInterface<bool> {};

// Reads queued across the end of the data when the stream closes: without an
// announced length that is the resource's end, and they get the bytes up to
// it; with a length the stream was cut short and they get nothing.
TEST_P(NetworkSourceShortEndTest, ReadsAcrossTheEndGetTheBytesUpToIt) {
  const bool announce_length = GetParam();
  Open(1000, true, announce_length, Action::kHold);
  WriteRange(0, 600);
  TestRequest* async_read = NewRequest(500, 200, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(async_read));
  TestRequest* beyond = NewRequest(600, 50, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(beyond));
  TestRequest sync_read(550, 100, true);
  int32_t sync_result = -1;
  std::thread reader([&] { sync_result = source_->SyncRead(&sync_read); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));

  source_->OnStreamClosed();
  reader.join();
  EXPECT_EQ(NetworkSource::kReadAborted, sync_result);
  EXPECT_EQ(1, async_read->aborts());
  EXPECT_EQ(0, async_read->completions());
  EXPECT_EQ(announce_length ? 0 : 100, async_read->transferred());
  EXPECT_EQ(announce_length ? 0 : 50, sync_read.transferred());
  EXPECT_EQ(0, beyond->transferred());
  if (!announce_length) {
    EXPECT_TRUE(
        SameBytes(resource_, 500,
                  std::vector<uint8_t>(async_read->data().begin(),
                                       async_read->data().begin() + 100)));
    EXPECT_TRUE(SameBytes(resource_, 550,
                          std::vector<uint8_t>(sync_read.data().begin(),
                                               sync_read.data().begin() + 50)));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths,
                         NetworkSourceShortEndTest,
                         ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "LengthAnnounced"
                                                         : "NoLength");
                         });

TEST_F(NetworkSourceTest, CompleteDownloadClosingIsNoFailure) {
  Open(1000, true, true);
  CountingListener listener;
  source_->SetFailureListener(&listener);
  WriteRange(0, 1000);
  source_->OnStreamClosed();
  EXPECT_EQ(0, listener.failures.load());
  source_->SetFailureListener(nullptr);
}

TEST_F(NetworkSourceTest, CancelRefusesAsyncReadsUntilClearedNotNewSyncReads) {
  Open(256 * kKiB, true, true, Action::kHold);
  WriteRange(0, 64 * kKiB);
  std::atomic<int> destroyed{0};
  // Owned by the source once cancelled: it destroys them.
  auto* a = new TestRequest(100 * kKiB, 10, false, nullptr, 0, &destroyed);
  auto* b = new TestRequest(200 * kKiB, 10, false, nullptr, 0, &destroyed);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(a));
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(b));
  TestRequest sync_read(150 * kKiB, 10, true);
  int32_t sync_result = -1, wait_result = -1;
  ReadRequest* waited = reinterpret_cast<ReadRequest*>(1);
  std::thread sync_reader([&] { sync_result = source_->SyncRead(&sync_read); });
  std::thread waiter(
      [&] { wait_result = source_->WaitForCompletion(-1, &waited); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 2; }));

  source_->CancelPendingReads();
  sync_reader.join();
  waiter.join();
  EXPECT_EQ(NetworkSource::kReadCancelled, sync_result);
  EXPECT_TRUE(sync_read.cancelled());
  EXPECT_EQ(NetworkSource::kWaitCancelled, wait_result);
  EXPECT_EQ(nullptr, waited);
  EXPECT_EQ(2, destroyed.load());
  TestRequest refused(0, 10, false);
  EXPECT_EQ(NetworkSource::kReadCancelled, source_->BeginRead(&refused));
  EXPECT_EQ(0, refused.completions());
  // A synchronous read after the cancel is served: from the cache at once,
  // and beyond it once the bytes come. A second cancel interrupts it.
  TestRequest served_sync(0, 10, true);
  EXPECT_EQ(NetworkSource::kReadOk, source_->SyncRead(&served_sync));
  EXPECT_TRUE(SameBytes(resource_, 0, served_sync.data()));
  TestRequest waiting_sync(70 * kKiB, 10, true);
  int32_t waiting_result = -1;
  std::thread waiting_reader(
      [&] { waiting_result = source_->SyncRead(&waiting_sync); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  WriteRange(64 * kKiB, 16 * kKiB);
  waiting_reader.join();
  EXPECT_EQ(NetworkSource::kReadOk, waiting_result);
  EXPECT_TRUE(SameBytes(resource_, 70 * kKiB, waiting_sync.data()));
  TestRequest interrupted_sync(120 * kKiB, 10, true);
  int32_t interrupted_result = -1;
  std::thread interrupted_reader(
      [&] { interrupted_result = source_->SyncRead(&interrupted_sync); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  source_->CancelPendingReads();
  interrupted_reader.join();
  EXPECT_EQ(NetworkSource::kReadCancelled, interrupted_result);

  source_->ClearCancelled();
  TestRequest cached(0, 10, false);
  EXPECT_EQ(NetworkSource::kReadOk, source_->BeginRead(&cached));
  EXPECT_EQ(1, cached.completions());
  TestRequest* later = NewRequest(100 * kKiB, 10, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(later));
  WriteRange(80 * kKiB, 48 * kKiB);
  ReadRequest* done = nullptr;
  ASSERT_EQ(NetworkSource::kWaitDone, source_->WaitForCompletion(-1, &done));
  EXPECT_EQ(later, done);
  EXPECT_TRUE(SameBytes(resource_, 100 * kKiB, later->data()));
}

TEST_F(NetworkSourceTest, FlushDropsQueuedReadsAndKeepsReading) {
  Open(256 * kKiB, true, true, Action::kHold);
  std::atomic<int> destroyed{0};
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(new TestRequest(
                                        0, 10, false, nullptr, 0, &destroyed)));
  TestRequest* kept = NewRequest(10, 10, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(kept));
  source_->RemoveRequest(kept);  // a reader taking its own back
  source_->Flush();
  EXPECT_EQ(1, destroyed.load());
  ReadRequest* done = nullptr;
  EXPECT_EQ(NetworkSource::kWaitNothingQueued,
            source_->WaitForCompletion(0, &done));
  WriteRange(0, 64 * kKiB);
  EXPECT_EQ(0, kept->completions());  // no longer queued
  TestRequest after(0, 10, false);
  EXPECT_EQ(NetworkSource::kReadOk, source_->BeginRead(&after));
  EXPECT_EQ(1, after.completions());
}

// A read clipped at the end of the resource has no bytes to wait for.
TEST_F(NetworkSourceTest, EmptyReadCompletesAtOnce) {
  Open(1000, true, true, Action::kHold);
  TestRequest at_end(1000, 0, true);
  EXPECT_EQ(NetworkSource::kReadOk, source_->SyncRead(&at_end));
  EXPECT_EQ(1, at_end.completions());
}

struct BadWriteCase {
  const char* name;
  int32_t offset;
  int32_t length;
  bool with_data;
};
void PrintTo(const BadWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkSourceBadWriteTest
    : public NetworkSourceTest,
      public ::testing::WithParamInterface<BadWriteCase> {};

// The browser's offsets and lengths are checked before they reach the
// cache, the write end or the request records.
TEST_P(NetworkSourceBadWriteTest, StoresNothingAndKeepsBookkeeping) {
  const BadWriteCase& c = GetParam();
  Open(40 * kMiB, true, true, Action::kHold);
  WriteRange(0, 64 * kKiB);
  TestRequest* waiting = NewRequest(64 * kKiB, 100, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(waiting));
  const std::vector<uint8_t> junk(1 << 16, 0xEE);

  EXPECT_EQ(-1, source_->Write(c.offset, c.length,
                               c.with_data ? junk.data() : nullptr));
  EXPECT_EQ(64 * kKiB, source_->GetDownloadedBytes());
  std::vector<ByteRange> ranges;
  int64_t total = 0;
  source_->GetBufferedRanges(&ranges, &total);
  EXPECT_EQ((std::vector<ByteRange>{{0, 64 * kKiB}}), ranges);
  EXPECT_EQ(0, waiting->completions());
  // Had the write moved the write end far ahead of the paused player, the
  // source would have switched and asked for a range.
  EXPECT_TRUE(browser_->Requests().empty());

  WriteRange(64 * kKiB, 64 * kKiB);
  EXPECT_EQ(1, waiting->completions());
  EXPECT_TRUE(SameBytes(resource_, 64 * kKiB, waiting->data()));
}

INSTANTIATE_TEST_SUITE_P(
    Writes,
    NetworkSourceBadWriteTest,
    ::testing::Values(BadWriteCase{"NegativeLength", 20 * kMiB, -1, true},
                      BadWriteCase{"NegativeOffset", -65536, 65536, true},
                      BadWriteCase{"EndAt2Pow31", INT32_MAX, 1, true},
                      BadWriteCase{"EndPast2Pow31", INT32_MAX - 100, 65536,
                                   true},
                      BadWriteCase{"MaxLength", 20 * kMiB, INT32_MAX, true},
                      BadWriteCase{"NoData", 64 * 1024, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkSourceTest, WriteBeforeAnyStreamIsRefused) {
  const std::vector<uint8_t> bytes(100, 1);
  EXPECT_EQ(-1, source_->Write(0, 100, bytes.data()));
  EXPECT_EQ(0, source_->GetDownloadedBytes());
  EXPECT_FALSE(source_->HasCache());
}

TEST_F(NetworkSourceTest, Queries) {
  EXPECT_EQ(NetworkSource::kWriteReadySize, source_->WriteReady());
  EXPECT_FALSE(source_->HasCache());
  EXPECT_FALSE(source_->HasDataAhead(1));
  EXPECT_EQ(0, source_->GetDataEnd());
  std::vector<ByteRange> ranges{{1, 1}};
  int64_t total = -1;
  source_->GetBufferedRanges(&ranges, &total);
  EXPECT_EQ((std::vector<ByteRange>{{1, 1}}), ranges);  // untouched
  EXPECT_EQ(0, total);

  Open(300 * kKiB, true, true, Action::kHold);
  EXPECT_TRUE(source_->HasCache());
  EXPECT_EQ(300 * kKiB, source_->GetTotalLength());
  WriteRange(0, 100 * kKiB);
  WriteRange(200 * kKiB, 100 * kKiB);
  source_->GetBufferedRanges(&ranges, &total);
  EXPECT_EQ((std::vector<ByteRange>{{0, 100 * kKiB}, {200 * kKiB, 100 * kKiB}}),
            ranges);
  EXPECT_EQ(300 * kKiB, total);
  EXPECT_EQ(200 * kKiB, source_->GetDownloadedBytes());
  EXPECT_EQ(300 * kKiB, source_->GetDataEnd());

  // HasDataAhead from the read position.
  TestRequest at(90 * kKiB, 1, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&at));
  EXPECT_TRUE(source_->HasDataAhead(10 * kKiB));
  EXPECT_FALSE(source_->HasDataAhead(10 * kKiB + 1));
  TestRequest tail(250 * kKiB, 1, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&tail));
  EXPECT_TRUE(source_->HasDataAhead(INT32_MAX));  // all present to the end
  EXPECT_EQ(NetworkSource::kWriteReadySize, source_->WriteReady());
  source_->OnStreamClosed();
  EXPECT_EQ(NetworkSource::kWriteReadySize, source_->WriteReady());
}

// With no length announced the download may run to just below 2^31 bytes in
// one block of the cache; reads queued near there are filled by the writes
// that bring their bytes, synchronous and asynchronous alike.
TEST_F(NetworkSourceTest, QueuedReadsNearTwoGiBAreFilledByTheirWrite) {
  source_->OnStreamOpened(0, false);
  const std::vector<uint8_t> bytes = MakeResource(64 * kKiB);
  // Hops just inside the window keep the cache's file sparse.
  const int64_t wrap = (int64_t{1} << 31) - 10 * kMiB;
  ASSERT_EQ(1024, source_->Write(0, 1024, bytes.data()));
  int64_t end = 1024;
  while (end + 10 * kMiB < wrap) {
    end += 10 * kMiB;
    ASSERT_EQ(1024, source_->Write(static_cast<int32_t>(end - 1024), 1024,
                                   bytes.data()));
  }
  ASSERT_EQ(1024, source_->Write(static_cast<int32_t>(wrap - 1024 - 100), 1024,
                                 bytes.data()));
  end = wrap - 100;

  // The write that fills both carries the data past 2^31 - 10 MiB.
  TestRequest* async_read = NewRequest(end, 32 * kKiB, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(async_read));
  ASSERT_EQ(0, async_read->completions());
  TestRequest sync_read(end + 16 * kKiB, 32 * kKiB, true);
  std::atomic<int32_t> result{-1};
  std::thread reader([&] { result = source_->SyncRead(&sync_read); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));

  ASSERT_EQ(64 * kKiB,
            source_->Write(static_cast<int32_t>(end), 64 * kKiB, bytes.data()));
  const bool woke =
      WaitUntil([&] { return source_->BlockedReaders() == 0; }, kGenerous);
  if (!woke)
    source_->OnStreamClosed();  // let the reader go before failing
  reader.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(NetworkSource::kReadOk, result.load());
  EXPECT_EQ(1, async_read->completions());
  EXPECT_TRUE(SameBytes(bytes, 0, async_read->data()));
  EXPECT_TRUE(SameBytes(bytes, 16 * kKiB, sync_read.data()));
  EXPECT_EQ(end + 64 * kKiB, source_->GetDataEnd());
}

TEST_F(NetworkSourceTest, ImpossibleLengthCountsAsNotAnnounced) {
  source_->OnStreamOpened(int64_t{1} << 31, true);
  EXPECT_EQ(0, source_->GetTotalLength());
  source_->OnStreamOpened(-5, true);
  EXPECT_EQ(0, source_->GetTotalLength());
  source_->OnStreamOpened(int64_t{1} << 30, true);
  EXPECT_EQ(int64_t{1} << 30, source_->GetTotalLength());
}

// Teardown order with a reader still waiting: the stream's end wakes it, and
// destruction itself wakes one that is still blocked; neither hangs.
TEST_F(NetworkSourceTest, DestructionWakesABlockedSyncRead) {
  Open(1000, true, true, Action::kHold);
  TestRequest sync_read(500, 10, true);
  int32_t result = -1;
  std::thread reader([&] { result = source_->SyncRead(&sync_read); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  browser_.reset();
  source_.reset();
  reader.join();
  EXPECT_EQ(NetworkSource::kReadAborted, result);
  EXPECT_FALSE(sync_read.IsComplete());
}

TEST_F(NetworkSourceTest, StreamEndThenDestructionWithReaderWaiting) {
  Open(1000, true, true, Action::kHold);
  TestRequest sync_read(500, 10, true);
  int32_t result = -1;
  std::thread reader([&] { result = source_->SyncRead(&sync_read); });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  source_->OnStreamClosed();
  reader.join();
  EXPECT_EQ(NetworkSource::kReadAborted, result);
  EXPECT_EQ(0, source_->BlockedReaders());
  browser_.reset();
  source_.reset();
}

}  // namespace
}  // namespace media_plugin
