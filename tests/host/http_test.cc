// Streams over HTTP from a loopback server: lengths, seekability, redirects
// announced before the new location's data, range requests, errors.
#include <algorithm>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "tests/host/host_test_util.h"
#include "tests/host/http_test_server.h"

namespace host_test {
namespace {

// Publishes resources on loopback servers, has the plug-in double load them by URL, and waits
// until the element counts the stream as ended. The outcome is then checked from up to three
// sides: the calls the plug-in recorded, the element's stats and the requests the server saw.
// Resources are added before the load that asks for them. The second server holds redirect
// targets, so its request log shows only what reached the new location. Tests that loop over cases
// with a server of their own destroy the element before that server goes out of scope.
class HttpTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(other_server_.Start());
  }

  HttpTestServer server_;
  HttpTestServer other_server_;
};

TEST_F(HttpTest, DeliversAResourceWithItsLengthTypeAndSeekability) {
  StartBrowser();
  // 307205 bytes is not a multiple of 64 KiB, so at least five writes are needed and they cannot
  // all be full ones.
  std::vector<uint8_t> content = Pattern(300 * 1024 + 5);
  HttpTestServer::Resource resource;
  resource.body = std::make_shared<const std::vector<uint8_t>>(content);
  resource.content_type = "video/webm; codecs=vp9";
  server_.Add("/clip.webm", resource);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(
      Control()->RequestLoad(element->npp(), server_.Url("/clip.webm"), 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  auto opened = CallsNamed("NPP_NewStream");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, server_.Url("/clip.webm"));
  // For NPP_NewStream, a carries the announced length and b the seekable flag.
  EXPECT_EQ(opened[0].a, static_cast<int64_t>(content.size()));
  EXPECT_EQ(opened[0].b, 1);
  // The parameters after the semicolon are dropped: "video/webm; codecs=vp9" reaches the plug-in
  // as "video/webm".
  EXPECT_EQ(CallsNamed("NPP_NewStream.type")[0].text, "video/webm");
  for (const CallRecord& write : CallsNamed("NPP_Write"))
    EXPECT_LE(write.b, 64 * 1024);
  auto ends = CallsNamed("NPP_DestroyStream");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, NPRES_DONE);
  // Comparing the whole vectors catches a missing tail as well as a wrong byte.
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
}

TEST_F(HttpTest, StreamsOfUnknownLengthOrWithoutRangesAreNotSeekable) {
  StartBrowser();
  std::vector<uint8_t> content = Pattern(70000);
  HttpTestServer::Resource resource;
  resource.body = std::make_shared<const std::vector<uint8_t>>(content);
  resource.ranges = false;
  resource.send_length = false;
  server_.Add("/live", resource);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url("/live"), 0));
  // The read below needs an open stream, so the test first waits for the plug-in to be told of
  // one.
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));
  ASSERT_TRUE(Control()->RequestRead(element->npp(), 100, 10));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  auto opened = CallsNamed("NPP_NewStream");
  EXPECT_EQ(opened[0].a, 0);  // no length announced
  EXPECT_EQ(opened[0].b, 0);
  // The record of the plug-in's own call must exist before it is indexed below; its b field holds
  // the error code that call returned.
  ASSERT_TRUE(Control()->WaitForCalls("NPN_RequestRead", 1, 20000));
  int64_t result = CallsNamed("NPN_RequestRead")[0].b;
  // Refused as not seekable, or as too late if the stream had ended.
  EXPECT_NE(result, NPERR_NO_ERROR);
  // The refused read must leave the sequential delivery untouched: the same bytes and a normal
  // end.
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
  EXPECT_EQ(CallsNamed("NPP_DestroyStream")[0].a, NPRES_DONE);
}

