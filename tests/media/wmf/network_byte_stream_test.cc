// NetworkByteStream over a real NetworkSource fed by a scripted browser,
// with Media Foundation's own work queue delivering the completions.
#include "npapi/media/wmf/network_byte_stream.h"

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/network_source.h"
#include "npapi/media/wmf/mf_library.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/media/wmf/mf_test_support.h"
#include "tests/support/network_source_test_util.h"
#include "tests/support/scripted_browser.h"

namespace media_plugin {
namespace {

constexpr base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(30);
constexpr DWORD kBaseCaps = MFBYTESTREAM_IS_READABLE |
                            MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_IS_REMOTE;
constexpr QWORD kNoLength = static_cast<QWORD>(-1);

// One asynchronous read as the caller sees it: BeginRead's buffer, then the
// callback's EndRead on whatever thread ran it.
struct AsyncRead {
  explicit AsyncRead(ULONG size) : buffer(size) {}

  std::vector<uint8_t> buffer;
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::kManual};
  // Held back until released when set: the callback waits before EndRead.
  base::WaitableEvent* gate = nullptr;
  std::atomic<int> invocations{0};
  HRESULT end_result = E_UNEXPECTED;
  ULONG bytes_read = 0;
  std::string thread_name;
  std::thread::id thread_id;
};

class NetworkByteStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PinnedMfplat();
    library_ = std::make_unique<MfLibrary>();
    ASSERT_NE(nullptr, library_->MFStartup);
    ASSERT_EQ(S_OK, library_->MFStartup(0x00010070, 1));
    ASSERT_TRUE(media_thread_.Start());
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
  }

  void TearDown() override {
    if (stream_)
      stream_->Release();
    stream_ = nullptr;
    // Runs every completion still queued before it returns.
    EXPECT_EQ(S_OK, library_->MFShutdown());
    browser_.reset();
    source_.reset();
    media_thread_.Stop();
    library_.reset();
  }

  void Open(int64_t size, bool announce_length) {
    resource_ = MakeResource(size);
    browser_ = std::make_unique<ScriptedBrowser>(&resource_, source_.get());
    browser_->OpenStream(/*seekable=*/true, announce_length);
    stream_ = new NetworkByteStream(source_.get(), library_.get());
  }

  void Deliver(int64_t from, int64_t to) {
    browser_->StreamSequential(from, to, /*stop_on_range_request=*/false);
    ASSERT_TRUE(
        WaitUntil([&] { return source_->GetDownloadedBytes() >= to - from; }));
  }

  HRESULT BeginRead(AsyncRead* read) {
    auto* callback = new ClosureCallback([this, read](IMFAsyncResult* result) {
      if (read->gate)
        read->gate->Wait();
      read->thread_name = base::CurrentThreadName();
      read->thread_id = std::this_thread::get_id();
      read->end_result = stream_->EndRead(result, &read->bytes_read);
      ++read->invocations;
      read->done.Signal();
    });
    const HRESULT hr = stream_->BeginRead(
        read->buffer.data(), static_cast<ULONG>(read->buffer.size()), callback,
        nullptr);
    callback->Release();
    return hr;
  }

  QWORD Position() {
    QWORD position = 0;
    EXPECT_EQ(S_OK, stream_->GetCurrentPosition(&position));
    return position;
  }

  // Only for checks that expect nothing: a finished request this finds is
  // taken out of the source.
  bool AsyncReadsQueued() {
    ReadRequest* finished = nullptr;
    return source_->WaitForCompletion(0, &finished) !=
           NetworkSource::kWaitNothingQueued;
  }

  base::Thread media_thread_{"Media plugin thread"};
  std::unique_ptr<MfLibrary> library_;
  std::vector<uint8_t> resource_;
  std::unique_ptr<NetworkSource> source_;
  std::unique_ptr<ScriptedBrowser> browser_;
  NetworkByteStream* stream_ = nullptr;
};

TEST_F(NetworkByteStreamTest,
       CapabilitiesDropPartialDownloadOnceEverythingArrived) {
  Open(300000, /*announce_length=*/true);
  DWORD caps = 0;
  ASSERT_EQ(S_OK, stream_->GetCapabilities(&caps));
  EXPECT_EQ(kBaseCaps | MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED, caps);
  QWORD length = 0;
  ASSERT_EQ(S_OK, stream_->GetLength(&length));
  EXPECT_EQ(300000u, length);

  Deliver(0, 300000);
  ASSERT_EQ(S_OK, stream_->GetCapabilities(&caps));
  EXPECT_EQ(kBaseCaps, caps);
}

