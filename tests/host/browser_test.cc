// The browser and its elements over the test double: loading, tables,
// threads, instance life, media functions, async calls, painting and shared
// surfaces.
#include <algorithm>
#include <set>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/host/host_test_util.h"

namespace host_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(HostTest, LoadFailsClearlyForAMissingLibraryOrOneWithoutEntryPoints) {
  std::string error;
  EXPECT_FALSE(host::Browser::Load(TempPath("none.so"), {}, &error));
  EXPECT_THAT(error, HasSubstr("cannot load"));
  // A real library that is not a plug-in.
  Dl_info info;
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&base::GetTempDirPath), &info));
  error.clear();
  EXPECT_FALSE(host::Browser::Load(info.dli_fname, {}, &error));
  EXPECT_THAT(error, HasSubstr("entry points"));
}

TEST_F(HostTest, TablesAreExchangedWithTheirExactSizes) {
  StartBrowser();
  EXPECT_EQ(Control()->BrowserFuncsSize(), int{sizeof(NPNetscapeFuncs)});
  EXPECT_EQ(Control()->PluginFuncsSize(), int{sizeof(NPPluginFuncs)});
  EXPECT_EQ(Control()->MediaBrowserFuncsSize(),
            int{sizeof(NPMediaBrowserFuncs)});
  EXPECT_EQ(Control()->MediaPluginFuncsSize(), int{sizeof(NPMediaPluginFuncs)});
  EXPECT_NE(browser_->plugin_funcs().newp, nullptr);
  EXPECT_NE(browser_->media_funcs().setsharedsurfaces, nullptr);
  // The exports ran on the plug-in thread.
  for (const char* name :
       {"NP_Initialize", "NP_GetEntryPoints", "NP_GetMediaExtension"}) {
    auto calls = CallsNamed(name);
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].thread, browser_->plugin_thread_id()) << name;
  }
}

TEST_F(HostTest, NewPassesSrcFirstAndRecordsTheWindowlessRequest) {
  StartBrowser();
  host::Browser::ElementParams params;
  params.mime_type = "video/webm";
  params.src = "clip.webm";
  params.attributes = {{"width", "320"}};
  host::MediaElement* element = browser_->CreateElement(params);
  ASSERT_NE(element, nullptr);
  auto news = CallsNamed("NPP_New");
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].text, "video/webm");
  EXPECT_EQ(news[0].a, 2);  // argc
  std::vector<std::string> args;
  for (const CallRecord& r : CallsNamed("NPP_New.arg"))
    args.push_back(r.text);
  EXPECT_THAT(args, ElementsAre("src=clip.webm", "width=320"));
  EXPECT_TRUE(element->windowless());
  EXPECT_FALSE(element->transparent());
}

TEST_F(HostTest, FailedNewGivesNoElementAndNoDestroy) {
  StartBrowser();
  Control()->SetNewResult(NPERR_GENERIC_ERROR);
  NPError result = NPERR_NO_ERROR;
  host::Browser::ElementParams params;
  params.mime_type = "video/mp4";
  EXPECT_EQ(browser_->CreateElement(params, &result), nullptr);
  EXPECT_EQ(result, NPERR_GENERIC_ERROR);
  browser_.reset();
  EXPECT_EQ(Control()->CountCalls("NPP_Destroy"), 0);
  EXPECT_EQ(Control()->CountCalls("NP_Shutdown"), 1);
}

TEST_F(HostTest, MediaFunctionsPassArgumentsAndAnswers) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  Control()->SetVideoSize(640, 360);
  element->Play();
  element->Pause();
  element->SeekToSecond(2.5f);
  element->SetAutoStart(true);
  element->SetRate(1.5f);
  element->SetVolume(0.25f);
  element->SetMuted(true);
  element->CancelLoad();
  element->SetPreload(2);
  element->SetRequestMode(7);
  struct Expected {
    const char* name;
    int64_t a;
  } expected[] = {{"media.play", 0},
                  {"media.pause", 0},
                  {"media.seektosecond", 2500},
                  {"media.setautostart", 1},
                  {"media.setrate", 1500},
                  {"media.setvolume", 250},
                  {"media.setmuted", 1},
                  {"media.cancelload", 0},
                  {"media.setpreload", 2},
                  {"media.setrequestmode", 7}};
  std::vector<CallRecord> media;
  for (const CallRecord& r : Control()->Calls()) {
    if (r.name.rfind("media.", 0) == 0)
      media.push_back(r);
  }
  ASSERT_EQ(media.size(), std::size(expected));
  for (size_t i = 0; i < media.size(); ++i) {
    EXPECT_EQ(media[i].name, expected[i].name);
    EXPECT_EQ(media[i].a, expected[i].a) << expected[i].name;
  }

  int32_t width = 0, height = 0;
  element->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 360);
  EXPECT_TRUE(element->HasVideo());  // 0x02 is true
  EXPECT_FALSE(element->HasAudio());
  EXPECT_FLOAT_EQ(element->GetDuration(), 12.5f);
  EXPECT_FLOAT_EQ(element->GetCurrentTime(), 3.25f);
  EXPECT_EQ(element->GetBytesLoaded(), int64_t{5} << 32);
  EXPECT_EQ(element->GetTotalBytes(), 1234567);
  EXPECT_TRUE(element->HasSingleOrigin());
  EXPECT_FALSE(element->HasRequestMode());
  EXPECT_FALSE(element->IsSeeking());
  auto ranges = element->GetBufferedRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_FLOAT_EQ(ranges[1].start, 4.0f);
  EXPECT_FLOAT_EQ(ranges[1].end, 6.0f);
}