TEST_F(HttpTest, RedirectIsNotifiedBeforeAnyDataOfTheNewLocation) {
  StartBrowser();
  std::vector<uint8_t> content = Pattern(100000);
  HttpTestServer::Resource target;
  target.body = std::make_shared<const std::vector<uint8_t>>(content);
  other_server_.Add("/media.mp4", target);
  HttpTestServer::Resource redirect;
  redirect.redirect_to = other_server_.Url("/media.mp4");
  server_.Add("/start", redirect);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url("/start"), 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));

  // One snapshot serves both positions in each comparison, so they are indexes into the same list.
  auto calls = Control()->Calls();
  // Gives the index of the first call with this name, or calls.size() if there is none. A missing
  // redirect notice therefore fails the comparisons below, as the size is not less than any index.
  auto position = [&](const std::string& name) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const CallRecord& r) { return r.name == name; }) -
           calls.begin();
  };
  auto redirects = CallsNamed("NPP_URLRedirectNotify");
  ASSERT_EQ(redirects.size(), 1u);
  EXPECT_EQ(redirects[0].text, other_server_.Url("/media.mp4"));
  // The resource sets only redirect_to and no status; the test server answers such a resource with
  // 302.
  EXPECT_EQ(redirects[0].a, 302);
  EXPECT_LT(position("NPP_URLRedirectNotify"), position("NPP_NewStream"));
  EXPECT_LT(position("NPP_URLRedirectNotify"), position("NPP_Write"));
  // The stream carries the URL it finally came from, not the one the plug-in asked for.
  EXPECT_EQ(CallsNamed("NPP_NewStream")[0].text,
            other_server_.Url("/media.mp4"));
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
  EXPECT_EQ(element->stats().redirects, 1);
}

TEST_F(HttpTest, RequestReadIssuesRangeRequestsToTheFinalUrl) {
  host::BrowserOptions options;
  // At 1 MiB per second the sequential data needs about 3 s to get to kOffset. That leaves time to
  // ask for the range while the stream is open and the bytes there have not yet arrived.
  options.bandwidth_limit = 1 << 20;  // the sequential bytes take 4 s
  StartBrowser(options);
  const size_t kSize = 4 << 20;
  std::vector<uint8_t> content = Pattern(kSize);
  HttpTestServer::Resource target;
  target.body = std::make_shared<const std::vector<uint8_t>>(content);
  other_server_.Add("/big.mp4", target);
  HttpTestServer::Resource redirect;
  redirect.redirect_to = other_server_.Url("/big.mp4");
  server_.Add("/big", redirect);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url("/big"), 0));
  // RequestRead works on an open stream, and it has to be issued early, before the sequential data
  // gets near kOffset.
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));
  const int32_t kOffset = 3 << 20;
  const uint32_t kLength = 100000;
  ASSERT_TRUE(Control()->RequestRead(element->npp(), kOffset, kLength));
  ASSERT_TRUE(Control()->WaitForCalls("NPN_RequestRead", 1, 20000));
  EXPECT_EQ(CallsNamed("NPN_RequestRead")[0].b, NPERR_NO_ERROR);

  // Follows the writes in recorded order and extends reach over bytes without a gap from kOffset.
  // For example, a write of 65536 bytes at 3145728 moves reach to 3211264, and one of 34464 bytes
  // there moves it to 3245728, which is kOffset + kLength. Sequential writes that end before
  // kOffset change nothing.
  auto covered = [&] {
    int64_t reach = kOffset;
    for (const CallRecord& w : CallsNamed("NPP_Write")) {
      // A write that starts past reach would leave a gap, and one that ends at or before it adds
      // nothing, so both are skipped.
      if (w.a <= reach && w.a + w.b > reach)
        reach = w.a + w.b;
    }
    return reach >= kOffset + kLength;
  };
  base::TimeTicks deadline = base::TimeTicks::Now() + kTimeout;
  // The stream does not end when the range is complete, so there is no end to wait for. Asking for
  // one write more than counted blocks until new data comes instead of spinning, and the deadline
  // bounds the loop as a whole.
  while (!covered() && base::TimeTicks::Now() < deadline) {
    ASSERT_TRUE(Control()->WaitForCalls(
        "NPP_Write", Control()->CountCalls("NPP_Write") + 1, 20000));
  }
  ASSERT_TRUE(covered());
  std::vector<uint8_t> received = Control()->ReceivedBytes(element->npp());
  // Fatal on purpose of the next check: std::equal reads received up to kOffset + kLength without
  // looking at its size.
  ASSERT_GE(received.size(), kOffset + kLength);
  EXPECT_TRUE(std::equal(content.begin() + kOffset,
                         content.begin() + kOffset + kLength,
                         received.begin() + kOffset));
  auto requests = other_server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].path, "/big.mp4");
  // The last position in a Range header is inclusive: 3145728 + 100000 - 1 = 3245727.
  EXPECT_EQ(requests[1].range, "bytes=3145728-3245727");
  EXPECT_EQ(server_.Requests().size(), 1u);  // ranges skip the redirect
  // The sequential part is still under way, so destroying the element breaks the stream off. The
  // check follows at once, which relies on NPP_DestroyStream having been made by the time Destroy
  // returns.
  element->Destroy();
  EXPECT_EQ(CallsNamed("NPP_DestroyStream")[0].a, NPRES_USER_BREAK);
}