TEST_F(NetworkByteStreamTest, WithoutALengthNothingIsClampedAndTheEndWaits) {
  Open(5000, /*announce_length=*/false);
  QWORD length = 0;
  ASSERT_EQ(S_OK, stream_->GetLength(&length));
  EXPECT_EQ(kNoLength, length);
  Deliver(0, 5000);

  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(5000));
  BOOL end = TRUE;
  ASSERT_EQ(S_OK, stream_->IsEndOfStream(&end));
  EXPECT_FALSE(end);  // more may come while the stream is open
  source_->OnStreamClosed();
  ASSERT_EQ(S_OK, stream_->IsEndOfStream(&end));
  EXPECT_TRUE(end);  // now the end is what was downloaded
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(4999));
  ASSERT_EQ(S_OK, stream_->IsEndOfStream(&end));
  EXPECT_FALSE(end);

  // Once it has ended, reads stop at that end as at an announced length: a
  // read across it is short, one at it reads nothing; neither fails.
  std::vector<uint8_t> buffer(200);
  ULONG read = 0;
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(4900));
  EXPECT_EQ(S_OK, stream_->Read(buffer.data(), 200, &read));
  EXPECT_EQ(100u, read);
  EXPECT_EQ(5000u, Position());
  buffer.resize(read);
  EXPECT_TRUE(SameBytes(resource_, 4900, buffer));
  read = 99;
  EXPECT_EQ(S_OK, stream_->Read(buffer.data(), 100, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(5000u, Position());

  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(4950));
  AsyncRead across(200);
  ASSERT_EQ(S_OK, BeginRead(&across));
  ASSERT_TRUE(across.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, across.end_result);
  EXPECT_EQ(50u, across.bytes_read);
  across.buffer.resize(across.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 4950, across.buffer));
  AsyncRead at_end(100);
  ASSERT_EQ(S_OK, BeginRead(&at_end));
  ASSERT_TRUE(at_end.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, at_end.end_result);
  EXPECT_EQ(0u, at_end.bytes_read);
}

struct ClampCase {
  QWORD position;
  ULONG size;
  ULONG expected_bytes;
  QWORD expected_position;
};

class NetworkByteStreamClampTest
    : public NetworkByteStreamTest,
      public ::testing::WithParamInterface<ClampCase> {};

TEST_P(NetworkByteStreamClampTest, SyncAndAsyncReadsStopAtTheTotalLength) {
  const ClampCase& c = GetParam();
  Open(1000, /*announce_length=*/true);
  Deliver(0, 1000);

  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(c.position));
  std::vector<uint8_t> buffer(c.size);
  ULONG read = 12345;
  ASSERT_EQ(S_OK, stream_->Read(buffer.data(), c.size, &read));
  EXPECT_EQ(c.expected_bytes, read);
  EXPECT_EQ(c.expected_position, Position());
  buffer.resize(read);
  EXPECT_TRUE(SameBytes(resource_, static_cast<int64_t>(c.position), buffer));

  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(c.position));
  AsyncRead async(c.size);
  ASSERT_EQ(S_OK, BeginRead(&async));
  EXPECT_EQ(c.expected_position, Position());
  ASSERT_TRUE(async.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, async.end_result);
  EXPECT_EQ(c.expected_bytes, async.bytes_read);
  async.buffer.resize(async.bytes_read);
  EXPECT_TRUE(
      SameBytes(resource_, static_cast<int64_t>(c.position), async.buffer));
}

INSTANTIATE_TEST_SUITE_P(Reads,
                         NetworkByteStreamClampTest,
                         ::testing::Values(ClampCase{0, 100, 100, 100},
                                           ClampCase{950, 100, 50, 1000},
                                           ClampCase{1000, 10, 0, 1000},
                                           ClampCase{1200, 10, 0, 1200}));

