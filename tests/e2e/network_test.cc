// The plug-in's streams through the host: a 40 MiB file at a limited
// bandwidth switching to range requests for a far seek, from disk and over
// HTTP behind a redirect to another origin; redirects and the origin
// report; and failures reported as initialized (false).
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/host/http_test_server.h"

namespace e2e {
namespace {

// Fixtures are played from disk or from in-process HTTP servers, and the tests compare what the
// element reports with what the host counted and what the servers were asked for. A test first
// sets up its resources, then starts the browser, creates an element, gives it a window and calls
// Play; from there it waits on conditions over the statistics. The servers are configured per case
// to redirect, to break off a body or to refuse ranges, which decides whether the host can carry
// on or must report a failure. Servers are locals of the test body, so they serve until it ends.
std::shared_ptr<const std::vector<uint8_t>> ReadWholeFile(
    const std::string& path) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file)
    return nullptr;
  uint8_t buffer[1 << 16];
  size_t n;
  // A read of zero bytes ends the loop, so an empty file gives an empty vector, while null is kept
  // for a file that could not be opened.
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

class NetworkTest : public PluginTest {
 protected:
  // Runs before the test body, so the audio output is chosen before StartBrowser.
  void SetUp() override { SetAudioOutput("null"); }
};

// --- range mode --------------------------------------------------------------

enum class Transport { kFile, kHttpRedirected };

class RangeModeTest : public NetworkTest,
                      public ::testing::WithParamInterface<Transport> {};

TEST_P(RangeModeTest, FarSeekSwitchesToRangeRequestsAndPlaysOnFromTheTarget) {
  const std::string path = FixturePath("big40m.mp4");
  std::shared_ptr<const std::vector<uint8_t>> body = ReadWholeFile(path);
  ASSERT_TRUE(body);
  // The file must be large for the seek to be far: if the data is spread evenly, second 30 of 40
  // lies three quarters in, beyond 24 MiB in a file of this size.
  ASSERT_GT(body->size(), 32u << 20);
  host_test::HttpTestServer first_origin;
  host_test::HttpTestServer second_origin;
  std::string src = FileUrl(path);
  // For the file transport the servers are not started and src stays the file URL.
  if (GetParam() == Transport::kHttpRedirected) {
    ASSERT_TRUE(first_origin.Start());
    ASSERT_TRUE(second_origin.Start());
    host_test::HttpTestServer::Resource media;
    media.body = body;
    second_origin.Add("/big.mp4", media);
    host_test::HttpTestServer::Resource redirect;
    redirect.redirect_to = second_origin.Url("/big.mp4");
    first_origin.Add("/big.mp4", redirect);
    src = first_origin.Url("/big.mp4");
  }
  host::BrowserOptions options;
  // The limit keeps the sequential download well behind the seek target. Unthrottled, the data for
  // second 30 could already be there and no range request would be needed.
  options.bandwidth_limit = 2 << 20;
  ASSERT_NO_FATAL_FAILURE(StartBrowser(options));
  host::MediaElement* element = NewElement("video/mp4", src);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(640, 360));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  EXPECT_NEAR(element->GetDuration(), 40.0f, 0.2f);
  EXPECT_EQ(element->GetTotalBytes(), static_cast<int64_t>(body->size()));
  const host::ElementStats before = element->stats();
  // Zero here ties the range requests counted later to the seek and not to the start of playback.
  EXPECT_EQ(before.range_requests, 0);

