// Streams from files: sequential delivery bounded by NPP_WriteReady and
// 64 KiB, partial consumption, range requests, file: URLs, errors and the
// bandwidth limit.
#include <algorithm>

#include "gtest/gtest.h"
#include "host/bandwidth_limiter.h"
#include "host/resource_url.h"
#include "tests/host/host_test_util.h"

namespace host_test {
namespace {

struct DeliveryCase {
  const char* name;
  int32_t write_ready;
  int32_t write_limit;  // 0: the double consumes everything
  size_t size;
};

class FileDeliveryTest : public HostTest,
                         public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(FileDeliveryTest, DeliversTheWholeFileInOrder) {
  const DeliveryCase& c = GetParam();
  StartBrowser();
  Control()->SetWriteReady(c.write_ready);
  Control()->SetWriteLimit(c.write_limit);
  std::vector<uint8_t> content = Pattern(c.size);
  std::string path = TempPath("clip.bin");
  ASSERT_TRUE(WriteFile(path, content));
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), path, 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));

  auto opened = CallsNamed("NPP_NewStream");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, path);
  EXPECT_EQ(opened[0].a, static_cast<int64_t>(c.size));  // end
  EXPECT_EQ(opened[0].b, 1);                             // seekable
  EXPECT_EQ(CallsNamed("NPP_NewStream.type")[0].text, "video/mp4");

  const int64_t bound = std::min<int64_t>(c.write_ready, 64 * 1024);
  int64_t expected_offset = 0;
  for (const CallRecord& write : CallsNamed("NPP_Write")) {
    ASSERT_EQ(write.a, expected_offset);
    ASSERT_GT(write.b, 0);
    ASSERT_LE(write.b, bound);
    int64_t consumed =
        c.write_limit > 0 ? std::min<int64_t>(write.b, c.write_limit) : write.b;
    expected_offset += consumed;
  }
  EXPECT_EQ(expected_offset, static_cast<int64_t>(c.size));
  auto ends = CallsNamed("NPP_DestroyStream");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, NPRES_DONE);
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
  host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.streams_done, 1);
  EXPECT_EQ(stats.bytes_delivered, static_cast<int64_t>(c.size));
  EXPECT_EQ(stats.requested_urls, std::vector<std::string>{path});
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FileDeliveryTest,
    ::testing::Values(DeliveryCase{"Small", 10000, 0, 300 * 1024 + 17},
                      DeliveryCase{"Capped", 1 << 20, 0, 300 * 1024},
                      DeliveryCase{"Partial", 1 << 20, 3000, 100 * 1024},
                      DeliveryCase{"Empty", 65536, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(HostTest, FileUrlsArePercentDecoded) {
  StartBrowser();
  std::vector<uint8_t> content = Pattern(5000);
  std::string path = TempPath("a clip#1.bin");
  ASSERT_TRUE(WriteFile(path, content));
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  std::string url = "file://" + TempPath("a%20clip%231.bin");
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), url, 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  EXPECT_EQ(element->stats().streams_done, 1);
  EXPECT_EQ(Control()->ReceivedBytes(element->npp()), content);
}

TEST_F(HostTest, UnloadableUrlsOpenNoStream) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  const std::string urls[] = {TempPath("missing.bin"), temp_dir_.path(),
                              "ftp://example.com/x", "file://remote/x"};
  for (const std::string& url : urls)
    ASSERT_TRUE(Control()->RequestLoad(element->npp(), url, 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(4, kTimeout));
  EXPECT_EQ(element->stats().streams_failed, 4);
  EXPECT_EQ(Control()->CountCalls("NPP_NewStream"), 0);
}

TEST_F(HostTest, RequestReadIsServedAtItsOffsetsAheadOfTheSequentialBytes) {
  host::BrowserOptions options;
  options.bandwidth_limit = 1 << 20;  // the sequential bytes take 4 s
  StartBrowser(options);
  const size_t kSize = 4 << 20;
  std::vector<uint8_t> content = Pattern(kSize);
  std::string path = TempPath("big.bin");
  ASSERT_TRUE(WriteFile(path, content));
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), path, 0));
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));

  const int32_t kOffset = 3 << 20;
  const uint32_t kLength = 100000;
  ASSERT_TRUE(Control()->RequestRead(element->npp(), kOffset, kLength));
  // A negative offset counts from the end.
  ASSERT_TRUE(Control()->RequestRead(element->npp(), -1000, 5000));
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.range_requests >= 2; },
      kTimeout));
  auto covered = [&](int64_t from, int64_t to) {
    int64_t reach = from;
    for (const CallRecord& w : CallsNamed("NPP_Write")) {
      if (w.a <= reach && w.a + w.b > reach)
        reach = w.a + w.b;
    }
    return reach >= to;
  };
  ASSERT_TRUE(Control()->WaitForCalls("NPP_Write", 1, 20000));
  base::TimeTicks deadline = base::TimeTicks::Now() + kTimeout;
  while (
      !(covered(kOffset, kOffset + kLength) && covered(kSize - 1000, kSize)) &&
      base::TimeTicks::Now() < deadline) {
    ASSERT_TRUE(Control()->WaitForCalls(
        "NPP_Write", Control()->CountCalls("NPP_Write") + 1, 20000));
  }
  ASSERT_TRUE(covered(kOffset, kOffset + kLength));
  ASSERT_TRUE(covered(kSize - 1000, kSize));
  for (const CallRecord& r : CallsNamed("NPN_RequestRead"))
    EXPECT_EQ(r.b, NPERR_NO_ERROR);

  // The ranges came long before the sequential bytes got there.
  int64_t sequential_end = 0;
  for (const CallRecord& w : CallsNamed("NPP_Write")) {
    if (w.a == sequential_end)
      sequential_end += w.b;
  }
  EXPECT_LT(sequential_end, kOffset);
  std::vector<uint8_t> received = Control()->ReceivedBytes(element->npp());
  ASSERT_GE(received.size(), kSize);
  EXPECT_TRUE(std::equal(content.begin() + kOffset,
                         content.begin() + kOffset + kLength,
                         received.begin() + kOffset));
  EXPECT_TRUE(std::equal(content.end() - 1000, content.end(),
                         received.begin() + kSize - 1000));
  element->Destroy();
  auto ends = CallsNamed("NPP_DestroyStream");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, NPRES_USER_BREAK);
}

