/*
 * Runs a StreamBridge between a recording client and a real NetworkSource. Stream callbacks and
 * bytes go in through the bridge to the source, range requests come back from the source through
 * the bridge to the client, and failures reach a counting listener. The fixture wires these
 * together and plays the browser: NewStream first, then Write, then DestroyStream or Close. The
 * tests pin down which stream is current, which ends close the source and wake its readers, when
 * completion is reported, and which thread may call.
 */
#include "npapi/media/stream_bridge.h"

#include <stdint.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/failure_listener.h"
#include "npapi/media/network_source.h"
#include "npapi/media/stream_bridge_client.h"
#include "platform/base/lock.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/support/network_source_test_util.h"

namespace media_plugin {
namespace {

// Records what the bridge reports, and whether a load-complete report came
// from inside a write.
class RecordingClient : public StreamBridgeClient {
 public:
  bool RequestRange(int64_t offset, int32_t length) override {
    // Range requests may arrive on any thread, so the lock guards both the list and the accept
    // flag. The range is recorded before the answer is given, so refused requests are listed too.
    base::AutoLock held(lock_);
    ranges_.emplace_back(offset, length);
    return accept_ranges_;
  }
  void OnStreamSet(const std::string& mime_type) override {
    mime_types_.push_back(mime_type);
  }
  void OnLoadComplete() override {
    ++load_completes_;
    load_complete_inside_write_ = inside_write_;
  }

  std::vector<ByteRange> ranges() {
    base::AutoLock held(lock_);
    return ranges_;
  }
  void set_accept_ranges(bool accept) {
    base::AutoLock held(lock_);
    accept_ranges_ = accept;
  }

  std::vector<std::string> mime_types_;
  int load_completes_ = 0;
  bool inside_write_ = false;
  bool load_complete_inside_write_ = false;

 private:
  base::Lock lock_;
  std::vector<ByteRange> ranges_;
  bool accept_ranges_ = true;
};

class CountingListener : public FailureListener {
 public:
  void NetworkSourceFailed() override { ++failures; }
  std::atomic<int> failures{0};
};

class StreamBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread has to be running before its task runner is handed to the source. The source in
    // turn must exist before the bridge, which keeps a plain pointer to it.
    ASSERT_TRUE(media_thread_.Start());
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
    source_->SetFailureListener(&listener_);
    bridge_ = std::make_unique<StreamBridge>(&client_, source_.get());
  }
  void TearDown() override {
    // The source goes first: it may ask the bridge for ranges until then.
    source_->SetFailureListener(nullptr);
    source_.reset();
    bridge_.reset();
  }

  // Opens a stream through the bridge as the browser would. An end of 0 means that no length is
  // announced. The returned pointer belongs to streams_ and stays valid for the whole test, even
  // after the stream was destroyed or replaced on the bridge.
  NPStream* NewStream(uint32_t end,
                      bool seekable,
                      const char* type = "video/mp4",
                      uint16_t* stype_out = nullptr) {
    streams_.push_back(std::make_unique<NPStream>());
    NPStream* stream = streams_.back().get();
    stream->end = end;
    stream->url = "http://media.test/clip.mp4";
    uint16_t stype = 0;
    EXPECT_EQ(NPERR_NO_ERROR, bridge_->NewStream(const_cast<char*>(type),
                                                 stream, seekable, &stype));
    if (stype_out)
      *stype_out = stype;
    return stream;
  }

  // Here bytes holds the whole resource, and offset serves both as the stream position and as the
  // index into it: Write(bytes, 2000, 1000) delivers bytes 2000 to 2999. The caller keeps offset +
  // length within the vector, and offset must fit in an int32_t. The bridge's result is returned
  // unchanged.
  int32_t Write(const std::vector<uint8_t>& bytes,
                int64_t offset,
                int32_t length) {
    // Raised only around the bridge call, so OnLoadComplete sees it set exactly when the report is
    // made synchronously by that write.
    client_.inside_write_ = true;
    const int32_t n =
        bridge_->Write(static_cast<int32_t>(offset), length,
                       const_cast<uint8_t*>(bytes.data()) + offset);
    client_.inside_write_ = false;
    return n;
  }