  element->SeekToSecond(30.0f);
  // The new position must be reported at once, before data for it has arrived; 30 is exact as a
  // float, so plain equality works.
  EXPECT_EQ(element->GetCurrentTime(), 30.0f);
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.range_requests > 0; },
      kTimeout))
      << "no NPN_RequestRead after the far seek";
  // Reaching 31 s shows a full second played from the target, not just a clock set to it.
  ASSERT_TRUE(WaitForTime(element, 31.0f, kTimeout))
      << "stuck at " << element->GetCurrentTime();
  const host::ElementStats after = element->stats();
  const std::vector<NPMediaTimeRange> ranges = element->GetBufferedRanges();
  printf(
      "[ range    ] %s: ready after %.1f MiB; %d ranges requested; at %.2f s "
      "%.1f MiB delivered, %zu buffered ranges:",
      GetParam() == Transport::kFile ? "file" : "http",
      before.bytes_delivered / 1048576.0, after.range_requests,
      element->GetCurrentTime(), after.bytes_delivered / 1048576.0,
      ranges.size());
  for (const NPMediaTimeRange& range : ranges)
    printf(" [%.2f, %.2f)", range.start, range.end);
  printf("\n");
  // Playing on from 30 s did not wait for the sequential download to get
  // there: far fewer bytes than lie before the target arrived.
  EXPECT_LT(after.bytes_delivered, static_cast<int64_t>(body->size()) / 2);
  // The start of the file and the part around the target must show up as separate ranges with a
  // gap between them. This is an ASSERT because front() and back() need elements.
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges.front().start, 0.0f);
  EXPECT_GE(ranges.back().end, 31.0f);
  EXPECT_GT(ranges.back().start, ranges.front().end);

  if (GetParam() == Transport::kHttpRedirected) {
    EXPECT_EQ(after.redirects, 1);
    EXPECT_FALSE(element->HasSingleOrigin());
    int far_ranges = 0;
    for (const host_test::HttpTestServer::Request& request :
         second_origin.Requests()) {
      // Skips the six characters of "bytes=" and reads the first offset; atoll stops at the
      // hyphen. "bytes=31457280-" gives 31457280, which is above the limit of 16777216 and counts,
      // while a request without the prefix is passed over.
      if (request.range.rfind("bytes=", 0) == 0 &&
          atoll(request.range.c_str() + 6) >= (16 << 20)) {
        ++far_ranges;
      }
    }
    EXPECT_GE(far_ranges, 1) << "the second origin saw no far Range request";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams,
                         RangeModeTest,
                         ::testing::Values(Transport::kFile,
                                           Transport::kHttpRedirected),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::kFile
                                      ? "File"
                                      : "HttpRedirected";
                         });

// --- redirects ---------------------------------------------------------------

struct RedirectCase {
  const char* name;
  // Chooses the server that holds the media; the redirect itself is on the first server in both
  // cases.
  bool other_origin;
};

class RedirectTest : public NetworkTest,
                     public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, PlaysBehindARedirectAndReportsTheOrigin) {
  std::shared_ptr<const std::vector<uint8_t>> body =
      ReadWholeFile(FixturePath("av.mp4"));
  ASSERT_TRUE(body);
  host_test::HttpTestServer first_origin;
  host_test::HttpTestServer second_origin;
  ASSERT_TRUE(first_origin.Start());
  ASSERT_TRUE(second_origin.Start());
  host_test::HttpTestServer& target =
      GetParam().other_origin ? second_origin : first_origin;
  host_test::HttpTestServer::Resource media;
  media.body = body;
  // The media and the redirect use different paths because in the same-origin case one server
  // holds both.
  target.Add("/media/av.mp4", media);
  host_test::HttpTestServer::Resource redirect;
  redirect.redirect_to = target.Url("/media/av.mp4");
  first_origin.Add("/av.mp4", redirect);

  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  host::MediaElement* element =
      NewElement("video/mp4", first_origin.Url("/av.mp4"));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(320, 240));
  // Before Play no redirect has been followed, so a single origin is expected even in the case
  // that ends on another one.
  EXPECT_TRUE(element->HasSingleOrigin());
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  EXPECT_TRUE(element->stats().initialized_success);
  ASSERT_TRUE(WaitForTime(element, 1.0f, kTimeout));
  const host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.redirects, 1);
  // Only the first address may be listed: the host follows the redirect by itself, and the plug-in
  // does not ask for the new location.
  EXPECT_EQ(stats.requested_urls,
            std::vector<std::string>{first_origin.Url("/av.mp4")});
  EXPECT_EQ(element->HasSingleOrigin(), !GetParam().other_origin);
  EXPECT_GT(stats.invalidations, 10);
  int served = 0;
  for (const host_test::HttpTestServer::Request& request : target.Requests())
    served += request.path == "/media/av.mp4";
  // Counted on the server that holds the media, this proves the body came from behind the
  // redirect. More than one request is allowed.
  EXPECT_GE(served, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Origins,
    RedirectTest,
    ::testing::Values(RedirectCase{"SameOrigin", false},
                      RedirectCase{"OtherOrigin", true}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) {
      return info.param.name;
    });

// --- resumed downloads -------------------------------------------------------

// A connection reset or a body cut short mid-way is resumed by the host with a
// Range request; the plug-in sees one stream, initialises and loads it all.
class ResumeTest : public NetworkTest,
                   public ::testing::WithParamInterface<bool> {};