TEST_F(HostTest, TaskRunnersRunOnThePluginThreadAndASecondThread) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  std::thread::id first, second;
  ASSERT_TRUE(Control()->RunnerThreads(element->npp(), &first, &second));
  EXPECT_EQ(first, browser_->plugin_thread_id());
  EXPECT_EQ(second, browser_->second_thread_id());
  EXPECT_NE(first, second);
}

TEST_F(HostTest, AsyncCallsRunOnceEachInOrderOnThePluginThread) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->PostAsyncCalls(element->npp(), 5));
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.async_calls_run >= 5; },
      kTimeout));
  auto runs = CallsNamed("async.counted");
  ASSERT_EQ(runs.size(), 5u);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].a, static_cast<int64_t>(i));
    EXPECT_EQ(runs[i].thread, browser_->plugin_thread_id());
  }
}

TEST_F(HostTest, AsyncCallsOfADestroyedInstanceAreDropped) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  NPP npp = element->npp();
  // One async call from inside NPP_Destroy, three from the deletion task.
  Control()->SetAsyncCallsOnDestroy(3);
  element->Destroy();
  ASSERT_TRUE(Control()->WaitForCalls("deleted", 1, 20000));
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.async_calls_dropped >= 4; },
      kTimeout));
  EXPECT_EQ(Control()->CountCalls("async.after_destroy"), 0);
  EXPECT_EQ(Control()->UnrunAsyncTasks(), 4);
  // Nothing reaches the instance any more.
  element->Play();
  EXPECT_FALSE(element->SetWindow(10, 10));
  element->Load(TempPath("x"));
  auto calls = Control()->Calls();
  auto destroy = std::find_if(calls.begin(), calls.end(),
                              [](auto& r) { return r.name == "NPP_Destroy"; });
  ASSERT_NE(destroy, calls.end());
  for (auto it = destroy + 1; it != calls.end(); ++it) {
    EXPECT_TRUE(it->name == "deleted" || it->instance != npp)
        << it->name << " after NPP_Destroy";
  }
  EXPECT_TRUE(element->stats().destroyed);
}

TEST_F(HostTest, PaintsOnInvalidateAndReadsThePixelsBack) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(64, 48));
  const uint32_t kColour = 0xFF3366CC;  // B=CC G=66 R=33 A=FF
  ASSERT_TRUE(Control()->Invalidate(element->npp(), kColour, 1));
  ASSERT_TRUE(element->WaitForPaints(1, kTimeout));
  host::PixelSnapshot snapshot;
  ASSERT_TRUE(element->Snapshot(&snapshot));
  EXPECT_EQ(snapshot.width, 64);
  EXPECT_EQ(snapshot.height, 48);
  ASSERT_EQ(snapshot.bgra.size(), 64u * 48 * 4);
  for (size_t i = 0; i < snapshot.bgra.size(); i += 4) {
    ASSERT_EQ(snapshot.bgra[i], 0xCC) << i;
    ASSERT_EQ(snapshot.bgra[i + 1], 0x66) << i;
    ASSERT_EQ(snapshot.bgra[i + 2], 0x33) << i;
  }
  auto events = CallsNamed("NPP_HandleEvent");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].a, WM_PAINT);
  EXPECT_EQ(events[0].b, 0);  // lParam
  auto matches = CallsNamed("paint.hdc_matches_window");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].a, 1);
}

TEST_F(HostTest, InvalidationsBeforeThePaintRunsCoalesce) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(8, 8));
  {
    PluginThreadBlocker blocker(browser_.get());
    ASSERT_TRUE(Control()->Invalidate(element->npp(), 0xFF000000, 5));
  }
  ASSERT_TRUE(element->WaitForPaints(1, kTimeout));
  browser_->RunOnPluginThread([] {});  // everything queued so far has run
  host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.invalidations, 5);
  EXPECT_EQ(stats.paints, 1);
}

