// The network source filter's IAsyncReader over a real NetworkSource, with
// the bytes written as the browser would write them.
#include <stdio.h>

#include <atomic>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "npapi/media/dshow/network_source_filter.h"
#include "npapi/media/network_source.h"
#include "platform/base/thread.h"
#include "tests/media/dshow/dshow_test_support.h"
#include "tests/support/network_source_test_util.h"

namespace media_plugin {
namespace {

constexpr int64_t kLength = 100000;
constexpr uint8_t kUntouched = 0xAA;

// A downstream pin that takes a byte stream but never pulls it.
class NoReaderPin final : public PinBase {
 public:
  NoReaderPin() : PinBase(nullptr) {}
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample*) override { return E_FAIL; }
  bool CheckMediaType(const AM_MEDIA_TYPE& type) override {
    return type.majortype == MEDIATYPE_Stream;
  }
  bool GetMediaType(int32_t, AM_MEDIA_TYPE&) override { return false; }

 private:
  ~NoReaderPin() override = default;
};

class NetworkSourceFilterTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_TRUE(media_thread_.Start());
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
    filter_ = new NetworkSourceFilter(source_.get());
    ASSERT_EQ(S_OK, filter_->GetPin(0)->QueryInterface(
                        IID_IAsyncReader,
                        reinterpret_cast<void**>(reader_.GetAddressOf())));
  }
  void TearDown() override {
    reader_.Reset();
    filter_.Reset();
    source_.reset();
    media_thread_.Stop();
    ComTest::TearDown();
  }

  // Opens the stream and writes [0, written) of the resource.
  void Serve(int64_t announced, int64_t written) {
    source_->OnStreamOpened(announced, /*seekable=*/true);
    for (int64_t at = 0; at < written; at += 65536) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(65536, written - at));
      source_->Write(static_cast<int32_t>(at), n, resource_.data() + at);
    }
  }
  ComPtr<TestSample> Sample(int64_t offset, int64_t length, LONG size) {
    ComPtr<TestSample> s = com::Adopt(new TestSample(size));
    std::fill(s->bytes().begin(), s->bytes().end(), kUntouched);
    s->SetTimes(offset * kUnitsPerSecond, (offset + length) * kUnitsPerSecond);
    return s;
  }
  bool Holds(TestSample* s, int64_t offset, int32_t n) {
    return memcmp(s->bytes().data(), resource_.data() + offset, n) == 0;
  }

  const std::vector<uint8_t> resource_ = MakeResource(kLength);
  base::Thread media_thread_{"Media plugin thread"};
  std::unique_ptr<NetworkSource> source_;
  ComPtr<NetworkSourceFilter> filter_;
  ComPtr<IAsyncReader> reader_;
};