TEST_F(HttpTest, ErrorsAndRedirectLoopsOpenNoStream) {
  host::BrowserOptions options;
  // A small limit keeps the loop short and the expected counts below exact.
  options.max_redirects = 3;
  StartBrowser(options);
  HttpTestServer::Resource missing;
  missing.status = 404;
  server_.Add("/gone", missing);
  HttpTestServer::Resource loop;
  loop.redirect_to = server_.Url("/loop");
  server_.Add("/loop", loop);
  HttpTestServer::Resource elsewhere;
  elsewhere.redirect_to = "ftp://127.0.0.1/file";
  server_.Add("/ftp", elsewhere);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  // Four loads run on one element, and the last path was never added to the server. Only totals
  // are checked afterwards, so the order in which the loads fail does not matter.
  for (const char* path : {"/gone", "/loop", "/ftp", "/nothing-here"})
    ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url(path), 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(4, kTimeout));
  EXPECT_EQ(element->stats().streams_failed, 4);
  EXPECT_EQ(Control()->CountCalls("NPP_NewStream"), 0);
  // Each comparison adds 0 or 1, which counts the requests for /loop alone.
  int loop_requests = 0;
  for (const auto& request : server_.Requests())
    loop_requests += request.path == "/loop";
  EXPECT_EQ(loop_requests, 4);  // the first and three redirects
  // Only redirects that were followed are told to the plug-in.
  for (const CallRecord& r : CallsNamed("NPP_URLRedirectNotify"))
    EXPECT_EQ(r.text, server_.Url("/loop"));
  // The fourth answer from /loop is over the limit and the ftp target is refused, so neither adds
  // to the three redirects that were followed.
  EXPECT_EQ(Control()->CountCalls("NPP_URLRedirectNotify"), 3);
}

// A body that breaks off is resumed with a Range request from the first
// missing byte, naming the first answer's validator, and the plug-in sees
// one stream of the right bytes.
TEST_F(HttpTest, BrokenOffBodyIsResumedFromWhereItStopped) {
  StartBrowser();
  // The body is 3145728 + 512000 = 3657728 bytes long, so the resumed request has to ask for
  // bytes=3145728-3657727.
  const int64_t kBreak = 3 << 20;
  auto content = std::make_shared<const std::vector<uint8_t>>(
      Pattern((3 << 20) + 500 * 1024));
  struct Case {
    const char* name;
    bool reset;  // else fewer bytes than announced and a clean close
    const char* etag;
    const char* last_modified;
    const char* if_range;
  };
  // if_range is the header value expected on the second request: the ETag with its quotes, the
  // Last-Modified date where there is no ETag, or nothing. Without a validator the body is still
  // resumed.
  const Case cases[] = {
      {"reset", true, "\"v1\"", "", "\"v1\""},
      {"short", false, "", "Tue, 01 Dec 2026 10:00:00 GMT",
       "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"no validator", true, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    HttpTestServer::Resource resource;
    resource.body = content;
    (c.reset ? resource.reset_after : resource.cut_after) = kBreak;
    // Only the first request is broken off; the resumed one is served to its end.
    resource.misbehave_requests = 1;
    resource.etag = c.etag;
    resource.last_modified = c.last_modified;
    server.Add("/clip.mp4", resource);
    // Clears the previous case's calls, so that the counts and the index 0 lookups belong to this
    // case.
    Control()->Reset();
    host::MediaElement* element = NewElement();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(
        Control()->RequestLoad(element->npp(), server.Url("/clip.mp4"), 0));
    ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
    EXPECT_EQ(element->stats().streams_done, 1)
        << element->stats().last_failure;
    // The break stays hidden from the plug-in: the second request does not open a second stream.
    EXPECT_EQ(Control()->CountCalls("NPP_NewStream"), 1);
    auto ends = CallsNamed("NPP_DestroyStream");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].a, NPRES_DONE);
    EXPECT_TRUE(Control()->ReceivedBytes(element->npp()) == *content);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kBreak) + "-" +
                                     std::to_string(content->size() - 1));
    EXPECT_EQ(requests[1].if_range, c.if_range);
    // The server lives only for this pass of the loop, so the element that loads from it goes
    // first.
    element->Destroy();
  }
}