TEST_F(NetworkByteStreamTest, SyncReadBlocksUntilTheBytesArrive) {
  Open(200000, /*announce_length=*/true);
  std::vector<uint8_t> buffer(150000);
  std::atomic<bool> returned{false};
  HRESULT hr = E_UNEXPECTED;
  ULONG read = 0;
  std::thread reader([&] {
    hr = stream_->Read(buffer.data(), 150000, &read);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  EXPECT_FALSE(returned);
  browser_->StreamSequential(0, 200000, false);
  reader.join();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(150000u, read);
  EXPECT_TRUE(SameBytes(resource_, 0, buffer));
  EXPECT_EQ(150000u, Position());
}

TEST_F(NetworkByteStreamTest,
       AsyncReadCompletesOnTheWorkQueueAndEndReadCollects) {
  Open(200000, /*announce_length=*/true);
  AsyncRead queued(100000);
  ASSERT_EQ(S_OK, BeginRead(&queued));
  EXPECT_EQ(100000u, Position());  // advanced at once
  EXPECT_FALSE(queued.done.IsSignaled());
  EXPECT_TRUE(AsyncReadsQueued());

  // The browser thread's Write completes it; the callback runs elsewhere.
  browser_->StreamSequential(0, 200000, false);
  ASSERT_TRUE(queued.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, queued.end_result);
  EXPECT_EQ(100000u, queued.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 0, queued.buffer));
  EXPECT_NE("ScriptedBrowser thread", queued.thread_name);
  EXPECT_NE("NetworkSource thread", queued.thread_name);
  EXPECT_NE(std::this_thread::get_id(), queued.thread_id);
  // EndRead took the request out of the source.
  EXPECT_FALSE(AsyncReadsQueued());

  // Bytes already there: completed inside BeginRead, still not inline.
  AsyncRead ready(50000);
  ASSERT_EQ(S_OK, BeginRead(&ready));
  ASSERT_TRUE(ready.done.TimedWait(kGenerous));
  EXPECT_EQ(50000u, ready.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 100000, ready.buffer));
  EXPECT_NE(std::this_thread::get_id(), ready.thread_id);
}

TEST_F(NetworkByteStreamTest, EndOfStreamAndEndedStreamComplete) {
  Open(1000, /*announce_length=*/false);
  Deliver(0, 1000);
  // Reads waiting past the data when a stream without a length ends are
  // completed with what they have: the short reads at the end.
  AsyncRead aborted(4000);
  ASSERT_EQ(S_OK, BeginRead(&aborted));
  EXPECT_FALSE(aborted.done.IsSignaled());
  std::vector<uint8_t> buffer(100);
  ULONG read = 0;
  HRESULT sync_hr = E_UNEXPECTED;
  std::thread reader([&] {
    EXPECT_EQ(S_OK, stream_->SetCurrentPosition(950));
    sync_hr = stream_->Read(buffer.data(), 100, &read);
  });
  ASSERT_TRUE(WaitUntil([&] { return source_->BlockedReaders() == 1; }));
  source_->OnStreamClosed();
  reader.join();
  ASSERT_TRUE(aborted.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, aborted.end_result);
  EXPECT_EQ(1000u, aborted.bytes_read);
  aborted.buffer.resize(aborted.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 0, aborted.buffer));
  EXPECT_EQ(S_OK, sync_hr);
  EXPECT_EQ(50u, read);
  EXPECT_EQ(1000u, Position());
  buffer.resize(read);
  EXPECT_TRUE(SameBytes(resource_, 950, buffer));
}

TEST_F(NetworkByteStreamTest, StreamCutShortRefusesReadsOfMissingBytes) {
  Open(1000, /*announce_length=*/true);
  Deliver(0, 600);
  source_->OnStreamClosed();
  // After the end the source refuses reads of missing bytes: E_FAIL, and the
  // callback still runs once.
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(700));
  AsyncRead refused(10);
  EXPECT_EQ(E_FAIL, BeginRead(&refused));
  EXPECT_EQ(700u, Position());
  ASSERT_TRUE(refused.done.TimedWait(kGenerous));
  EXPECT_EQ(0u, refused.bytes_read);
  EXPECT_EQ(1, refused.invocations.load());
}