  // Members are destroyed in reverse order, which would take the bridge before the source;
  // TearDown therefore resets both by hand. The streams come first here so that they outlive
  // everything that may point to them.
  std::vector<std::unique_ptr<NPStream>> streams_;
  base::Thread media_thread_{"Media plugin thread"};
  RecordingClient client_;
  CountingListener listener_;
  std::unique_ptr<NetworkSource> source_;
  std::unique_ptr<StreamBridge> bridge_;
};

TEST_F(StreamBridgeTest, OnlyTheFirstStreamIsReportedAndTheLatestIsCurrent) {
  uint16_t stype = 0;
  NPStream* first = NewStream(1000, /*seekable=*/true, "video/mp4", &stype);
  EXPECT_EQ(NP_SEEK, stype);
  EXPECT_EQ(first, bridge_->GetStream());
  NPStream* second = NewStream(2000, /*seekable=*/false, "video/webm", &stype);
  EXPECT_EQ(NP_NORMAL, stype);
  EXPECT_EQ(second, bridge_->GetStream());
  EXPECT_EQ(std::vector<std::string>{"video/mp4"}, client_.mime_types_);
  // The latest stream's length counts.
  EXPECT_EQ(2000, bridge_->GetTotalBytes());
}

// The call still succeeds and picks the stream type from the seekable flag, but no stream becomes
// current, the client hears of no MIME type and the source gets no cache.
TEST_F(StreamBridgeTest, NullStreamSetsNothingButTheStreamType) {
  uint16_t stype = 0;
  EXPECT_EQ(NPERR_NO_ERROR, bridge_->NewStream(const_cast<char*>("video/mp4"),
                                               nullptr, true, &stype));
  EXPECT_EQ(NP_SEEK, stype);
  EXPECT_EQ(nullptr, bridge_->GetStream());
  EXPECT_TRUE(client_.mime_types_.empty());
  EXPECT_FALSE(source_->HasCache());
}

struct DestroyCase {
  const char* name;
  NPReason reason;
  bool closes_source;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const DestroyCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamBridgeDestroyTest
    : public StreamBridgeTest,
      public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(StreamBridgeDestroyTest, EndsTheSourceStreamUnlessReasonThree) {
  const DestroyCase& c = GetParam();
  const std::vector<uint8_t> bytes = MakeResource(1000);
  NPStream* stream = NewStream(1000, true);
  ASSERT_EQ(600, Write(bytes, 0, 600));
  // Only bytes 0 to 599 have arrived, so a request for 700 to 709 stays pending. Whether it is
  // then aborted shows if the end of the stream reached the source.
  TestRequest waiting(700, 10, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&waiting));