TEST_P(ResumeTest, BrokenOffDownloadIsResumedAndLoadsCompletely) {
  std::shared_ptr<const std::vector<uint8_t>> body =
      ReadWholeFile(FixturePath("av.mp4"));
  ASSERT_TRUE(body);
  host_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  host_test::HttpTestServer::Resource media;
  media.body = body;
  // Multiplying before dividing keeps the precision: a body of 1000000 bytes breaks off at 400000.
  // The parameter then selects a connection reset or an early close at that offset.
  const int64_t at = static_cast<int64_t>(body->size()) * 2 / 5;
  (GetParam() ? media.reset_after : media.cut_after) = at;
  // Only the first request breaks off; the one that resumes has to be served in full for the load
  // to complete.
  media.misbehave_requests = 1;
  media.etag = "\"av-1\"";
  server.Add("/av.mp4", media);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  host::MediaElement* element = NewElement("video/mp4", server.Url("/av.mp4"));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(320, 240));
  element->Play();
  // A failed stream ends the wait too, so the test reports last_failure at once and does not run
  // into the timeout. On success both events are awaited, since either may come first.
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) {
        return (s.loadcompletes > 0 && s.initialized_calls > 0) ||
               s.streams_failed > 0;
      },
      kTimeout));
  const host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.streams_failed, 0) << stats.last_failure;
  // The break must stay hidden from the plug-in: one stream and one load completion, although the
  // server sees at least two requests.
  EXPECT_EQ(stats.streams_opened, 1);
  EXPECT_EQ(stats.loadcompletes, 1);
  EXPECT_TRUE(stats.initialized_success);
  EXPECT_EQ(element->GetBytesLoaded(), static_cast<int64_t>(body->size()));
  auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  // The resumed request starts at the first byte not yet received, and its end is inclusive. For
  // 1000000 bytes cut at 400000 it reads "bytes=400000-999999".
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(at) + "-" +
                                   std::to_string(body->size() - 1));
  // If-Range carries the entity tag of the first answer, quotes included, so the rest is sent as a
  // part only if the resource is still the same.
  EXPECT_EQ(requests[1].if_range, "\"av-1\"");
}

INSTANTIATE_TEST_SUITE_P(Breaks,
                         ResumeTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Reset" : "CutShort";
                         });

// --- failures ----------------------------------------------------------------

enum class Failure { kCorruptFile, kStreamClosedEarly };

class FailureTest : public NetworkTest,
                    public ::testing::WithParamInterface<Failure> {};

TEST_P(FailureTest, IsReportedAsInitializedFalse) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  host_test::HttpTestServer server;
  std::string src;
  if (GetParam() == Failure::kCorruptFile) {
    // Bytes that are no media at all, under a media name and type.
    const std::string path = dir.path() + "/corrupt.mp4";
    FILE* file = fopen(path.c_str(), "wbe");
    ASSERT_NE(file, nullptr);
    // A fixed seed gives the same 262144 bytes in every run. It must not be zero, because shifts
    // and exclusive ors would then yield zeros forever.
    uint32_t x = 2463534242u;
    for (int i = 0; i < 256 * 1024; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      fputc(static_cast<int>(x & 0xFF), file);
    }
    // Closing flushes the last buffered bytes, so its result tells whether the file is complete
    // before the plug-in opens it.
    ASSERT_EQ(fclose(file), 0);
    src = FileUrl(path);
  } else {
    std::shared_ptr<const std::vector<uint8_t>> body =
        ReadWholeFile(FixturePath("av.mp4"));
    ASSERT_TRUE(body);
    ASSERT_TRUE(server.Start());
    host_test::HttpTestServer::Resource media;
    media.body = body;
    media.cut_after = static_cast<int64_t>(body->size()) * 2 / 5;
    // Without ranges the host cannot resume the cut body.
    media.ranges = false;
    server.Add("/av.mp4", media);
    src = server.Url("/av.mp4");
  }
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  host::MediaElement* element = NewElement("video/mp4", src);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(320, 240));
  element->Play();
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) {
        // Waits for a call that reported false, not just for the first call: a cut stream may have
        // initialized successfully from its first two fifths before the failure arrives.
        return s.initialized_calls > 0 && !s.initialized_success;
      },
      kTimeout))
      << "initialized (false) never arrived; calls "
      << element->stats().initialized_calls;
  const host::ElementStats stats = element->stats();
  printf("[ failure  ] %d initialized calls, %d streams failed\n",
         stats.initialized_calls, stats.streams_failed);
  if (GetParam() == Failure::kStreamClosedEarly) {
    // Here the number of initialized calls is left open, for the reason above; what counts is one
    // failed stream with fewer bytes loaded than the total. The corrupt file must be refused with
    // a single call.
    EXPECT_EQ(stats.streams_failed, 1);
    EXPECT_LT(element->GetBytesLoaded(), element->GetTotalBytes());
  } else {
    EXPECT_EQ(stats.initialized_calls, 1);
    EXPECT_FALSE(element->HasVideo());
  }
  EXPECT_EQ(stats.calls_off_plugin_thread, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources,
                         FailureTest,
                         ::testing::Values(Failure::kCorruptFile,
                                           Failure::kStreamClosedEarly),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           return info.param == Failure::kCorruptFile
                                      ? "CorruptFile"
                                      : "StreamClosedEarly";
                         });

}  // namespace
}  // namespace e2e