TEST_F(HostTest, SharedSurfacesAreHandedOverAndFramesReadUnderTheMutex) {
  StartBrowser();
  Control()->SetVideoSize(64, 35);  // odd height: chroma rows round up
  host::MediaElement* element =
      NewElement("media.mp4", host::SurfaceMode::kSharedSurfaces);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->SendInitialized(element->npp(), true));
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.shared_surfaces_attached; },
      kTimeout));
  ASSERT_TRUE(Control()->PresentFrame(element->npp(), 50, 100, 150));
  ASSERT_TRUE(element->WaitForSharedFrames(1, kTimeout));
  host::SharedFrame frame;
  ASSERT_TRUE(element->LastSharedFrame(&frame));
  EXPECT_EQ(frame.buffer_index, 1);  // the first flip lands in buffer 1
  EXPECT_EQ(frame.sequence, 1u);
  EXPECT_FALSE(frame.stale);
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.height, 35);
  EXPECT_EQ(frame.chroma_width, 32);
  EXPECT_EQ(frame.chroma_height, 18);
  ASSERT_EQ(frame.y.size(), 64u * 35);
  ASSERT_EQ(frame.u.size(), 32u * 18);
  EXPECT_TRUE(std::all_of(frame.y.begin(), frame.y.end(),
                          [](uint8_t b) { return b == 50; }));
  EXPECT_TRUE(std::all_of(frame.u.begin(), frame.u.end(),
                          [](uint8_t b) { return b == 100; }));
  EXPECT_TRUE(std::all_of(frame.v.begin(), frame.v.end(),
                          [](uint8_t b) { return b == 150; }));

  ASSERT_TRUE(Control()->PresentFrame(element->npp(), 60, 110, 160));
  ASSERT_TRUE(element->WaitForSharedFrames(2, kTimeout));
  ASSERT_TRUE(element->LastSharedFrame(&frame));
  EXPECT_EQ(frame.buffer_index, 0);
  EXPECT_EQ(frame.sequence, 2u);
  EXPECT_EQ(frame.y[0], 60);
  EXPECT_EQ(element->stats().frames_stale, 0);
}

// An observer that does not look at every frame's planes: each frame is
// still read (sequence, staleness) under the mutex, its planes are not
// copied, and LastSharedFrame reads the latest section's planes on demand.
TEST_F(HostTest, FramesWithoutPlanesAreCountedAndTheLatestIsReadOnDemand) {
  class HeaderOnly : public host::ElementObserver {
   public:
    bool WantsSharedFramePlanes(host::MediaElement*) override { return false; }
    void OnSharedFrame(host::MediaElement*,
                       const host::SharedFrame& frame) override {
      planes_seen += frame.y.size() + frame.u.size() + frame.v.size();
      sequences.push_back(frame.sequence);
    }
    size_t planes_seen = 0;  // plug-in thread only, read after it
    std::vector<uint32_t> sequences;
  } observer;
  StartBrowser();
  Control()->SetVideoSize(64, 36);
  host::MediaElement* element =
      NewElement("media.mp4", host::SurfaceMode::kSharedSurfaces, &observer);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(Control()->SendInitialized(element->npp(), true));
  ASSERT_TRUE(element->WaitUntil(
      [](const host::ElementStats& s) { return s.shared_surfaces_attached; },
      kTimeout));
  ASSERT_TRUE(Control()->PresentFrame(element->npp(), 50, 100, 150));
  ASSERT_TRUE(Control()->PresentFrame(element->npp(), 60, 110, 160));
  ASSERT_TRUE(element->WaitForSharedFrames(2, kTimeout));
  browser_->RunOnPluginThread([] {});
  EXPECT_EQ(observer.planes_seen, 0u);
  EXPECT_EQ(observer.sequences, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(element->stats().frames_read, 2);

  host::SharedFrame frame;
  ASSERT_TRUE(element->LastSharedFrame(&frame));
  EXPECT_EQ(frame.buffer_index, 0);
  EXPECT_EQ(frame.sequence, 2u);
  ASSERT_EQ(frame.y.size(), 64u * 36);
  ASSERT_EQ(frame.v.size(), 32u * 18);
  EXPECT_TRUE(std::all_of(frame.y.begin(), frame.y.end(),
                          [](uint8_t b) { return b == 60; }));
  EXPECT_TRUE(std::all_of(frame.v.begin(), frame.v.end(),
                          [](uint8_t b) { return b == 160; }));
  // Reading it again on demand is not a stale frame.
  ASSERT_TRUE(Control()->PresentFrame(element->npp(), 70, 120, 170));
  ASSERT_TRUE(element->WaitForSharedFrames(3, kTimeout));
  EXPECT_EQ(element->stats().frames_stale, 0);
  ASSERT_TRUE(element->LastSharedFrame(&frame));
  EXPECT_EQ(frame.sequence, 3u);
  EXPECT_EQ(frame.u[0], 120);
}

TEST_F(HostTest, LateAnnouncementsOfOverwrittenBuffersCountAsStale) {
  StartBrowser();
  Control()->SetVideoSize(16, 16);
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->AttachSharedSurfaces(16, 16));
  {
    // Three frames are written before the host reads any: buffer 1 (seq 1),
    // 0 (seq 2), 1 (seq 3). Reading them in order finds buffer 1 at seq 3,
    // then buffer 0 at seq 2 and buffer 1 at seq 3 again: two without news.
    PluginThreadBlocker blocker(browser_.get());
    for (uint8_t i = 0; i < 3; ++i)
      ASSERT_TRUE(Control()->PresentFrame(element->npp(), i, i, i));
  }
  ASSERT_TRUE(element->WaitForSharedFrames(3, kTimeout));
  host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.frames_presented, 3);
  EXPECT_EQ(stats.frames_stale, 2);
  EXPECT_EQ(stats.frames_unreadable, 0);
}