TEST_F(NetworkSourceFilterTest, RequestsAreClippedToTheKnownLength) {
  Serve(kLength, kLength);
  struct Case {
    int64_t offset;
    int64_t length;
    HRESULT request;
    int32_t read;  // bytes that must arrive
  } cases[] = {
      {0, 65536, S_OK, 65536},
      {kLength - 10, 65536, S_OK, 10},
      {kLength + 1, 65536, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ComPtr<TestSample> sample = Sample(c.offset, c.length, 65536);
    ASSERT_EQ(c.request, reader_->Request(sample.Get(), 77));
    if (FAILED(c.request))
      continue;
    // Already downloaded: handed back at once, even with no time-out.
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(S_OK, reader_->WaitForNext(INFINITE, &got, &user));
    EXPECT_EQ(static_cast<IMediaSample*>(sample.Get()), got);
    EXPECT_EQ(77u, user);
    EXPECT_TRUE(Holds(sample.Get(), c.offset, c.read));
    if (c.read < 65536) {
      EXPECT_EQ(kUntouched, sample->bytes()[c.read]);
    }
    // Nothing is outstanding any more.
    EXPECT_EQ(E_FAIL, reader_->WaitForNext(0, &got, &user));
    EXPECT_EQ(nullptr, got);
  }
}

TEST_F(NetworkSourceFilterTest,
       SynchronousReadsAreClippedAndRefuseAnEmptyRead) {
  Serve(kLength, kLength);
  std::vector<uint8_t> buffer(100, kUntouched);
  EXPECT_EQ(S_OK, reader_->SyncRead(kLength - 10, 100, buffer.data()));
  EXPECT_EQ(0, memcmp(buffer.data(), resource_.data() + kLength - 10, 10));
  EXPECT_EQ(kUntouched, buffer[10]);
  EXPECT_EQ(E_FAIL, reader_->SyncRead(kLength, 10, buffer.data()));
  EXPECT_EQ(E_FAIL, reader_->SyncRead(kLength + 1, 10, buffer.data()));
  EXPECT_EQ(E_INVALIDARG, reader_->SyncRead(-1, 10, buffer.data()));
  ComPtr<TestSample> aligned = Sample(4096, 4096, 4096);
  EXPECT_EQ(S_OK, reader_->SyncReadAligned(aligned.Get()));
  EXPECT_TRUE(Holds(aligned.Get(), 4096, 4096));
  ComPtr<TestSample> empty = Sample(kLength, 16, 16);
  EXPECT_EQ(E_FAIL, reader_->SyncReadAligned(empty.Get()));
  LONGLONG total = -1, available = -1;
  EXPECT_EQ(S_OK, reader_->Length(&total, &available));
  EXPECT_EQ(kLength, total);
  EXPECT_EQ(kLength, available);
}

// A puller may ask for nothing at the very end of the resource (the system's
// stream splitter does, once it has read the last byte): there is nothing
// missing, so that succeeds at once, also over bytes not yet downloaded.
TEST_F(NetworkSourceFilterTest, AZeroByteSynchronousReadSucceedsAtOnce) {
  Serve(kLength, 1000);
  std::vector<uint8_t> buffer(16, kUntouched);
  struct Case {
    int64_t position;
    HRESULT result;
  } cases[] = {
      {0, S_OK},
      {50000, S_OK},  // not downloaded: must not wait
      {kLength, S_OK},
      {kLength + 1, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(c.result, reader_->SyncRead(c.position, 0, buffer.data()));
    EXPECT_EQ(c.result, reader_->SyncRead(c.position, 0, nullptr));
  }
  EXPECT_EQ(std::vector<uint8_t>(16, kUntouched), buffer);
}

TEST_F(NetworkSourceFilterTest, BadSamplesAreRefused) {
  Serve(kLength, kLength);
  ComPtr<TestSample> small = Sample(0, 4096, 4095);
  EXPECT_EQ(E_OUTOFMEMORY, reader_->Request(small.Get(), 1));
  EXPECT_EQ(E_OUTOFMEMORY, reader_->SyncReadAligned(small.Get()));
  ComPtr<TestSample> untimed = com::Adopt(new TestSample(4096));
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, reader_->Request(untimed.Get(), 1));
  ComPtr<TestSample> backwards = Sample(100, -50, 4096);
  EXPECT_EQ(E_INVALIDARG, reader_->Request(backwards.Get(), 1));
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(E_FAIL, reader_->WaitForNext(0, &got, &user));
}

TEST_F(NetworkSourceFilterTest, WithoutALengthNothingIsClippedAndReadsWait) {
  Serve(0, 50000);
  LONGLONG total = -1, available = -1;
  EXPECT_EQ(S_OK, reader_->Length(&total, &available));
  EXPECT_EQ(0, total);
  EXPECT_EQ(0, available);
  ComPtr<TestSample> sample = Sample(40000, 20000, 20000);
  ASSERT_EQ(S_OK, reader_->Request(sample.Get(), 5));
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(VFW_E_TIMEOUT, reader_->WaitForNext(0, &got, &user));
  EXPECT_EQ(nullptr, got);
  // The browser delivers the rest from its own thread.
  std::thread browser(
      [&] { source_->Write(50000, 50000, resource_.data() + 50000); });
  ASSERT_EQ(S_OK, reader_->WaitForNext(INFINITE, &got, &user));
  browser.join();
  EXPECT_EQ(static_cast<IMediaSample*>(sample.Get()), got);
  EXPECT_EQ(5u, user);
  EXPECT_TRUE(Holds(sample.Get(), 40000, 20000));
}

// A read filled at once and a read queued and filled later by a write on
// the reader's own thread: each is handed back exactly once.
TEST_F(NetworkSourceFilterTest, FilledAtOnceAndQueuedReadsComeBackOnceEach) {
  Serve(kLength, 32768);
  ComPtr<TestSample> at_once = Sample(0, 16384, 16384);
  ComPtr<TestSample> queued = Sample(65536, 16384, 16384);
  ASSERT_EQ(S_OK, reader_->Request(at_once.Get(), 1));
  ASSERT_EQ(S_OK, reader_->Request(queued.Get(), 2));
  source_->Write(32768, static_cast<int32_t>(kLength - 32768),
                 resource_.data() + 32768);
  std::vector<DWORD_PTR> users;
  for (int i = 0; i < 2; ++i) {
    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(S_OK, reader_->WaitForNext(1000, &got, &user));
    users.push_back(user);
  }
  EXPECT_EQ((std::vector<DWORD_PTR>{1, 2}), users);
  EXPECT_TRUE(Holds(at_once.Get(), 0, 16384));
  EXPECT_TRUE(Holds(queued.Get(), 65536, 16384));
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(E_FAIL, reader_->WaitForNext(0, &got, &user));
}

TEST_F(NetworkSourceFilterTest, FlushEndsAnInfiniteWaitAndReadsWorkAfterIt) {
  Serve(kLength, 1000);
  ComPtr<TestSample> sample = Sample(50000, 1000, 1000);
  ASSERT_EQ(S_OK, reader_->Request(sample.Get(), 9));
  std::atomic<uint64_t> tid{0};
  HRESULT waited = S_OK;
  IMediaSample* got = reinterpret_cast<IMediaSample*>(1);
  std::thread puller([&] {
    tid = CurrentThreadTag();
    DWORD_PTR user = 0;
    waited = reader_->WaitForNext(INFINITE, &got, &user);
  });
  while (tid.load() == 0)
    std::this_thread::yield();
  ASSERT_TRUE(WaitUntilBlocked(tid.load()));
  IPin* pin = filter_->GetPin(0);
  EXPECT_EQ(S_OK, pin->BeginFlush());
  puller.join();
  EXPECT_EQ(VFW_E_WRONG_STATE, waited);
  EXPECT_EQ(nullptr, got);
  // Requests are refused while flushing and served again after; a
  // synchronous read that starts during the flush is served (splitters read
  // on through a seek's flush).
  ComPtr<TestSample> during = Sample(0, 100, 100);
  EXPECT_EQ(VFW_E_WRONG_STATE, reader_->Request(during.Get(), 1));
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(S_OK, reader_->SyncRead(0, 100, buffer.data()));
  EXPECT_EQ(S_OK, pin->EndFlush());
  EXPECT_EQ(S_OK, reader_->SyncRead(0, 100, buffer.data()));
  ASSERT_EQ(S_OK, reader_->Request(during.Get(), 3));
  DWORD_PTR user = 0;
  EXPECT_EQ(S_OK, reader_->WaitForNext(0, &got, &user));
  EXPECT_EQ(3u, user);
}

TEST_F(NetworkSourceFilterTest, AFlushDestroysReadsFilledAtOnce) {
  Serve(kLength, kLength);
  ComPtr<TestSample> sample = Sample(0, 100, 100);
  ASSERT_EQ(S_OK, reader_->Request(sample.Get(), 1));
  EXPECT_EQ(S_OK, reader_->BeginFlush());
  EXPECT_EQ(S_OK, reader_->EndFlush());
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(E_FAIL, reader_->WaitForNext(0, &got, &user));
}

TEST_F(NetworkSourceFilterTest, TheEndOfTheStreamEndsReads) {
  Serve(kLength, 1000);
  std::atomic<uint64_t> tid{0};
  HRESULT waited = E_UNEXPECTED;
  std::vector<uint8_t> buffer(2000);
  std::thread puller([&] {
    tid = CurrentThreadTag();
    waited = reader_->SyncRead(500, 2000, buffer.data());
  });
  while (tid.load() == 0)
    std::this_thread::yield();
  ASSERT_TRUE(WaitUntilBlocked(tid.load()));
  source_->OnStreamClosed();
  puller.join();
  EXPECT_EQ(S_FALSE, waited);  // cut short by the end
  EXPECT_EQ(E_FAIL, reader_->SyncRead(5000, 10, buffer.data()));
  ComPtr<TestSample> sample = Sample(5000, 10, 10);
  EXPECT_EQ(E_FAIL, reader_->Request(sample.Get(), 1));
}

TEST_F(NetworkSourceFilterTest, RequestAllocatorFillsInDefaults) {
  ALLOCATOR_PROPERTIES zero = {0, 0, 0, 0};
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(S_OK, reader_->RequestAllocator(nullptr, &zero,
                                            allocator.GetAddressOf()));
  ASSERT_TRUE(allocator);
  ALLOCATOR_PROPERTIES got = {};
  ASSERT_EQ(S_OK, allocator->GetProperties(&got));
  EXPECT_EQ(3, got.cBuffers);
  EXPECT_EQ(65536, got.cbBuffer);
  EXPECT_EQ(1, got.cbAlign);
  // A preferred allocator is the one handed back, with the asked sizes.
  ALLOCATOR_PROPERTIES asked = {2, 4096, 16, 0};
  ComPtr<IMemAllocator> again;
  ASSERT_EQ(S_OK, reader_->RequestAllocator(allocator.Get(), &asked,
                                            again.GetAddressOf()));
  EXPECT_EQ(allocator, again);
  ASSERT_EQ(S_OK, again->GetProperties(&got));
  EXPECT_EQ(2, got.cBuffers);
  EXPECT_EQ(4096, got.cbBuffer);
  EXPECT_EQ(16, got.cbAlign);
}

TEST_F(NetworkSourceFilterTest, APeerThatNeverAsksForTheReaderIsNotConnected) {
  IPin* pin = filter_->GetPin(0);
  ComPtr<NoReaderPin> peer(new NoReaderPin());
  EXPECT_EQ(VFW_E_NO_TRANSPORT, pin->Connect(peer.Get(), nullptr));
  // Neither side keeps the failed connection.
  ComPtr<IPin> connected;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, pin->ConnectedTo(connected.GetAddressOf()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED,
            peer->ConnectedTo(connected.ReleaseAndGetAddressOf()));
  EXPECT_EQ(E_POINTER, pin->Connect(nullptr, nullptr));
  EXPECT_EQ(E_FAIL,
            static_cast<IMemInputPin*>(filter_->GetPin(0))->Receive(nullptr));
}

}  // namespace
}  // namespace media_plugin