TEST_F(NetworkByteStreamTest, ReadAtTheTotalLengthCompletesWithZeroBytes) {
  Open(1000, /*announce_length=*/true);
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(1000));
  AsyncRead at_end(100);
  ASSERT_EQ(S_OK, BeginRead(&at_end));
  ASSERT_TRUE(at_end.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, at_end.end_result);
  EXPECT_EQ(0u, at_end.bytes_read);
  EXPECT_NE(std::this_thread::get_id(), at_end.thread_id);
  BOOL end = FALSE;
  ASSERT_EQ(S_OK, stream_->IsEndOfStream(&end));
  EXPECT_TRUE(end);
}

struct SeekCase {
  int origin;
  LONGLONG offset;
  HRESULT expected;
  QWORD expected_position;
};

class NetworkByteStreamSeekTest
    : public NetworkByteStreamTest,
      public ::testing::WithParamInterface<SeekCase> {};

TEST_P(NetworkByteStreamSeekTest, MovesFromTheOrigin) {
  const SeekCase& c = GetParam();
  Open(1000, /*announce_length=*/true);
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(100));
  QWORD reported = 777;
  EXPECT_EQ(c.expected,
            stream_->Seek(static_cast<MFBYTESTREAM_SEEK_ORIGIN>(c.origin),
                          c.offset, 0, &reported));
  EXPECT_EQ(c.expected_position, Position());
  if (c.expected == S_OK) {
    EXPECT_EQ(c.expected_position, reported);
  }
}

INSTANTIATE_TEST_SUITE_P(Origins,
                         NetworkByteStreamSeekTest,
                         ::testing::Values(SeekCase{msoBegin, 10, S_OK, 10},
                                           SeekCase{msoCurrent, -40, S_OK, 60},
                                           SeekCase{msoCurrent, 50, S_OK, 150},
                                           SeekCase{2, 5, E_INVALIDARG, 100}));

TEST_F(NetworkByteStreamTest, SeekCancellingPendingIoDropsQueuedReads) {
  Open(300000, /*announce_length=*/true);
  AsyncRead first(1000);
  AsyncRead second(1000);
  ASSERT_EQ(S_OK, BeginRead(&first));
  ASSERT_EQ(S_OK, BeginRead(&second));
  ASSERT_TRUE(AsyncReadsQueued());

  QWORD position = 0;
  ASSERT_EQ(S_OK,
            stream_->Seek(msoBegin, 5000,
                          MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO, &position));
  EXPECT_EQ(5000u, position);
  EXPECT_FALSE(AsyncReadsQueued());

  // Later reads are accepted again and complete.
  Deliver(0, 300000);
  AsyncRead later(1000);
  ASSERT_EQ(S_OK, BeginRead(&later));
  ASSERT_TRUE(later.done.TimedWait(kGenerous));
  EXPECT_EQ(1000u, later.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 5000, later.buffer));

  // Everything still queued has run: the dropped reads never did.
  ASSERT_EQ(S_OK, library_->MFShutdown());
  EXPECT_EQ(0, first.invocations.load());
  EXPECT_EQ(0, second.invocations.load());
  ASSERT_EQ(S_OK, library_->MFStartup(0x00010070, 1));
}

TEST_F(NetworkByteStreamTest,
       CancellingAfterCompletionLeavesTheRequestToEndRead) {
  Open(300000, /*announce_length=*/true);
  base::WaitableEvent gate;
  AsyncRead read(1000);
  read.gate = &gate;
  ASSERT_EQ(S_OK, BeginRead(&read));
  // Completed and its callback queued, but not yet collected by EndRead:
  // the source still lists it.
  Deliver(0, 300000);
  ASSERT_EQ(S_OK,
            stream_->Seek(msoBegin, 0, MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO,
                          nullptr));
  EXPECT_FALSE(AsyncReadsQueued());
  gate.Signal();
  ASSERT_TRUE(read.done.TimedWait(kGenerous));
  EXPECT_EQ(S_OK, read.end_result);
  EXPECT_EQ(1000u, read.bytes_read);
  EXPECT_TRUE(SameBytes(resource_, 0, read.buffer));
}