TEST_F(HostTest, RequestReadOutsideTheStreamIsRefused) {
  host::BrowserOptions options;
  options.bandwidth_limit = 256 * 1024;
  StartBrowser(options);
  std::string path = TempPath("clip.bin");
  ASSERT_TRUE(WriteFile(path, Pattern(1 << 20)));
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), path, 0));
  ASSERT_TRUE(Control()->WaitForCalls("NPP_NewStream", 1, 20000));
  ASSERT_TRUE(Control()->RequestRead(element->npp(), 1 << 20, 10));
  ASSERT_TRUE(Control()->RequestRead(element->npp(), -(2 << 20), 10));
  ASSERT_TRUE(Control()->RequestRead(element->npp(), 0, 0));
  ASSERT_TRUE(Control()->WaitForCalls("NPN_RequestRead", 3, 20000));
  for (const CallRecord& r : CallsNamed("NPN_RequestRead"))
    EXPECT_EQ(r.b, NPERR_INVALID_PARAM) << r.a;
  EXPECT_EQ(element->stats().range_requests, 0);
}

TEST_F(HostTest, BandwidthLimitSlowsAStreamDown) {
  host::BrowserOptions options;
  options.bandwidth_limit = 512 * 1024;
  StartBrowser(options);
  std::string path = TempPath("clip.bin");
  ASSERT_TRUE(WriteFile(path, Pattern(256 * 1024)));
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  base::TimeTicks start = base::TimeTicks::Now();
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), path, 0));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  base::TimeDelta elapsed = base::TimeTicks::Now() - start;
  EXPECT_GE(elapsed, base::TimeDelta::FromMilliseconds(400));
  EXPECT_EQ(element->stats().streams_done, 1);
  EXPECT_EQ(element->stats().bytes_delivered, 256 * 1024);
}

TEST(BandwidthLimiterTest, GrantsNoMoreThanTheRateOverTime) {
  base::TimeTicks start = base::TimeTicks::Now();
  host::BandwidthLimiter limiter(1000, start);
  EXPECT_EQ(limiter.MaxPiece(65536), 100);  // a tenth of a second
  base::TimeDelta wait;
  EXPECT_FALSE(limiter.TryTake(100, start, &wait));  // starts empty
  EXPECT_EQ(wait, base::TimeDelta::FromMilliseconds(100));
  EXPECT_TRUE(limiter.TryTake(100, start + wait, &wait));
  // Two seconds later the bucket holds its capacity, not two seconds' worth.
  base::TimeTicks later = start + base::TimeDelta::FromMilliseconds(2100);
  EXPECT_TRUE(limiter.TryTake(100, later, &wait));
  EXPECT_FALSE(limiter.TryTake(1, later, &wait));
  EXPECT_EQ(wait, base::TimeDelta::FromMilliseconds(1));
  // Unlimited grants anything at once.
  host::BandwidthLimiter unlimited(0, start);
  EXPECT_EQ(unlimited.MaxPiece(65536), 65536);
  EXPECT_TRUE(unlimited.TryTake(1 << 30, start, &wait));
}

TEST(ResourceUrlTest, ClassifiesPathsFileUrlsAndHttp) {
  struct Case {
    const char* url;
    bool ok;
    host::ResourceUrl::Kind kind;
    const char* location;
  } cases[] = {
      {"/tmp/a.mp4", true, host::ResourceUrl::Kind::kFile, "/tmp/a.mp4"},
      {"relative/a.mp4", true, host::ResourceUrl::Kind::kFile,
       "relative/a.mp4"},
      {"file:///tmp/a%20b.mp4?x#y", true, host::ResourceUrl::Kind::kFile,
       "/tmp/a b.mp4"},
      {"FILE://localhost/tmp/a.mp4", true, host::ResourceUrl::Kind::kFile,
       "/tmp/a.mp4"},
      {"file:/tmp/a.mp4", true, host::ResourceUrl::Kind::kFile, "/tmp/a.mp4"},
      {"http://example.com/a.mp4", true, host::ResourceUrl::Kind::kHttp,
       "http://example.com/a.mp4"},
      {"HTTPS://example.com/a", true, host::ResourceUrl::Kind::kHttp,
       "HTTPS://example.com/a"},
      {"file:///tmp/a%00b", false, {}, ""},
      {"file://host/tmp/a", false, {}, ""},
      {"file:relative", false, {}, ""},
      {"ftp://example.com/a", false, {}, ""},
      {"javascript:alert(1)", false, {}, ""},
      {"http://example.com/a b", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    host::ResourceUrl out;
    std::string error;
    EXPECT_EQ(host::ParseResourceUrl(c.url, &out, &error), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(out.kind, c.kind) << c.url;
      EXPECT_EQ(out.location, c.location) << c.url;
    } else {
      EXPECT_FALSE(error.empty()) << c.url;
    }
  }
}

}  // namespace
}  // namespace host_test
