// The stream loaders driven directly, as the plug-in sees them through its
// NPP_* stream calls: a file, and http against the test server. The same
// tests run on Linux (libcurl) and in the Windows build (WinHTTP, under
// Wine), so both keep one contract.
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "host/file_stream_loader.h"
#include "host/http_stream_loader.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/temp_dir.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/host/http_test_server.h"

namespace host_test {
namespace {

constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(60);

std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 2463534242u) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

// The plug-in's side of one stream: records every call in order and keeps
// the bytes at their offsets. The NPP's pdata points at it.
class StreamRecord : public host::StreamLoader::Delegate {
 public:
  struct Write {
    int64_t offset;
    int64_t length;
    int64_t sequential_end;  // sequential bytes delivered before this one
  };

  // Plug-in thread calls (through the table below).
  NPError NewStream(NPStream* stream, NPBool seekable) {
    base::AutoLock hold(lock_);
    events_.push_back("open " + std::to_string(stream->end) +
                      (seekable ? " seekable " : " ") + stream->url);
    changed_.Broadcast();
    return NPERR_NO_ERROR;
  }
  int32_t WriteBytes(int32_t offset, int32_t length, const void* data) {
    base::AutoLock hold(lock_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes_.size() < static_cast<size_t>(offset + length))
      bytes_.resize(static_cast<size_t>(offset + length));
    std::copy(bytes, bytes + length, bytes_.begin() + offset);
    writes_.push_back({offset, length, sequential_end_});
    if (offset == sequential_end_)
      sequential_end_ += length;
    changed_.Broadcast();
    return length;
  }
  void Redirect(const char* url, int32_t status) {
    base::AutoLock hold(lock_);
    events_.push_back("redirect " + std::to_string(status) + " " + url);
  }
  void Destroyed(NPReason reason) {
    base::AutoLock hold(lock_);
    events_.push_back("destroy " + std::to_string(reason));
  }

  // Delegate.
  void OnLoaderRedirect(host::StreamLoader*,
                        const std::string&,
                        int32_t) override {}
  void OnLoaderOpened(host::StreamLoader*) override {}
  void OnLoaderBytes(host::StreamLoader*, int64_t) override {}
  void OnLoaderEnded(host::StreamLoader*,
                     host::StreamEnd end,
                     const std::string& reason) override {
    base::AutoLock hold(lock_);
    ended_ = true;
    end_ = end;
    reason_ = reason;
    changed_.Broadcast();
  }

  // Test thread.
  bool WaitForEnd() {
    return WaitFor([this] { return ended_; });
  }
  bool WaitForOpen() {
    return WaitFor([this] {
      return ended_ || std::any_of(events_.begin(), events_.end(),
                                   [](const std::string& e) {
                                     return e.rfind("open", 0) == 0;
                                   });
    });
  }
  host::StreamEnd end() {
    base::AutoLock hold(lock_);
    return end_;
  }
  std::string reason() {
    base::AutoLock hold(lock_);
    return reason_;
  }
  std::vector<std::string> events() {
    base::AutoLock hold(lock_);
    return events_;
  }
  std::vector<uint8_t> bytes() {
    base::AutoLock hold(lock_);
    return bytes_;
  }
  std::vector<Write> writes() {
    base::AutoLock hold(lock_);
    return writes_;
  }

 private:
  template <typename Done>
  bool WaitFor(Done done) {
    base::AutoLock hold(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kTimeout;
    while (!done()) {
      base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
    return true;
  }

  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  std::vector<std::string> events_;
  std::vector<uint8_t> bytes_;
  std::vector<Write> writes_;
  int64_t sequential_end_ = 0;
  bool ended_ = false;
  host::StreamEnd end_ = host::StreamEnd::kDone;
  std::string reason_;
};

StreamRecord* RecordOf(NPP instance) {
  return static_cast<StreamRecord*>(instance->pdata);
}

NPPluginFuncs RecordingFuncs() {
  NPPluginFuncs funcs = {};
  funcs.size = sizeof(funcs);
  funcs.newstream = [](NPP instance, NPMIMEType, NPStream* stream,
                       NPBool seekable, uint16_t* stype) {
    *stype = NP_NORMAL;
    return RecordOf(instance)->NewStream(stream, seekable);
  };
  funcs.writeready = [](NPP, NPStream*) -> int32_t { return 1 << 20; };
  funcs.write = [](NPP instance, NPStream*, int32_t offset, int32_t length,
                   void* buffer) {
    return RecordOf(instance)->WriteBytes(offset, length, buffer);
  };
  funcs.destroystream = [](NPP instance, NPStream*,
                           NPReason reason) -> NPError {
    RecordOf(instance)->Destroyed(reason);
    return NPERR_NO_ERROR;
  };
  funcs.urlredirectnotify = [](NPP instance, const char* url, int32_t status,
                               void*) {
    RecordOf(instance)->Redirect(url, status);
  };
  return funcs;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_thread_.Start());
    ASSERT_TRUE(server_.Start());
    npp_.pdata = &record_;
  }
  void TearDown() override {
    if (loader_) {
      RunOnPluginThread([this] { loader_->Abort(false); });
      loader_->Join();
      loader_ = nullptr;
    }
    plugin_thread_.Stop();
  }