// A stream replaced while a read of it waits: the source must not keep the
// read listed once nobody can remove it (data arriving later would find it).
TEST_F(NetworkByteStreamTest, DetachDropsReadsThatAreStillQueued) {
  Open(300000, /*announce_length=*/true);
  base::WaitableEvent gate;
  AsyncRead waiting(1000);
  AsyncRead completed(1000);
  completed.gate = &gate;
  ASSERT_EQ(S_OK, BeginRead(&completed));
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(200000));
  ASSERT_EQ(S_OK, BeginRead(&waiting));
  Deliver(0, 1000);  // completes the first read; its callback is held
  ASSERT_TRUE(AsyncReadsQueued());
  stream_->Detach();
  EXPECT_FALSE(AsyncReadsQueued());
  Deliver(0, 300000);  // would complete the dropped read if it were listed
  gate.Signal();
  ASSERT_TRUE(completed.done.TimedWait(kGenerous));
  EXPECT_EQ(1000u, completed.bytes_read);
  ASSERT_EQ(S_OK, library_->MFShutdown());
  EXPECT_EQ(0, waiting.invocations.load());
  ASSERT_EQ(S_OK, library_->MFStartup(0x00010070, 1));
}

TEST_F(NetworkByteStreamTest, DetachedStreamReportsTheEnd) {
  Open(1000, /*announce_length=*/true);
  Deliver(0, 1000);
  stream_->Detach();

  QWORD length = 0;
  ASSERT_EQ(S_OK, stream_->GetLength(&length));
  EXPECT_EQ(kNoLength, length);
  BOOL end = FALSE;
  ASSERT_EQ(S_OK, stream_->IsEndOfStream(&end));
  EXPECT_TRUE(end);
  DWORD caps = 0;
  ASSERT_EQ(S_OK, stream_->GetCapabilities(&caps));
  EXPECT_EQ(kBaseCaps, caps);
  std::vector<uint8_t> buffer(10);
  ULONG read = 5;
  EXPECT_EQ(E_FAIL, stream_->Read(buffer.data(), 10, &read));
  EXPECT_EQ(0u, read);
  AsyncRead async(10);
  ASSERT_EQ(S_OK, BeginRead(&async));
  ASSERT_TRUE(async.done.TimedWait(kGenerous));
  EXPECT_EQ(0u, async.bytes_read);
  EXPECT_EQ(S_OK,
            stream_->Seek(msoBegin, 3, MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO,
                          nullptr));
  EXPECT_EQ(S_OK, stream_->Close());
}

TEST_F(NetworkByteStreamTest, BadPositionsAndWritesAreRefused) {
  Open(1000, /*announce_length=*/false);
  ASSERT_EQ(S_OK, stream_->Seek(msoCurrent, -5, 0, nullptr));
  std::vector<uint8_t> buffer(10);
  ULONG read = 5;
  EXPECT_EQ(E_INVALIDARG, stream_->Read(buffer.data(), 10, &read));
  EXPECT_EQ(0u, read);
  AsyncRead async(10);
  EXPECT_EQ(E_INVALIDARG, BeginRead(&async));
  ULONG written = 0;
  EXPECT_EQ(E_NOTIMPL, stream_->Write(buffer.data(), 10, &written));
  EXPECT_EQ(E_NOTIMPL,
            stream_->BeginWrite(buffer.data(), 10, nullptr, nullptr));
  EXPECT_EQ(E_NOTIMPL, stream_->EndWrite(nullptr, &written));
  EXPECT_EQ(E_NOTIMPL, stream_->SetLength(10));
  EXPECT_EQ(S_OK, stream_->Flush());
}

// A refused read leaves its reason: the call that failed and its result.
TEST_F(NetworkByteStreamTest, RefusedReadsSayWhy) {
  Open(1000, /*announce_length=*/true);
  Deliver(0, 600);
  std::vector<uint8_t> buffer(10);
  ULONG read = 0;

  base::ClearLastFailureReason();
  ASSERT_EQ(S_OK, stream_->Seek(msoBegin, -5, 0, nullptr));
  EXPECT_EQ(E_INVALIDARG, stream_->Read(buffer.data(), 10, &read));
  std::string reason = base::LastFailureReason();
  EXPECT_NE(reason.find("byte stream Read"), std::string::npos) << reason;
  EXPECT_NE(reason.find("hr=0x80070057"), std::string::npos) << reason;

  base::ClearLastFailureReason();
  source_->OnStreamClosed();
  ASSERT_EQ(S_OK, stream_->SetCurrentPosition(700));
  AsyncRead refused(10);
  EXPECT_EQ(E_FAIL, BeginRead(&refused));
  ASSERT_TRUE(refused.done.TimedWait(kGenerous));
  reason = base::LastFailureReason();
  EXPECT_NE(reason.find("byte stream BeginRead"), std::string::npos) << reason;
  EXPECT_NE(reason.find("hr=0x80004005"), std::string::npos) << reason;
}