// What cannot be resumed fails as a network error of the open stream, and
// bytes of another version of the resource are never spliced in.
TEST_F(HttpTest, BodyThatCannotBeResumedFailsTheOpenStream) {
  StartBrowser();
  // 1 << 20 is 1048576, the position named in the "Content-Range elsewhere" message below.
  const int64_t kBreak = 1 << 20;
  auto content = std::make_shared<const std::vector<uint8_t>>(Pattern(2 << 20));
  struct Case {
    const char* name;
    std::function<void(HttpTestServer::Resource*)> setup;
    // Counts all requests for the resource, the first one included. Where no ranges are taken
    // there is no second request; with no progress it is the first plus four resumed ones, 5 in
    // all.
    size_t requests;
    const char* mentions;
  };
  const Case cases[] = {
      {"no ranges", [](HttpTestServer::Resource* r) { r->ranges = false; }, 1,
       "takes no ranges"},
      {"changed resource",
       [](HttpTestServer::Resource* r) {
         r->etag = "\"v1\"";
         // The resumed request names "v1", but the resource is "v2" by then, so the answer is a
         // 200 from byte 0. Appending it at 1048576 would mix two versions.
         r->etag_later = "\"v2\"";  // If-Range fails: the whole new body
       },
       2, "status 200"},
      {"Content-Range elsewhere",
       [](HttpTestServer::Resource* r) { r->content_range_shift = 1000; }, 2,
       "does not continue at 1048576"},
      // Every attempt is reset before a byte: a bounded number of tries.
      {"no progress",
       [](HttpTestServer::Resource* r) { r->misbehave_requests = -1; }, 5,
       "gave up after 4 resumed requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    HttpTestServer::Resource resource;
    resource.body = content;
    resource.reset_after = kBreak;
    resource.misbehave_requests = 1;
    // Runs after the defaults are set, so a case can override them, as "no progress" does by
    // turning misbehave_requests from 1 into -1.
    c.setup(&resource);
    server.Add("/clip.mp4", resource);
    Control()->Reset();
    host::MediaElement* element = NewElement();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(
        Control()->RequestLoad(element->npp(), server.Url("/clip.mp4"), 0));
    ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
    const host::ElementStats stats = element->stats();
    EXPECT_EQ(stats.streams_failed, 1);
    EXPECT_NE(stats.last_failure.find(c.mentions), std::string::npos)
        << stats.last_failure;
    auto ends = CallsNamed("NPP_DestroyStream");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].a, NPRES_NETWORK_ERR);
    std::vector<uint8_t> received = Control()->ReceivedBytes(element->npp());
    // Exactly the bytes before the break have arrived; nothing from a rejected answer was passed
    // on.
    EXPECT_EQ(received.size(), static_cast<size_t>(kBreak));
    EXPECT_TRUE(std::equal(received.begin(), received.end(), content->begin()));
    EXPECT_EQ(server.Requests().size(), c.requests);
    element->Destroy();
  }
}