  void RunOnPluginThread(std::function<void()> task) {
    auto done = std::make_shared<base::WaitableEvent>(
        base::WaitableEvent::ResetPolicy::kManual);
    ASSERT_TRUE(plugin_thread_.task_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host_test::LoaderTest::RunOnPluginThread"),
        [task, done] {
          task();
          done->Signal();
        }));
    done->Wait();
  }

  host::StreamLoader::Params ParamsFor(const std::string& url) {
    host::StreamLoader::Params params;
    params.instance = &npp_;
    params.plugin = &funcs_;
    params.plugin_runner = plugin_thread_.task_runner();
    params.delegate = &record_;
    params.url = url;
    params.mime_type = "video/mp4";
    params.max_redirects = 3;
    params.connect_timeout_ms = 10000;
    params.low_speed_time_s = 20;
    return params;
  }

  void StartHttp(const std::string& path) {
    loader_ = new host::HttpStreamLoader(ParamsFor(server_.Url(path)));
    loader_->Start();
  }

  HttpTestServer::Resource Body(std::vector<uint8_t> bytes) {
    HttpTestServer::Resource resource;
    resource.body =
        std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return resource;
  }

  std::vector<HttpTestServer::Request> RequestsFor(const std::string& path) {
    std::vector<HttpTestServer::Request> out;
    for (const auto& request : server_.Requests()) {
      if (request.path == path)
        out.push_back(request);
    }
    return out;
  }

  base::Thread plugin_thread_{"Loader test plug-in thread"};
  HttpTestServer server_;
  StreamRecord record_;
  NPPluginFuncs funcs_ = RecordingFuncs();
  NPP_t npp_ = {};
  base::scoped_refptr<host::StreamLoader> loader_;
};

TEST_F(LoaderTest, FileIsDeliveredWholeInOrder) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.path() + "/clip.bin";
  const std::vector<uint8_t> bytes = Pattern(300000);
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(fclose(file), 0);

  loader_ = new host::FileStreamLoader(ParamsFor(path), path);
  loader_->Start();
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kDone) << record_.reason();
  EXPECT_EQ(record_.bytes(), bytes);
  for (const auto& write : record_.writes())
    EXPECT_EQ(write.offset, write.sequential_end);
}

TEST_F(LoaderTest, MissingFileOpensNoStreamAndSaysWhy) {
  const std::string path = "no-such-directory/no-such-file.mp4";
  loader_ = new host::FileStreamLoader(ParamsFor(path), path);
  loader_->Start();
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kOpenFailed);
  EXPECT_FALSE(record_.reason().empty());
  EXPECT_TRUE(record_.events().empty());
}

TEST_F(LoaderTest, HttpBodyWithLengthIsDeliveredAndSeekable) {
  const std::vector<uint8_t> bytes = Pattern(500000);
  server_.Add("/clip.mp4", Body(bytes));
  StartHttp("/clip.mp4");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kDone) << record_.reason();
  EXPECT_EQ(record_.bytes(), bytes);
  ASSERT_FALSE(record_.events().empty());
  EXPECT_EQ(record_.events()[0],
            "open 500000 seekable " + server_.Url("/clip.mp4"));
}

TEST_F(LoaderTest, RequestReadIsFetchedWithARangeAheadOfTheSequentialBytes) {
  const std::vector<uint8_t> bytes = Pattern(400000);
  HttpTestServer::Resource resource = Body(bytes);
  // Slow enough that the sequential bytes are far from the range's offset
  // when it is asked for.
  resource.bytes_per_second = 100000;
  server_.Add("/slow.mp4", resource);
  StartHttp("/slow.mp4");
  ASSERT_TRUE(record_.WaitForOpen());
  const int64_t kOffset = 300000, kLength = 20000;
  NPError result = NPERR_GENERIC_ERROR;
  RunOnPluginThread([&] {
    NPByteRange range = {static_cast<int32_t>(kOffset),
                         static_cast<uint32_t>(kLength), nullptr};
    result = loader_->RequestRead(&range);
  });
  ASSERT_EQ(result, NPERR_NO_ERROR);
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kDone) << record_.reason();
  EXPECT_EQ(record_.bytes(), bytes);

  bool range_ahead = false;
  for (const auto& write : record_.writes()) {
    if (write.offset == kOffset && write.sequential_end < kOffset)
      range_ahead = true;
  }
  EXPECT_TRUE(range_ahead);
  std::vector<std::string> ranges;
  for (const auto& request : RequestsFor("/slow.mp4")) {
    if (!request.range.empty())
      ranges.push_back(request.range);
  }
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=300000-319999"});
}