TEST_F(NetworkByteStreamTest, InterfacesAndTheForwardedAttributeStore) {
  Open(1000, /*announce_length=*/true);
  IMFAttributes* attributes = nullptr;
  ASSERT_EQ(S_OK,
            stream_->QueryInterface(IID_IMFAttributes,
                                    reinterpret_cast<void**>(&attributes)));
  IMFByteStream* byte_stream = nullptr;
  ASSERT_EQ(S_OK,
            attributes->QueryInterface(IID_IMFByteStream,
                                       reinterpret_cast<void**>(&byte_stream)));
  EXPECT_EQ(static_cast<IMFByteStream*>(stream_), byte_stream);
  byte_stream->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, stream_->QueryInterface(IID_IMFMediaSink, &other));
  EXPECT_EQ(nullptr, other);

  const GUID kKey = MF_BYTESTREAM_CONTENT_TYPE;
  EXPECT_EQ(S_OK, attributes->LockStore());
  EXPECT_EQ(S_OK, attributes->SetString(kKey, L"video/mp4"));
  EXPECT_EQ(S_OK, attributes->UnlockStore());
  UINT32 length = 0;
  EXPECT_EQ(S_OK, attributes->GetStringLength(kKey, &length));
  EXPECT_EQ(9u, length);
  wchar_t text[16] = {};
  EXPECT_EQ(S_OK, attributes->GetString(kKey, text, 16, &length));
  EXPECT_EQ(std::wstring(L"video/mp4"), text);
  LPWSTR allocated = nullptr;
  EXPECT_EQ(S_OK, attributes->GetAllocatedString(kKey, &allocated, &length));
  EXPECT_EQ(std::wstring(L"video/mp4"), allocated);
  CoTaskMemFree(allocated);
  MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
  EXPECT_EQ(S_OK, attributes->GetItemType(kKey, &type));
  EXPECT_EQ(MF_ATTRIBUTE_STRING, type);

  EXPECT_EQ(S_OK, attributes->SetUINT32(MF_MT_SAMPLE_SIZE, 32));
  UINT32 u32 = 0;
  EXPECT_EQ(S_OK, attributes->GetUINT32(MF_MT_SAMPLE_SIZE, &u32));
  EXPECT_EQ(32u, u32);
  EXPECT_EQ(S_OK, attributes->SetUINT64(MF_PD_DURATION, 1ull << 40));
  UINT64 u64 = 0;
  EXPECT_EQ(S_OK, attributes->GetUINT64(MF_PD_DURATION, &u64));
  EXPECT_EQ(1ull << 40, u64);
  EXPECT_EQ(S_OK, attributes->SetDouble(MF_MT_AVG_BITRATE, 2.5));
  double d = 0;
  EXPECT_EQ(S_OK, attributes->GetDouble(MF_MT_AVG_BITRATE, &d));
  EXPECT_EQ(2.5, d);
  EXPECT_EQ(S_OK, attributes->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  GUID guid = GUID_NULL;
  EXPECT_EQ(S_OK, attributes->GetGUID(MF_MT_SUBTYPE, &guid));
  EXPECT_EQ(MFVideoFormat_NV12, guid);
  const UINT8 blob[3] = {1, 2, 3};
  EXPECT_EQ(S_OK, attributes->SetBlob(MF_MT_USER_DATA, blob, 3));
  UINT32 blob_size = 0;
  EXPECT_EQ(S_OK, attributes->GetBlobSize(MF_MT_USER_DATA, &blob_size));
  EXPECT_EQ(3u, blob_size);
  UINT8 blob_copy[3] = {};
  EXPECT_EQ(S_OK, attributes->GetBlob(MF_MT_USER_DATA, blob_copy, 3, nullptr));
  EXPECT_EQ(3, blob_copy[2]);
  UINT8* blob_allocated = nullptr;
  EXPECT_EQ(S_OK, attributes->GetAllocatedBlob(MF_MT_USER_DATA, &blob_allocated,
                                               &blob_size));
  EXPECT_EQ(2, blob_allocated[1]);
  CoTaskMemFree(blob_allocated);
  EXPECT_EQ(S_OK, attributes->SetUnknown(MF_TOPONODE_SOURCE, attributes));
  IMFAttributes* unknown = nullptr;
  EXPECT_EQ(S_OK, attributes->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFAttributes,
                                         reinterpret_cast<void**>(&unknown)));
  EXPECT_EQ(attributes, unknown);
  unknown->Release();
  EXPECT_EQ(S_OK, attributes->DeleteItem(MF_TOPONODE_SOURCE));

  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = 9;
  EXPECT_EQ(S_OK, attributes->SetItem(MF_MT_FRAME_RATE, value));
  PROPVARIANT got;
  PropVariantInit(&got);
  EXPECT_EQ(S_OK, attributes->GetItem(MF_MT_FRAME_RATE, &got));
  EXPECT_EQ(9u, got.ulVal);
  BOOL same = FALSE;
  EXPECT_EQ(S_OK, attributes->CompareItem(MF_MT_FRAME_RATE, value, &same));
  EXPECT_TRUE(same);

  UINT32 count = 0;
  EXPECT_EQ(S_OK, attributes->GetCount(&count));
  EXPECT_EQ(7u, count);
  GUID first_key = GUID_NULL;
  PROPVARIANT first_value;
  PropVariantInit(&first_value);
  EXPECT_EQ(S_OK, attributes->GetItemByIndex(0, &first_key, &first_value));
  EXPECT_NE(GUID_NULL, first_key);
  PropVariantClear(&first_value);

  IMFAttributes* copy = nullptr;
  ASSERT_EQ(S_OK, library_->MFCreateAttributes(&copy, 1));
  EXPECT_EQ(S_OK, attributes->CopyAllItems(copy));
  same = FALSE;
  EXPECT_EQ(S_OK,
            attributes->Compare(copy, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same));
  EXPECT_TRUE(same);
  copy->Release();
  EXPECT_EQ(S_OK, attributes->DeleteAllItems());
  EXPECT_EQ(S_OK, attributes->GetCount(&count));
  EXPECT_EQ(0u, count);
  attributes->Release();
}

