// Streams over HTTP from a loopback server: lengths, seekability, redirects
// announced before the new location's data, range requests, errors.
#include <algorithm>

#include "gtest/gtest.h"
#include "tests/host/host_test_util.h"
#include "tests/host/http_test_server.h"

namespace host_test {
namespace {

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
  EXPECT_EQ(opened[0].a, static_cast<int64_t>(content.size()));
  EXPECT_EQ(opened[0].b, 1);
  EXPECT_EQ(CallsNamed("NPP_NewStream.type")[0].text, "video/webm");
  for (const CallRecord& write : CallsNamed("NPP_Write"))
    EXPECT_LE(write.b, 64 * 1024);
  auto ends = CallsNamed("NPP_DestroyStream");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, NPRES_DONE);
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
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));
  ASSERT_TRUE(Control()->RequestRead(element->npp(), 100, 10));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  auto opened = CallsNamed("NPP_NewStream");
  EXPECT_EQ(opened[0].a, 0);  // no length announced
  EXPECT_EQ(opened[0].b, 0);
  ASSERT_TRUE(Control()->WaitForCalls("NPN_RequestRead", 1, 20000));
  int64_t result = CallsNamed("NPN_RequestRead")[0].b;
  // Refused as not seekable, or as too late if the stream had ended.
  EXPECT_NE(result, NPERR_NO_ERROR);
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

  auto calls = Control()->Calls();
  auto position = [&](const std::string& name) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const CallRecord& r) { return r.name == name; }) -
           calls.begin();
  };
  auto redirects = CallsNamed("NPP_URLRedirectNotify");
  ASSERT_EQ(redirects.size(), 1u);
  EXPECT_EQ(redirects[0].text, other_server_.Url("/media.mp4"));
  EXPECT_EQ(redirects[0].a, 302);
  EXPECT_LT(position("NPP_URLRedirectNotify"), position("NPP_NewStream"));
  EXPECT_LT(position("NPP_URLRedirectNotify"), position("NPP_Write"));
  EXPECT_EQ(CallsNamed("NPP_NewStream")[0].text,
            other_server_.Url("/media.mp4"));
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
  EXPECT_EQ(element->stats().redirects, 1);
}

TEST_F(HttpTest, RequestReadIssuesRangeRequestsToTheFinalUrl) {
  host::BrowserOptions options;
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
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));
  const int32_t kOffset = 3 << 20;
  const uint32_t kLength = 100000;
  ASSERT_TRUE(Control()->RequestRead(element->npp(), kOffset, kLength));
  ASSERT_TRUE(Control()->WaitForCalls("NPN_RequestRead", 1, 20000));
  EXPECT_EQ(CallsNamed("NPN_RequestRead")[0].b, NPERR_NO_ERROR);

  auto covered = [&] {
    int64_t reach = kOffset;
    for (const CallRecord& w : CallsNamed("NPP_Write")) {
      if (w.a <= reach && w.a + w.b > reach)
        reach = w.a + w.b;
    }
    return reach >= kOffset + kLength;
  };
  base::TimeTicks deadline = base::TimeTicks::Now() + kTimeout;
  while (!covered() && base::TimeTicks::Now() < deadline) {
    ASSERT_TRUE(Control()->WaitForCalls(
        "NPP_Write", Control()->CountCalls("NPP_Write") + 1, 20000));
  }
  ASSERT_TRUE(covered());
  std::vector<uint8_t> received = Control()->ReceivedBytes(element->npp());
  ASSERT_GE(received.size(), kOffset + kLength);
  EXPECT_TRUE(std::equal(content.begin() + kOffset,
                         content.begin() + kOffset + kLength,
                         received.begin() + kOffset));
  auto requests = other_server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].path, "/big.mp4");
  EXPECT_EQ(requests[1].range, "bytes=3145728-3245727");
  EXPECT_EQ(server_.Requests().size(), 1u);  // ranges skip the redirect
  element->Destroy();
  EXPECT_EQ(CallsNamed("NPP_DestroyStream")[0].a, NPRES_USER_BREAK);
}

TEST_F(HttpTest, ErrorsAndRedirectLoopsOpenNoStream) {
  host::BrowserOptions options;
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
  for (const char* path : {"/gone", "/loop", "/ftp", "/nothing-here"})
    ASSERT_TRUE(Control()->RequestLoad(element->npp(), server_.Url(path), 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(4, kTimeout));
  EXPECT_EQ(element->stats().streams_failed, 4);
  EXPECT_EQ(Control()->CountCalls("NPP_NewStream"), 0);
  int loop_requests = 0;
  for (const auto& request : server_.Requests())
    loop_requests += request.path == "/loop";
  EXPECT_EQ(loop_requests, 4);  // the first and three redirects
  // Only redirects that were followed are told to the plug-in.
  for (const CallRecord& r : CallsNamed("NPP_URLRedirectNotify"))
    EXPECT_EQ(r.text, server_.Url("/loop"));
  EXPECT_EQ(Control()->CountCalls("NPP_URLRedirectNotify"), 3);
}

TEST_F(HttpTest, ClosedPortFailsTheLoad) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  // Port 1 on loopback refuses the connection.
  ASSERT_TRUE(
      Control()->RequestLoad(element->npp(), "http://127.0.0.1:1/x", 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  EXPECT_EQ(element->stats().streams_failed, 1);
}

}  // namespace
}  // namespace host_test