TEST_F(LoaderTest, RedirectsAreAnnouncedInOrderBeforeTheBytes) {
  const std::vector<uint8_t> bytes = Pattern(100000);
  server_.Add("/final.mp4", Body(bytes));
  HttpTestServer::Resource second;
  second.redirect_to = "/final.mp4";  // relative: resolved by the loader
  server_.Add("/second", second);
  HttpTestServer::Resource first;
  first.redirect_to = server_.Url("/second");
  server_.Add("/first", first);
  StartHttp("/first");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kDone) << record_.reason();
  const std::vector<std::string> expected = {
      "redirect 302 " + server_.Url("/second"),
      "redirect 302 " + server_.Url("/final.mp4"),
      "open 100000 seekable " + server_.Url("/final.mp4"),
      "destroy 0",
  };
  EXPECT_EQ(record_.events(), expected);
  EXPECT_EQ(record_.bytes(), bytes);
}

TEST_F(LoaderTest, TooManyRedirectsFailWithTheReason) {
  HttpTestServer::Resource loop;
  loop.redirect_to = "/loop";
  server_.Add("/loop", loop);
  StartHttp("/loop");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kOpenFailed);
  EXPECT_NE(record_.reason().find("too many redirects (more than 3)"),
            std::string::npos)
      << record_.reason();
}

TEST_F(LoaderTest, ErrorStatusOpensNoStreamAndCarriesItsReason) {
  HttpTestServer::Resource unavailable;
  unavailable.status = 503;
  server_.Add("/gone", unavailable);
  StartHttp("/gone");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kOpenFailed);
  // The server's own words follow the code.
  EXPECT_EQ(record_.reason(), "HTTP 503 Error");
  EXPECT_TRUE(record_.events().empty());
}

TEST_F(LoaderTest, BrokenBodyIsResumedFromTheFirstMissingByte) {
  const std::vector<uint8_t> bytes = Pattern(300000);
  HttpTestServer::Resource resource = Body(bytes);
  resource.etag = "\"v1\"";
  resource.cut_after = 120000;
  resource.misbehave_requests = 1;
  server_.Add("/cut.mp4", resource);
  StartHttp("/cut.mp4");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kDone) << record_.reason();
  EXPECT_EQ(record_.bytes(), bytes);
  const auto requests = RequestsFor("/cut.mp4");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=120000-299999");
  EXPECT_EQ(requests[1].if_range, "\"v1\"");
}

TEST_F(LoaderTest, ResumeIsRefusedWhenTheResourceChanged) {
  HttpTestServer::Resource resource = Body(Pattern(300000));
  resource.etag = "\"v1\"";
  resource.etag_later = "\"v2\"";
  resource.cut_after = 120000;
  resource.misbehave_requests = 1;
  server_.Add("/changed.mp4", resource);
  StartHttp("/changed.mp4");
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kNetworkError);
  EXPECT_NE(record_.reason().find("not 206"), std::string::npos)
      << record_.reason();
  // Nothing of the other version was spliced in.
  EXPECT_EQ(record_.bytes().size(), 120000u);
}

TEST_F(LoaderTest, AbortEndsAReaderWaitingOnAStalledServer) {
  HttpTestServer::Resource resource = Body(Pattern(200000));
  resource.stall_after = 1000;
  server_.Add("/stall.mp4", resource);
  host::StreamLoader::Params params = ParamsFor(server_.Url("/stall.mp4"));
  // Far longer than the bound below: ending by the transfer's own time-out
  // does not count.
  params.low_speed_time_s = 120;
  loader_ = new host::HttpStreamLoader(std::move(params));
  loader_->Start();
  ASSERT_TRUE(record_.WaitForOpen());
  // The reader is blocked on the network now (the server sends nothing
  // more until it stops, after this test's verdict); the abort must end it.
  const base::TimeTicks aborted_at = base::TimeTicks::Now();
  RunOnPluginThread([this] { loader_->Abort(/*tell_plugin=*/true); });
  loader_->Join();
  EXPECT_LT(base::TimeTicks::Now() - aborted_at,
            base::TimeDelta::FromSeconds(15));
  EXPECT_TRUE(loader_->reader_exited());
  ASSERT_TRUE(record_.WaitForEnd());
  EXPECT_EQ(record_.end(), host::StreamEnd::kAborted);
  EXPECT_EQ(record_.events().back(),
            "destroy " + std::to_string(NPRES_USER_BREAK));
}

}  // namespace
}  // namespace host_test