HRESULT STDAPICALLTYPE FailingCreateAttributes(IMFAttributes** out, UINT32) {
  *out = nullptr;
  return E_OUTOFMEMORY;
}

HRESULT STDAPICALLTYPE FailingCreateAsyncResult(IUnknown*,
                                                IMFAsyncCallback*,
                                                IUnknown*,
                                                IMFAsyncResult** out) {
  *out = nullptr;
  return E_OUTOFMEMORY;
}

TEST_F(NetworkByteStreamTest, PlatformFailuresAreAnsweredSafely) {
  Open(1000, /*announce_length=*/true);
  Deliver(0, 1000);
  // A library whose store and async results cannot be made.
  library_->MFCreateAttributes = &FailingCreateAttributes;
  library_->MFCreateAsyncResult = &FailingCreateAsyncResult;
  auto* stream = new NetworkByteStream(source_.get(), library_.get());
  UINT32 value = 0;
  EXPECT_EQ(E_FAIL, stream->SetUINT32(MF_MT_SAMPLE_SIZE, 1));
  EXPECT_EQ(E_FAIL, stream->GetUINT32(MF_MT_SAMPLE_SIZE, &value));
  EXPECT_EQ(E_FAIL, stream->GetCount(&value));

  // The end-of-stream completion cannot be queued: S_OK, and no callback.
  std::atomic<int> invoked{0};
  auto* callback = new ClosureCallback([&](IMFAsyncResult*) { ++invoked; });
  ASSERT_EQ(S_OK, stream->SetCurrentPosition(1000));
  std::vector<uint8_t> buffer(10);
  EXPECT_EQ(S_OK, stream->BeginRead(buffer.data(), 10, callback, nullptr));
  callback->Release();
  stream->Release();
  ASSERT_EQ(S_OK, library_->MFShutdown());
  EXPECT_EQ(0, invoked.load());
  ASSERT_EQ(S_OK, library_->MFStartup(0x00010070, 1));
}

}  // namespace
}  // namespace media_plugin