TEST_F(HostTest, FramePresentedWithoutSurfacesOrWithABadIndexIsUnreadable) {
  StartBrowser();
  host::MediaElement* element = NewElement();
  ASSERT_NE(element, nullptr);
  browser_->RunOnPluginThread([&] {
    browser_->media_browser_funcs().framepresented(element->npp(), 0);
  });
  ASSERT_TRUE(element->AttachSharedSurfaces(8, 8));
  for (int32_t index : {-1, 2, 1 << 30}) {
    browser_->RunOnPluginThread([&] {
      browser_->media_browser_funcs().framepresented(element->npp(), index);
    });
  }
  EXPECT_EQ(element->stats().frames_unreadable, 4);
  EXPECT_EQ(element->stats().frames_read, 0);
}

TEST_F(HostTest, EveryPluginCallIsMadeOnThePluginThread) {
  StartBrowser();
  std::string path = TempPath("clip.bin");
  ASSERT_TRUE(WriteFile(path, Pattern(100000)));
  host::MediaElement* element = NewElement(path);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(16, 16));
  element->Play();
  element->GetCurrentTime();
  ASSERT_TRUE(Control()->RequestLoad(element->npp(), path, 0));
  ASSERT_TRUE(Control()->Invalidate(element->npp(), 0, 1));
  ASSERT_TRUE(Control()->PostAsyncCalls(element->npp(), 3));
  ASSERT_TRUE(element->WaitForStreamsEnded(1, kTimeout));
  ASSERT_TRUE(element->WaitForPaints(1, kTimeout));
  element->Destroy();
  browser_->RunOnPluginThread([] {});
  std::thread::id plugin_thread = browser_->plugin_thread_id();
  browser_.reset();
  std::set<std::string> seen;
  for (const CallRecord& r : Control()->Calls()) {
    if (r.name == "deleted")
      continue;  // the double's own deletion task, on the second runner
    EXPECT_EQ(r.thread, plugin_thread) << r.name;
    seen.insert(r.name);
  }
  for (const char* name :
       {"NPP_New", "NPP_SetWindow", "NPP_NewStream", "NPP_Write",
        "NPP_DestroyStream", "NPP_HandleEvent", "async", "NPP_Destroy",
        "NP_Shutdown", "media.play", "media.getcurrenttime"}) {
    EXPECT_TRUE(seen.count(name)) << name;
  }
  EXPECT_EQ(Control()->LiveInstances(), 0);
}

TEST_F(HostTest, DestroyingTheBrowserEndsStreamsAndInstancesThenShutsDown) {
  host::BrowserOptions options;
  options.bandwidth_limit = 64 * 1024;  // keeps the stream open
  StartBrowser(options);
  std::string path = TempPath("slow.bin");
  ASSERT_TRUE(WriteFile(path, Pattern(1 << 20)));
  host::MediaElement* first = NewElement(path);
  host::MediaElement* second = NewElement(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(Control()->RequestLoad(first->npp(), path, 0));
  ASSERT_TRUE(first->WaitUntil(
      [](const host::ElementStats& s) { return s.bytes_delivered > 0; },
      kTimeout));
  browser_.reset();
  auto ends = CallsNamed("NPP_DestroyStream");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].a, NPRES_USER_BREAK);
  EXPECT_EQ(Control()->CountCalls("NPP_Destroy"), 2);
  EXPECT_EQ(Control()->CountCalls("deleted"), 2);
  auto calls = Control()->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "NP_Shutdown");
  EXPECT_EQ(Control()->LiveInstances(), 0);
}

}  // namespace
}  // namespace host_test