// Each way an HTTP load fails says why: the status, the redirect count, the
// refused scheme, the limit that was hit, the server's broken answer.
TEST_F(HttpTest, FailuresSayWhy) {
  StartBrowser();
  auto small = std::make_shared<const std::vector<uint8_t>>(Pattern(1000));
  // Starts from a plain 1000-byte resource and lets setup spoil one thing. setup is called before
  // add returns, so the lambdas below may capture loop variables by reference.
  auto add = [&](const std::string& path,
                 std::function<void(HttpTestServer::Resource*)> setup) {
    HttpTestServer::Resource resource;
    resource.body = small;
    setup(&resource);
    server_.Add(path, resource);
  };
  // A resource without a body is answered with 404.
  add("/404", [](HttpTestServer::Resource* r) { r->body = nullptr; });
  add("/500", [](HttpTestServer::Resource* r) { r->status = 500; });
  add("/loop", [&](HttpTestServer::Resource* r) {
    r->redirect_to = server_.Url("/loop");
  });
  // The targets all differ, so this chain is stopped by the count of redirects and not by a
  // repeated URL. It is longer than the limit of 10, so its end at /chain20, which is not added,
  // is not reached.
  for (int i = 0; i < 20; ++i) {
    add("/chain" + std::to_string(i), [&](HttpTestServer::Resource* r) {
      r->redirect_to = server_.Url("/chain" + std::to_string(i + 1));
    });
  }
  for (const char* target :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:video/mp4,abc"}) {
    // The first three letters name the path: the file: target becomes /to-fil, ftp: becomes
    // /to-ftp and data: becomes /to-dat, as listed in the cases.
    add(std::string("/to-") + std::string(target).substr(0, 3),
        [&](HttpTestServer::Resource* r) { r->redirect_to = target; });
  }
  add("/huge", [](HttpTestServer::Resource* r) {
    // 3 << 30 is 3221225472, above the largest 32-bit signed value, 2147483647. The shift is done
    // in int64_t because an int could not hold the result.
    r->announce_length = int64_t{3} << 30;
  });
  // 80 * 1024 is 81920 bytes of extra headers, more than the 65536 that the failure text has to
  // name.
  add("/fat-headers",
      [](HttpTestServer::Resource* r) { r->extra_header_bytes = 80 * 1024; });
  add("/garbage", [](HttpTestServer::Resource* r) {
    r->raw_response = "HTTQ/9 what\r\n\r\nbody";
  });
  // Each path is paired with the pieces of text that must all appear in the failure reason; the
  // wording around them is left open.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/404", {"HTTP 404 Not Found"}},
      {"/500", {"HTTP 500"}},
      {"/loop", {"too many redirects", "more than 10", "loop"}},
      {"/chain0", {"too many redirects", "more than 10"}},
      {"/to-fil", {"redirect 1", "'file:'"}},
      {"/to-ftp", {"'ftp:'"}},
      {"/to-dat", {"'data:'"}},
      {"/huge", {"3221225472", "2147483647"}},
      {"/fat-headers", {"headers", "65536"}},
      {"/garbage", {"not valid HTTP"}},
  };
  for (const auto& [path, mentions] : cases) {
    SCOPED_TRACE(path);
    // A new element for each case means that waiting for one ended stream, and the stats read
    // after it, concern this load alone.
    host::MediaElement* element = NewElement();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url(path), 0));
    ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
    const host::ElementStats stats = element->stats();
    EXPECT_EQ(stats.streams_failed, 1);
    EXPECT_FALSE(stats.last_failure.empty());
    for (const std::string& text : mentions) {
      EXPECT_NE(stats.last_failure.find(text), std::string::npos)
          << stats.last_failure;
    }
    // Puts the full reason in the test log, so the wording can be read even when the case passes.
    printf("[ reason   ] %s: %s\n", path, stats.last_failure.c_str());
    element->Destroy();
  }
  // The recorder is not reset between the cases, so this one check covers all ten loads.
  EXPECT_EQ(Control()->CountCalls("NPP_NewStream"), 0);
}

TEST_F(HttpTest, ClosedPortFailsTheLoad) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  // Port 1 on loopback refuses the connection.
  ASSERT_TRUE(
      Control()->RequestLoad(element->npp(), "http://127.0.0.1:1/x", 0));
  // The request to load is itself accepted; the refused connection shows up later, as a stream
  // that ended in failure.
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  EXPECT_EQ(element->stats().streams_failed, 1);
}

}  // namespace
}  // namespace host_test