  EXPECT_EQ(NPERR_NO_ERROR, bridge_->DestroyStream(stream, c.reason));
  EXPECT_EQ(nullptr, bridge_->GetStream());
  EXPECT_EQ(c.closes_source, source_->IsEnded());
  EXPECT_EQ(c.closes_source ? 1 : 0, waiting.aborts());
  EXPECT_EQ(c.closes_source ? 1 : 0, listener_.failures.load());
  // A second end, with no stream current, tells the source nothing more.
  EXPECT_EQ(NPERR_NO_ERROR, bridge_->DestroyStream(stream, NPRES_DONE));
  EXPECT_EQ(c.closes_source ? 1 : 0, listener_.failures.load());
  EXPECT_EQ(c.closes_source, source_->IsEnded());
  // The request lives on this stack frame while the source lives until TearDown, so it must be
  // unregistered before it goes out of scope. After reason 3 nothing has aborted it.
  source_->RemoveRequest(&waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons,
    StreamBridgeDestroyTest,
    ::testing::Values(DestroyCase{"Done", NPRES_DONE, true},
                      DestroyCase{"NetworkError", NPRES_NETWORK_ERR, true},
                      DestroyCase{"UserBreak", NPRES_USER_BREAK, true},
                      DestroyCase{"Three", 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamBridgeTest, CloseEndsTheCurrentStreamOnce) {
  NewStream(1000, true);
  bridge_->Close();
  EXPECT_EQ(nullptr, bridge_->GetStream());
  EXPECT_TRUE(source_->IsEnded());
  EXPECT_EQ(1, listener_.failures.load());
  bridge_->Close();
  EXPECT_EQ(1, listener_.failures.load());
}

// The host may end an older stream after a newer one opened: that end says
// nothing about the newer one, which stays current, nor about the source.
TEST_F(StreamBridgeTest, OnlyTheCurrentStreamsEndCounts) {
  const std::vector<uint8_t> bytes = MakeResource(1000);
  NPStream* older = NewStream(1000, true);
  NPStream* newer = NewStream(1000, true);
  ASSERT_EQ(600, Write(bytes, 0, 600));
  NPStream never_opened = {};
  // None of these three pointers is the current stream: one was replaced, one never went through
  // NewStream and one is null. Each call reports success yet changes nothing.
  for (NPStream* other :
       {older, &never_opened, static_cast<NPStream*>(nullptr)}) {
    EXPECT_EQ(NPERR_NO_ERROR, bridge_->DestroyStream(other, NPRES_DONE));
    EXPECT_EQ(newer, bridge_->GetStream());
    EXPECT_FALSE(source_->IsEnded());
    EXPECT_EQ(0, listener_.failures.load());
  }
  EXPECT_TRUE(bridge_->RequestRange(0, 16));
  EXPECT_EQ(NPERR_NO_ERROR, bridge_->DestroyStream(newer, NPRES_DONE));
  EXPECT_EQ(nullptr, bridge_->GetStream());
  EXPECT_TRUE(source_->IsEnded());
  EXPECT_EQ(1, listener_.failures.load());
}

struct CloseCase {
  const char* name;
  bool end_with_reason_three;  // else the stream is still current
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamBridgeCloseTest : public StreamBridgeTest,
                              public ::testing::WithParamInterface<CloseCase> {
};

// The instance's teardown must not leave a reader waiting for bytes that no
// stream will bring, whether or not a stream is current.
TEST_P(StreamBridgeCloseTest, CloseWakesAReaderWaitingForBytes) {
  const std::vector<uint8_t> bytes = MakeResource(1000);
  NPStream* stream = NewStream(1000, true);
  ASSERT_EQ(600, Write(bytes, 0, 600));
  std::atomic<int32_t> result{-1};
  base::WaitableEvent returned;
  std::thread reader([&] {
    TestRequest request(700, 10, /*synchronous=*/true);
    result = source_->SyncRead(&request);
    returned.Signal();
  });
  // Close must not run before the reader is blocked; otherwise the read could start on a source
  // already ended, and the wake-up would go untested.
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  // This leaves no current stream but an open source with a blocked reader, so Close has to end
  // the source even though it has no stream to end.
  if (GetParam().end_with_reason_three) {
    bridge_->DestroyStream(stream, 3);
    EXPECT_FALSE(source_->IsEnded());
  }
  bridge_->Close();
  // The time limit turns a reader that never wakes into a test failure rather than a hang.
  const bool woke = returned.TimedWait(base::TimeDelta::FromSeconds(30));
  EXPECT_TRUE(woke) << "the reader still waits after Close";
  if (!woke)
    source_->OnStreamClosed();  // let the thread go
  // The thread uses result and returned by reference, so it has to finish before these locals go
  // away.
  reader.join();
  EXPECT_EQ(NetworkSource::kReadAborted, result.load());
  EXPECT_TRUE(source_->IsEnded());
  EXPECT_EQ(nullptr, bridge_->GetStream());
  EXPECT_EQ(1, listener_.failures.load());
  bridge_->Close();  // a second Close ends nothing more
  EXPECT_EQ(1, listener_.failures.load());
}

INSTANTIATE_TEST_SUITE_P(Streams,
                         StreamBridgeCloseTest,
                         ::testing::Values(CloseCase{"StreamCurrent", false},
                                           CloseCase{"AfterReasonThree", true}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST_F(StreamBridgeTest, LoadCompleteComesOnceFromTheCompletingWrite) {
  const std::vector<uint8_t> bytes = MakeResource(3000);
  NewStream(3000, true);
  // Writing the tail first leaves a hole at 1000 to 1999 after the second write. The loaded count
  // is then 2000, since it adds up the bytes present and not just the unbroken run from 0. Only
  // the third write fills the hole and completes the resource.
  ASSERT_EQ(1000, Write(bytes, 2000, 1000));
  ASSERT_EQ(1000, Write(bytes, 0, 1000));
  EXPECT_EQ(0, client_.load_completes_);
  EXPECT_EQ(2000, bridge_->GetBytesLoaded());
  ASSERT_EQ(1000, Write(bytes, 1000, 1000));
  EXPECT_EQ(1, client_.load_completes_);
  EXPECT_TRUE(client_.load_complete_inside_write_);
  ASSERT_EQ(1000, Write(bytes, 1000, 1000));  // the browser repeats itself
  EXPECT_EQ(1, client_.load_completes_);
  // Four writes of 1000 bytes were accepted, but the repeated one brought nothing new, so the
  // count stays at 3000 and not 4000.
  EXPECT_EQ(3000, bridge_->GetBytesLoaded());
  EXPECT_EQ(3000, bridge_->GetTotalBytes());
}

TEST_F(StreamBridgeTest, NoLoadCompleteWithoutAnnouncedLength) {
  const std::vector<uint8_t> bytes = MakeResource(3000);
  NPStream* stream = NewStream(/*end=*/0, false);
  // An empty write is accepted as 0 bytes and a negative length answers -1; neither adds to the
  // 3000 bytes counted below.
  EXPECT_EQ(0, Write(bytes, 0, 0));
  EXPECT_EQ(-1, Write(bytes, 0, -1));
  for (int64_t pos = 0; pos < 3000; pos += 1000)
    ASSERT_EQ(1000, Write(bytes, pos, 1000));
  EXPECT_EQ(0, client_.load_completes_);
  EXPECT_EQ(0, bridge_->GetTotalBytes());
  EXPECT_EQ(3000, bridge_->GetBytesLoaded());
  // Without an announced length there is nothing to fall short of, and this normal end reports no
  // failure.
  bridge_->DestroyStream(stream, NPRES_DONE);
  EXPECT_EQ(0, listener_.failures.load());
}

// The source reaches the browser through the bridge, which forwards only
// while a stream is current.
TEST_F(StreamBridgeTest, RangeRequestsGoThroughTheCurrentStream) {
  NPStream* stream = NewStream(40 * kMiB, true);
  EXPECT_EQ(NetworkSource::kWriteReadySize, bridge_->WriteReady());
  TestRequest jump(10 * kMiB, 100, false);
  ASSERT_EQ(NetworkSource::kReadOk, source_->BeginRead(&jump));
  // Nothing is loaded yet, so a read at 10 MiB makes the source ask for that position. It asks for
  // 1 MiB although the reader wants only 100 bytes.
  EXPECT_EQ((std::vector<ByteRange>{{10 * kMiB, 1 * kMiB}}), client_.ranges());

  EXPECT_TRUE(bridge_->RequestRange(5, 10));
  client_.set_accept_ranges(false);
  EXPECT_FALSE(bridge_->RequestRange(5, 10));
  // The three entries are the source's own request, the accepted one and the refused one.
  EXPECT_EQ(3u, client_.ranges().size());

  bridge_->DestroyStream(stream, 3);
  EXPECT_FALSE(bridge_->RequestRange(20, 10));
  EXPECT_EQ(3u, client_.ranges().size());  // the client was not asked
  source_->RemoveRequest(&jump);
}

#if defined(NPM_DCHECK_IS_ON)
// The handler is a plain function pointer and can carry no context, so the count is a global. It
// is atomic because the handler runs on the thread that made the wrong call.
std::atomic<int> g_wrong_thread_calls{0};
void CountWrongThreadCall(const char*, int, const char*) {
  ++g_wrong_thread_calls;
}

// The stream callbacks and byte counts belong to the browser's plug-in
// thread: the first of them binds the bridge to it, and one from another
// thread is reported. Range requests come from any thread.
TEST_F(StreamBridgeTest, HostCallsFromAnotherThreadAreReported) {
  g_wrong_thread_calls = 0;
  base::SetSequenceCheckFailureHandlerForTesting(&CountWrongThreadCall);
  // This first host call binds the bridge to the test's thread, which the checks below rely on.
  NPStream* stream = NewStream(1000, true);
  EXPECT_EQ(1000, bridge_->GetTotalBytes());
  std::thread([&] { EXPECT_TRUE(bridge_->RequestRange(0, 16)); }).join();
  EXPECT_EQ(0, g_wrong_thread_calls.load());
  // The wrong-thread call is reported but still returns the current stream, because the test's
  // handler only counts and lets execution go on.
  std::thread([&] { EXPECT_EQ(stream, bridge_->GetStream()); }).join();
  EXPECT_EQ(1, g_wrong_thread_calls.load());
  // The handler is process-wide, so it is cleared here to keep later tests from reporting into
  // this counter.
  base::SetSequenceCheckFailureHandlerForTesting(nullptr);
}
#endif

}  // namespace
}  // namespace media_plugin
