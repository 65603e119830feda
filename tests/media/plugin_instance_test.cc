// One plug-in instance driven the way a browser drives it: NPP calls and
// async-call trampolines on a host thread of the test, the instance's
// deletion on a second thread the test can hold back, and every host call
// the plug-in makes recorded.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npapi/media/media_functions.h"
#include "npapi/media/media_instance_wrapper.h"
#include "npapi/media/npp_callbacks.h"
#include "npapi/media/plugin_entry.h"
#include "npapi/media/stream_bridge.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/test_controls.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/com/test_controls.h"
#include "platform/mf/test_controls.h"
#include "platform/npapi/np_media.h"
#include "platform/win32/test_controls.h"
#include "platform/win32/windows.h"
#include "tests/media/wmf/wmf_media_instance_scripted_mf.h"

namespace media_plugin {
namespace {

constexpr auto kWait = std::chrono::seconds(30);

// The host side. One per test; the plug-in's tables point at static
// trampolines that find it through g_host.
class RecordingHost {
 public:
  RecordingHost()
      : host_thread_("Host plug-in thread"),
        second_thread_("Host second thread") {
    host_thread_.Start();
    second_thread_.Start();
    g_host = this;
    NPNetscapeFuncs browser = {};
    browser.size = sizeof(browser);
    browser.setvalue = &SetValue;
    browser.pluginthreadasynccall = &AsyncCall;
    browser.requestread = &RequestRead;
    browser.invalidaterect = &InvalidateRect;
    browser.memalloc = &MemAlloc;
    browser.memfree = &MemFree;
    EXPECT_EQ(NP_Initialize(&browser), NPERR_NO_ERROR);
    NPMediaBrowserFuncs media = {};
    media.size = sizeof(media);
    media.initialized = &Initialized;
    media.timeupdate = &TimeUpdate;
    media.loadcomplete = &LoadComplete;
    media.requestload = &RequestLoad;
    media.framepresented = &FramePresented;
    media.gettaskrunners = &GetTaskRunners;
    NPMediaPluginFuncs plugin = {};
    plugin.size = sizeof(plugin);
    EXPECT_EQ(NP_GetMediaExtension(&media, &plugin), NPERR_NO_ERROR);
    npp_.pdata = nullptr;
    npp_.ndata = this;
  }
  ~RecordingHost() {
    ReleaseDeletions();
    // Deletion of the instance (if any) finishes on the second thread.
    Flush(second_thread_);
    host_thread_.Stop();
    second_thread_.Stop();
    g_host = nullptr;
  }

  NPP npp() { return &npp_; }

  // Runs fn on the host thread and waits for it.
  void OnHost(const std::function<void()>& fn) { RunOn(host_thread_, fn); }

  // Holds back tasks on the second runner (the instance's deletion) until
  // ReleaseDeletions.
  void HoldDeletions() {
    hold_.Reset();
    second_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Hold"),
                                           [this] { hold_.Wait(); });
  }
  void ReleaseDeletions() { hold_.Signal(); }
  void WaitForDeletions() { Flush(second_thread_); }

  // From now on async calls of the instance are dropped, as after destroy.
  void MarkDestroyed() {
    std::lock_guard<std::mutex> held(mutex_);
    destroyed_ = true;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> held(mutex_);
    return calls_;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> held(mutex_);
    return CountLocked(prefix);
  }
  bool WaitFor(const std::string& prefix, size_t n = 1) {
    std::unique_lock<std::mutex> held(mutex_);
    return cv_.wait_for(held, kWait, [&] { return CountLocked(prefix) >= n; });
  }
  int mem_allocs() {
    std::lock_guard<std::mutex> held(mutex_);
    return mem_allocs_;
  }
  // Frees what the plug-in allocated for the host, as the host does.
  void FreeAsHost(void* p) { MemFree(p); }
  int mem_frees() {
    std::lock_guard<std::mutex> held(mutex_);
    return mem_frees_;
  }
  void set_fail_mem_alloc(bool fail) {
    std::lock_guard<std::mutex> held(mutex_);
    fail_mem_alloc_ = fail;
  }
  // The origin labels of the tasks inside which the instance asked for
  // async calls, in order.
  std::vector<std::string> AsyncCallLabels() {
    std::lock_guard<std::mutex> held(mutex_);
    return async_labels_;
  }
  int dropped_async_calls() {
    std::lock_guard<std::mutex> held(mutex_);
    return dropped_;
  }
  void Flush(base::Thread& thread) {
    RunOn(thread, [] {});
  }
  base::Thread& host_thread() { return host_thread_; }

 private:
  // A thread that does not get through fn in time is stuck for good (an
  // instance whose teardown hangs): the test fails at once instead of
  // hanging in the threads' joins.
  static void RunOn(base::Thread& thread, const std::function<void()>& fn) {
    auto done = std::make_shared<base::WaitableEvent>();
    thread.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Run"),
                                   [&fn, done] {
                                     fn();
                                     done->Signal();
                                   });
    if (!done->TimedWait(base::TimeDelta::FromSeconds(60))) {
      ADD_FAILURE() << "\"" << thread.name() << "\" is stuck";
      fflush(stdout);
      std::_Exit(1);
    }
  }

  size_t CountLocked(const std::string& prefix) {
    size_t n = 0;
    for (const auto& c : calls_)
      n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void Record(std::string call) {
    std::lock_guard<std::mutex> held(mutex_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  bool OnHostThread() {
    return host_thread_.task_runner()->RunsTasksInCurrentSequence();
  }

  static NPError SetValue(NPP, NPPVariable variable, void*) {
    g_host->Record("setvalue " + std::to_string(variable));
    return NPERR_NO_ERROR;
  }
  static void AsyncCall(NPP instance, void (*func)(void*), void* data) {
    RecordingHost* host = g_host;
    {
      std::lock_guard<std::mutex> held(host->mutex_);
      host->async_labels_.push_back(base::CurrentTaskLocation().label());
    }
    host->host_thread_.task_runner()->PostTask(
        FROM_HERE_WITH_LABEL("test::AsyncCall"), [host, func, data] {
          {
            std::lock_guard<std::mutex> held(host->mutex_);
            if (host->destroyed_) {
              ++host->dropped_;
              return;
            }
          }
          func(data);
        });
  }
  static NPError RequestRead(NPStream*, NPByteRange* range) {
    g_host->Record("requestread " + std::to_string(range->offset) + " " +
                   std::to_string(range->length));
    return NPERR_NO_ERROR;
  }
  static void InvalidateRect(NPP, NPRect* rect) {
    g_host->Record("invalidaterect " + std::to_string(rect->right) + "x" +
                   std::to_string(rect->bottom) +
                   (g_host->OnHostThread() ? "" : " OFF-THREAD"));
  }
  static void* MemAlloc(uint32_t size) {
    {
      std::lock_guard<std::mutex> held(g_host->mutex_);
      ++g_host->mem_allocs_;
      if (g_host->fail_mem_alloc_)
        return nullptr;
    }
    return malloc(size);
  }
  static void MemFree(void* p) {
    {
      std::lock_guard<std::mutex> held(g_host->mutex_);
      ++g_host->mem_frees_;
    }
    free(p);
  }
  static void Initialized(NPP, NPBool success) {
    g_host->Record(std::string("initialized ") + (success ? "true" : "false") +
                   (g_host->OnHostThread() ? "" : " OFF-THREAD"));
  }
  static void TimeUpdate(NPP) { g_host->Record("timeupdate"); }
  static void LoadComplete(NPP) { g_host->Record("loadcomplete"); }
  static void RequestLoad(NPP,
                          const char* url,
                          int32_t zero1,
                          int32_t zero2,
                          int32_t mode) {
    g_host->Record("requestload '" + std::string(url) + "' " +
                   std::to_string(zero1) + std::to_string(zero2) + " " +
                   std::to_string(mode));
  }
  static void FramePresented(NPP, int32_t index) {
    g_host->Record("framepresented " + std::to_string(index));
  }
  // The second runner records each of the instance's tasks once it has run
  // ("ran LABEL"), so a test can wait for a deletion instead of polling.
  class RecordingRunner : public base::TaskRunner,
                          public base::RefCountedThreadSafe<RecordingRunner> {
   public:
    explicit RecordingRunner(base::scoped_refptr<base::TaskRunner> target)
        : target_(std::move(target)) {}
    void AddRef() const override {
      base::RefCountedThreadSafe<RecordingRunner>::AddRef();
    }
    void Release() const override {
      base::RefCountedThreadSafe<RecordingRunner>::Release();
    }
    bool PostTask(const base::Location& from_here,
                  base::OnceClosure task) override {
      return target_->PostTask(from_here, Recorded(from_here, std::move(task)));
    }
    bool PostDelayedTask(const base::Location& from_here,
                         base::OnceClosure task,
                         base::TimeDelta delay) override {
      return target_->PostDelayedTask(
          from_here, Recorded(from_here, std::move(task)), delay);
    }
    bool RunsTasksInCurrentSequence() const override {
      return target_->RunsTasksInCurrentSequence();
    }

   private:
    friend class base::RefCountedThreadSafe<RecordingRunner>;
    ~RecordingRunner() override = default;
    static base::OnceClosure Recorded(const base::Location& from_here,
                                      base::OnceClosure task) {
      std::string label = "ran " + std::string(from_here.label());
      return [task = std::move(task), label = std::move(label)] {
        task();
        g_host->Record(label);
      };
    }
    base::scoped_refptr<base::TaskRunner> target_;
  };

  static void GetTaskRunners(NPP,
                             base::TaskRunner** first,
                             base::TaskRunner** second) {
    *first = g_host->host_thread_.task_runner().release();
    auto* recording = new RecordingRunner(g_host->second_thread_.task_runner());
    recording->AddRef();
    *second = recording;
  }

  static RecordingHost* g_host;

  base::Thread host_thread_;
  base::Thread second_thread_;
  base::WaitableEvent hold_{base::WaitableEvent::ResetPolicy::kManual,
                            base::WaitableEvent::InitialState::kSignaled};
  NPP_t npp_ = {};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  bool destroyed_ = false;
  int dropped_ = 0;
  int mem_allocs_ = 0;
  int mem_frees_ = 0;
  bool fail_mem_alloc_ = false;
  std::vector<std::string> async_labels_;
};

RecordingHost* RecordingHost::g_host = nullptr;

// Keeps the mfplat stand-in loaded, so its platform state outlives the
// instances of a test, and reads how many MFStartup calls MFShutdown has not
// yet balanced.
class MfStartups {
 public:
  MfStartups() : mfplat_(LoadLibraryW(L"mfplat.dll")) {
    EXPECT_NE(mfplat_, nullptr);
    if (mfplat_) {
      get_ = reinterpret_cast<MFTestGetStartupCountFunc>(
          reinterpret_cast<void (*)()>(
              GetProcAddress(mfplat_, MF_TEST_GET_STARTUP_COUNT_NAME)));
    }
    EXPECT_NE(get_, nullptr);
  }
  ~MfStartups() {
    if (mfplat_)
      FreeLibrary(mfplat_);
  }
  MfStartups(const MfStartups&) = delete;
  MfStartups& operator=(const MfStartups&) = delete;

  LONG Count() {
    LONG count = -1;
    if (get_) {
      EXPECT_EQ(get_(&count), S_OK);
    }
    return count;
  }

 private:
  const HMODULE mfplat_;
  MFTestGetStartupCountFunc get_ = nullptr;
};

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(NPM_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class PluginInstanceTest : public ::testing::Test {
 protected:
  ~PluginInstanceTest() override {
    if (created_)
      Destroy();
    CoClearInitializeFailures();
    base::ClearThreadStartFailures();
    SetModuleDirectoryForTesting(nullptr);
  }

  NPError New(std::vector<std::pair<std::string, std::string>> attributes,
              const char* mime = "video/mp4") {
    NPError result = NPERR_NO_ERROR;
    host_.OnHost([&] {
      std::vector<char*> names, values;
      for (auto& [n, v] : attributes) {
        names.push_back(n.data());
        values.push_back(v.data());
      }
      result = NPP_New(const_cast<char*>(mime), host_.npp(), 1,
                       static_cast<int16_t>(attributes.size()), names.data(),
                       values.data(), nullptr);
    });
    created_ = result == NPERR_NO_ERROR;
    return result;
  }

  void Destroy() {
    host_.OnHost([&] {
      EXPECT_EQ(NPP_Destroy(host_.npp(), nullptr), NPERR_NO_ERROR);
      host_.MarkDestroyed();
    });
    created_ = false;
    host_.ReleaseDeletions();
    host_.WaitForDeletions();
  }

  // Delivers a whole file as one browser stream, on the host thread.
  void Stream(const std::vector<uint8_t>& bytes,
              uint32_t announced_end,
              NPReason end_reason,
              const char* stream_mime = "video/mp4") {
    host_.OnHost([&] {
      stream_.url = "file:///clip.mp4";
      stream_.end = announced_end;
      uint16_t stype = 0;
      ASSERT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>(stream_mime),
                              &stream_, 1, &stype),
                NPERR_NO_ERROR);
      EXPECT_EQ(stype, NP_SEEK);
    });
    for (size_t done = 0; done < bytes.size();) {
      host_.OnHost([&] {
        const int32_t ready = NPP_WriteReady(host_.npp(), &stream_);
        const int32_t n =
            static_cast<int32_t>(std::min<size_t>(ready, bytes.size() - done));
        const int32_t took =
            NPP_Write(host_.npp(), &stream_, static_cast<int32_t>(done), n,
                      const_cast<uint8_t*>(bytes.data() + done));
        ASSERT_EQ(took, n);
        done += n;
      });
    }
    host_.OnHost([&] { NPP_DestroyStream(host_.npp(), &stream_, end_reason); });
  }

  // Opens stream_ announcing `announced_end` bytes and writes the first
  // `bytes` of it, on the host thread.
  void OpenAndWrite(const std::vector<uint8_t>& bytes, uint32_t announced_end) {
    host_.OnHost([&] {
      stream_.url = "file:///clip.mp4";
      stream_.end = announced_end;
      uint16_t stype = 0;
      ASSERT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                              &stream_, 1, &stype),
                NPERR_NO_ERROR);
      for (size_t done = 0; done < bytes.size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(
            NPP_WriteReady(host_.npp(), &stream_), bytes.size() - done));
        ASSERT_EQ(NPP_Write(host_.npp(), &stream_, static_cast<int32_t>(done),
                            n, const_cast<uint8_t*>(bytes.data() + done)),
                  n);
        done += n;
      }
    });
  }

  RecordingHost host_;
  NPStream stream_ = {};
  bool created_ = false;
};

struct SrcCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string url;
};

class PluginInstanceSrcTest : public PluginInstanceTest,
                              public ::testing::WithParamInterface<SrcCase> {};

TEST_P(PluginInstanceSrcTest, OnlyAFirstAttributeNamedSrcGivesTheUrl) {
  ASSERT_EQ(New(GetParam().attributes), NPERR_NO_ERROR);
  host_.OnHost(
      [&] { NPM_Play(host_.npp()); });  // no stream yet: asks for the load
  ASSERT_TRUE(host_.WaitFor("requestload"));
  const auto calls = host_.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "setvalue " + std::to_string(NPPVpluginWindowBool));
  EXPECT_EQ(calls[1], "setvalue " + std::to_string(NPPVpluginTransparentBool));
  EXPECT_EQ(calls.back(), "requestload '" + GetParam().url + "' 00 0");
}

INSTANTIATE_TEST_SUITE_P(
    Attributes,
    PluginInstanceSrcTest,
    ::testing::Values(
        SrcCase{"Src",
                {{"src", "http://a.example/v.mp4"}},
                "http://a.example/v.mp4"},
        SrcCase{"UpperCase", {{"SRC", "http://a.example/v.mp4"}}, ""},
        SrcCase{"NotFirst",
                {{"width", "320"}, {"src", "http://a.example/v.mp4"}},
                ""},
        SrcCase{"None", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each back end: Media Foundation from the build's module directory, and
// DirectShow from one that has no Media Foundation modules.
struct BackEndCase {
  const char* name;
  const char* module_dir;  // null: the build's own
};

class PluginInstanceBackEndTest
    : public PluginInstanceTest,
      public ::testing::WithParamInterface<BackEndCase> {
 protected:
  void SetUp() override {
    if (const char* dir = GetParam().module_dir) {
      const std::string d = dir;
      SetModuleDirectoryForTesting(std::wstring(d.begin(), d.end()).c_str());
    }
  }
};

TEST_P(PluginInstanceBackEndTest,
       PlaysAStreamPaintingEachFrameOnTheHostThread) {
  ASSERT_EQ(New({{"src", "file:///clip.mp4"}}), NPERR_NO_ERROR);
  host_.OnHost([&] {
    NPM_SetRequestMode(host_.npp(), 7);
    EXPECT_TRUE(NPM_HasRequestMode(host_.npp()));
    NPM_SetAutoStart(host_.npp(), 0x02);  // any nonzero low byte is true
    NPM_Play(host_.npp());
  });
  ASSERT_TRUE(host_.WaitFor("requestload 'file:///clip.mp4' 00 7"));
  const std::vector<uint8_t> clip = ReadFixture("av.mp4");
  ASSERT_FALSE(clip.empty());
  Stream(clip, static_cast<uint32_t>(clip.size()), NPRES_DONE);
  ASSERT_TRUE(host_.WaitFor("loadcomplete"));
  ASSERT_TRUE(host_.WaitFor("initialized true"));
  ASSERT_TRUE(host_.WaitFor("invalidaterect 320x240", 10));
  ASSERT_TRUE(host_.WaitFor("timeupdate"));
  host_.OnHost([&] {
    int32_t w = 0, h = 0;
    NPM_GetVideoSize(host_.npp(), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(NPM_HasVideo(host_.npp()));
    EXPECT_TRUE(NPM_HasAudio(host_.npp()));
    EXPECT_NEAR(NPM_GetDuration(host_.npp()), 2.0f, 0.1f);
    EXPECT_EQ(NPM_GetTotalBytes(host_.npp()),
              static_cast<int64_t>(clip.size()));
    EXPECT_EQ(NPM_GetBytesLoaded(host_.npp()),
              static_cast<int64_t>(clip.size()));
    // Windowless paint: 1 whatever happens, 0 for other events.
    NPEvent paint = {WM_PAINT, 0, 0}, mouse = {0x0201, 0, 0};
    EXPECT_EQ(NPP_HandleEvent(host_.npp(), &paint), 1);
    EXPECT_EQ(NPP_HandleEvent(host_.npp(), &mouse), 0);
    // Seeking shows the target at once.
    NPM_SeekToSecond(host_.npp(), 1.25f);
    EXPECT_EQ(NPM_GetCurrentTime(host_.npp()), 1.25f);
    EXPECT_TRUE(NPM_IsSeeking(host_.npp()));
  });
  // Played to the end (from the seek), the time reaches the duration.
  const base::TimeTicks deadline =
      base::TimeTicks::Now() + base::TimeDelta::FromSeconds(30);
  float time = 0, duration = -1;
  while (base::TimeTicks::Now() < deadline) {
    host_.OnHost([&] {
      time = NPM_GetCurrentTime(host_.npp());
      duration = NPM_GetDuration(host_.npp());
    });
    if (time >= duration)
      break;
    host_.WaitFor("timeupdate", host_.Count("timeupdate") + 1);
  }
  EXPECT_EQ(time, duration);
  for (const auto& call : host_.Calls())
    EXPECT_EQ(call.find("OFF-THREAD"), std::string::npos) << call;
  EXPECT_EQ(host_.Count("framepresented"), 0u)
      << "no shared surfaces were attached";
}

// Which branches the DirectShow graph connects, by the MIME types, and the
// one readiness report, with video or without.
struct MimeCase {
  const char* name;
  const char* instance_mime;
  const char* stream_mime;
  const char* fixture;
  bool has_video;
  bool has_audio;
};

class DirectShowMimeTest : public PluginInstanceTest,
                           public ::testing::WithParamInterface<MimeCase> {
 protected:
  void SetUp() override {
    const std::string d = NPM_DSHOW_ONLY_MODULE_DIR;
    SetModuleDirectoryForTesting(std::wstring(d.begin(), d.end()).c_str());
  }
};

TEST_P(DirectShowMimeTest, ConnectsTheBranchesTheTypesAllowAndIsReadyOnce) {
  const MimeCase& c = GetParam();
  ASSERT_EQ(New({{"src", "file:///clip"}}, c.instance_mime), NPERR_NO_ERROR);
  host_.OnHost([&] {
    NPM_SetAutoStart(host_.npp(), 1);
    NPM_Play(host_.npp());
  });
  ASSERT_TRUE(host_.WaitFor("requestload"));
  const std::vector<uint8_t> clip = ReadFixture(c.fixture);
  ASSERT_FALSE(clip.empty());
  Stream(clip, static_cast<uint32_t>(clip.size()), NPRES_DONE, c.stream_mime);
  ASSERT_TRUE(host_.WaitFor("initialized true"));
  ASSERT_TRUE(host_.WaitFor("timeupdate", 2));
  EXPECT_EQ(host_.Count("initialized"), 1u);
  host_.OnHost([&] {
    EXPECT_EQ(NPM_HasVideo(host_.npp()), c.has_video);
    EXPECT_EQ(NPM_HasAudio(host_.npp()), c.has_audio);
    EXPECT_GT(NPM_GetDuration(host_.npp()), 0.5f);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    DirectShowMimeTest,
    ::testing::Values(MimeCase{"AudioStreamType", "audio/mpeg", "audio/mpeg",
                               "tone.mp3", false, true},
                      MimeCase{"AudioInstanceType", "audio/mp4", "video/mp4",
                               "av.mp4", false, true},
                      MimeCase{"NotAudioPrefix", "video/mp4", "x-audio/foo",
                               "av.mp4", true, true},
                      MimeCase{"CaseSensitive", "video/mp4", "Audio/MPEG",
                               "av.mp4", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    BackEnds,
    PluginInstanceBackEndTest,
    ::testing::Values(BackEndCase{"MediaFoundation", nullptr},
                      BackEndCase{"DirectShow", NPM_DSHOW_ONLY_MODULE_DIR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginInstanceTest, StreamRulesAndAnswersWithoutRanges) {
  ASSERT_EQ(New({}), NPERR_NO_ERROR);
  host_.OnHost([&] {
    NPStream too_long = {};
    too_long.end = 0x80000000u;
    uint16_t stype = 0xBEEF;
    EXPECT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                            &too_long, 1, &stype),
              NPERR_GENERIC_ERROR);
    EXPECT_EQ(stype, 0xBEEF);
    NPMediaTimeRange* ranges = reinterpret_cast<NPMediaTimeRange*>(1);
    int32_t count = -1;
    NPM_GetBufferedRanges(host_.npp(), &ranges, &count);
    EXPECT_EQ(ranges, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(NPM_HasSingleOrigin(host_.npp()));
    // A stream of unannounced length counts its bytes but reports no total.
    NPStream unknown = {};
    unknown.end = 0;
    EXPECT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                            &unknown, 0, &stype),
              NPERR_NO_ERROR);
    EXPECT_EQ(stype, NP_NORMAL);
    std::vector<uint8_t> bytes(1000, 1);
    EXPECT_EQ(NPP_Write(host_.npp(), &unknown, 0, 1000, bytes.data()), 1000);
    EXPECT_EQ(NPM_GetTotalBytes(host_.npp()), 0);
    EXPECT_EQ(NPM_GetBytesLoaded(host_.npp()), 1000);
    EXPECT_EQ(NPP_Write(host_.npp(), &unknown, 1000, 1000, bytes.data()), 1000);
    EXPECT_EQ(NPM_GetBytesLoaded(host_.npp()), 2000);
  });
  EXPECT_EQ(host_.mem_allocs(), 0);
  EXPECT_EQ(host_.Count("loadcomplete"), 0u);
}

TEST_F(PluginInstanceTest, NothingReachesTheHostOnceDestroyed) {
  ASSERT_EQ(New({{"src", "u"}}), NPERR_NO_ERROR);
  MediaInstanceWrapper* wrapper =
      static_cast<MediaInstanceWrapper*>(host_.npp()->pdata);
  ASSERT_NE(wrapper, nullptr);
  host_.HoldDeletions();
  host_.OnHost(
      [&] { EXPECT_EQ(NPP_Destroy(host_.npp(), nullptr), NPERR_NO_ERROR); });
  created_ = false;
  // The wrapper is still alive (its deletion is held back) but silent.
  EXPECT_FALSE(wrapper->RequestRange(0, 4096));
  wrapper->NotifyInitialized(true);
  wrapper->NotifyTimeUpdate();
  wrapper->RequestLoad("u", 0);
  wrapper->RequestBrowserRepaint(NPRect{0, 0, 10, 10}, 0, false);
  host_.ReleaseDeletions();
  host_.WaitForDeletions();  // the deletion ran the media thread's queue dry
  host_.Flush(host_.host_thread());
  EXPECT_EQ(host_.Count("initialized"), 0u);
  EXPECT_EQ(host_.Count("timeupdate"), 0u);
  EXPECT_EQ(host_.Count("requestload"), 0u);
  EXPECT_EQ(host_.Count("invalidaterect"), 0u);
  EXPECT_EQ(host_.Count("framepresented"), 0u);
}

struct FailureCase {
  const char* name;
  std::function<void()> arrange;
};

class PluginInstanceFailureTest
    : public PluginInstanceTest,
      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PluginInstanceFailureTest, InitialisationFailureLeavesNothingBehind) {
  GetParam().arrange();
  EXPECT_EQ(New({{"src", "u"}}), NPERR_GENERIC_ERROR);
  EXPECT_EQ(host_.npp()->pdata, nullptr);
  host_.OnHost([&] {
    EXPECT_EQ(NPP_Destroy(host_.npp(), nullptr), NPERR_NO_ERROR);
    uint16_t stype = 0;
    NPStream stream = {};
    EXPECT_EQ(NPP_NewStream(host_.npp(), nullptr, &stream, 1, &stype),
              NPERR_GENERIC_ERROR);
    EXPECT_EQ(NPP_WriteReady(host_.npp(), &stream), 1);
  });
  EXPECT_EQ(host_.Count("initialized"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes,
    PluginInstanceFailureTest,
    ::testing::Values(
        FailureCase{"ComCannotStart",
                    [] {
                      CoFailNextInitializeOnThreadNamed("Media plugin thread",
                                                        E_FAIL);
                    }},
        FailureCase{
            "MediaThreadCannotStart",
            [] { base::FailNextThreadStartNamed("Media plugin thread"); }},
        FailureCase{"NoSystemModules",
                    [] {
                      const std::string dir = NPM_EMPTY_MODULE_DIR;
                      SetModuleDirectoryForTesting(
                          std::wstring(dir.begin(), dir.end()).c_str());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginInstanceTest, MediaFoundationThatFailsToStartFailsTheInstance) {
  // The module stays loaded by this test while its startup answer is set.
  HMODULE mfplat = LoadLibraryW(L"mfplat.dll");
  ASSERT_NE(mfplat, nullptr);
  auto set =
      reinterpret_cast<MFTestSetStartupResultFunc>(reinterpret_cast<void (*)()>(
          GetProcAddress(mfplat, MF_TEST_SET_STARTUP_RESULT_NAME)));
  ASSERT_NE(set, nullptr);
  set(E_OUTOFMEMORY);
  EXPECT_EQ(New({{"src", "u"}}), NPERR_GENERIC_ERROR);
  EXPECT_EQ(host_.npp()->pdata, nullptr);
  set(S_OK);
  FreeLibrary(mfplat);
  EXPECT_EQ(New({{"src", "u"}}), NPERR_NO_ERROR)
      << "works again once startup succeeds";
}

struct TeardownCase {
  const char* name;
  bool end_stream_with_reason_three;
};
void PrintTo(const TeardownCase& c, std::ostream* os) {
  *os << c.name;
}

class PluginInstanceTeardownTest
    : public PluginInstanceTest,
      public ::testing::WithParamInterface<TeardownCase> {};

// The media thread builds the pipeline from a stream whose bytes stop coming:
// its read waits. Teardown must wake it whether or not a stream is current
// (a stream ended with reason 3 leaves the source open), shut the instance
// down and release Media Foundation.
TEST_P(PluginInstanceTeardownTest, TeardownWakesAReaderWaitingForBytes) {
  MfStartups mf;
  const LONG mf_startups = mf.Count();
  ASSERT_EQ(New({{"src", "file:///clip.mp4"}}), NPERR_NO_ERROR);
  EXPECT_EQ(mf.Count(), mf_startups + 1);
  std::vector<uint8_t> clip = ReadFixture("av.mp4");
  ASSERT_GT(clip.size(), 8192u);
  const uint32_t size = static_cast<uint32_t>(clip.size());
  clip.resize(200);  // not even the header: opening the file waits
  OpenAndWrite(clip, size);
  // Only a window for the read to start waiting: either way the pipeline is
  // built, and its read made, before the shutdown task runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (GetParam().end_stream_with_reason_three) {
    host_.OnHost([&] {
      EXPECT_EQ(NPP_DestroyStream(host_.npp(), &stream_,
                                  StreamBridge::kKeepSourceOpenReason),
                NPERR_NO_ERROR);
    });
  }
  Destroy();  // fails the test if the deletion does not finish
  EXPECT_EQ(mf.Count(), mf_startups) << "Media Foundation left started";
  EXPECT_EQ(host_.Count("initialized true"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams,
    PluginInstanceTeardownTest,
    ::testing::Values(TeardownCase{"StreamCurrent", false},
                      TeardownCase{"NoCurrentStream", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginInstanceTest, DestroyedInstanceAnswersLikeNoInstance) {
  ASSERT_EQ(New({{"src", "u"}}), NPERR_NO_ERROR);
  host_.OnHost([&] {
    NPM_SetRequestMode(host_.npp(), 7);
    NPM_SeekToSecond(host_.npp(), 4.5f);
    EXPECT_TRUE(NPM_HasRequestMode(host_.npp()));
    EXPECT_TRUE(NPM_IsSeeking(host_.npp()));
  });
  auto answers_like_no_instance = [&] {
    NPP npp = host_.npp();
    int32_t w = -1, h = -1;
    NPM_GetVideoSize(npp, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(NPM_HasVideo(npp));
    EXPECT_FALSE(NPM_HasAudio(npp));
    EXPECT_EQ(NPM_GetDuration(npp), 0.0f);
    EXPECT_EQ(NPM_GetCurrentTime(npp), 0.0f);
    EXPECT_FALSE(NPM_IsSeeking(npp));
    EXPECT_FALSE(NPM_HasRequestMode(npp));
    EXPECT_TRUE(NPM_HasSingleOrigin(npp));
    EXPECT_EQ(NPM_GetBytesLoaded(npp), 0);
    EXPECT_EQ(NPM_GetTotalBytes(npp), 0);
    NPMediaTimeRange* ranges = reinterpret_cast<NPMediaTimeRange*>(1);
    int32_t count = -1;
    NPM_GetBufferedRanges(npp, &ranges, &count);
    EXPECT_EQ(ranges, nullptr);
    EXPECT_EQ(count, 0);
    NPM_Play(npp);
    NPM_Pause(npp);
    NPM_SeekToSecond(npp, 1.0f);
    NPM_SetAutoStart(npp, 1);
    NPM_SetRate(npp, 2.0f);
    NPM_SetVolume(npp, 0.5f);
    NPM_SetMuted(npp, 1);
    NPM_CancelLoad(npp);
    NPM_SetPreload(npp, 1);
    NPM_SetRequestMode(npp, 3);
    NPM_SetSharedSurfaces(npp, nullptr, nullptr);
    NPStream stream = {};
    uint16_t stype = 0;
    EXPECT_EQ(
        NPP_NewStream(npp, const_cast<char*>("video/mp4"), &stream, 1, &stype),
        NPERR_GENERIC_ERROR);
    EXPECT_EQ(NPP_WriteReady(npp, &stream), 1);
    NPEvent paint = {WM_PAINT, 0, 0};
    EXPECT_EQ(NPP_HandleEvent(npp, &paint), 1);
    NPP_URLRedirectNotify(npp, "http://other.example/", 302, nullptr);
    EXPECT_EQ(NPP_Destroy(npp, nullptr), NPERR_NO_ERROR);
  };
  // While the deletion waits, and once it is done.
  host_.HoldDeletions();
  host_.OnHost([&] {
    EXPECT_EQ(NPP_Destroy(host_.npp(), nullptr), NPERR_NO_ERROR);
    host_.MarkDestroyed();
    EXPECT_EQ(host_.npp()->pdata, nullptr);
    answers_like_no_instance();
  });
  created_ = false;
  host_.ReleaseDeletions();
  host_.WaitForDeletions();
  host_.OnHost(answers_like_no_instance);
  EXPECT_EQ(host_.Count("requestload"), 0u);
}

TEST_F(PluginInstanceTest, BufferedRangesBelongToTheHostOrAreFreed) {
  ASSERT_EQ(New({{"src", "file:///clip.mp4"}}), NPERR_NO_ERROR);
  const std::vector<uint8_t> clip = ReadFixture("av.mp4");
  ASSERT_FALSE(clip.empty());
  Stream(clip, static_cast<uint32_t>(clip.size()), NPRES_DONE);
  ASSERT_TRUE(host_.WaitFor("initialized true"));
  host_.OnHost([&] {
    NPMediaTimeRange* ranges = nullptr;
    int32_t count = 0;
    NPM_GetBufferedRanges(host_.npp(), &ranges, &count);
    ASSERT_EQ(count, 1);
    ASSERT_NE(ranges, nullptr);
    EXPECT_EQ(ranges[0].start, 0.0f);
    EXPECT_NEAR(ranges[0].end, NPM_GetDuration(host_.npp()), 0.01f);
    host_.FreeAsHost(ranges);
    EXPECT_EQ(host_.mem_allocs(), 1);

    // Without an out-pointer for the array nobody could free it: the
    // plug-in does, and still reports the count.
    count = 0;
    NPM_GetBufferedRanges(host_.npp(), nullptr, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(host_.mem_allocs(), 2);
    EXPECT_EQ(host_.mem_frees(), 2);

    // A failed allocation answers nothing.
    host_.set_fail_mem_alloc(true);
    ranges = reinterpret_cast<NPMediaTimeRange*>(1);
    count = -1;
    NPM_GetBufferedRanges(host_.npp(), &ranges, &count);
    EXPECT_EQ(host_.mem_allocs(), 3);
    EXPECT_EQ(ranges, nullptr);
    EXPECT_EQ(count, 0);
    NPM_GetBufferedRanges(host_.npp(), nullptr, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host_.mem_frees(), 2);
  });
}

TEST_F(PluginInstanceTest, StreamLengthsUpToThirtyOneBitsAreTaken) {
  ASSERT_EQ(New({}), NPERR_NO_ERROR);
  host_.OnHost([&] {
    for (uint32_t end : {0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(end);
      NPStream refused = {};
      refused.end = end;
      uint16_t stype = 0xBEEF;
      EXPECT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                              &refused, 1, &stype),
                NPERR_GENERIC_ERROR);
      EXPECT_EQ(stype, 0xBEEF);
      EXPECT_EQ(NPM_GetTotalBytes(host_.npp()), 0);
    }
    stream_.end = 0x7FFFFFFFu;
    uint16_t stype = 0;
    EXPECT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                            &stream_, 0, &stype),
              NPERR_NO_ERROR);
    EXPECT_EQ(stype, NP_NORMAL);
    EXPECT_EQ(NPM_GetTotalBytes(host_.npp()), 0x7FFFFFFF);
  });
}

// Control calls reach the back end in the order the host made them: with
// the pipeline paused, a play then a pause leaves it paused, the session
// having been told to start and then to pause.
TEST_F(PluginInstanceTest, PlayThenPauseReachTheBackEndInOrder) {
  const std::string dir = WMF_FAKE_MODULE_DIR;
  const std::wstring module_dir(dir.begin(), dir.end());
  SetModuleDirectoryForTesting(module_dir.c_str());
  HMODULE mf = LoadLibraryW(L"mf.dll");
  HMODULE mfplat = LoadLibraryW(L"mfplat.dll");
  ASSERT_NE(mf, nullptr);
  ASSERT_NE(mfplat, nullptr);
  {
    ScriptedMf session(mf, mfplat);
    ASSERT_EQ(New({{"src", "http://a.example/v.mp4"}}), NPERR_NO_ERROR);
    host_.OnHost([&] {
      NPM_SetAutoStart(host_.npp(), 0);
      NPM_SetPreload(host_.npp(), 1);
    });
    ASSERT_TRUE(host_.WaitFor("requestload"));
    host_.OnHost([&] {
      stream_.end = 1000;
      uint16_t stype = 0;
      ASSERT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                              &stream_, 1, &stype),
                NPERR_NO_ERROR);
    });
    // The pipeline is built paused: a preroll start that ends at once.
    ASSERT_TRUE(session.WaitForLogSize(4));
    ASSERT_EQ(session.Log().back(), "Start 0");
    ASSERT_TRUE(session.Deliver(MESessionStarted, S_OK, 0));
    ASSERT_TRUE(session.Deliver(MESessionEnded));
    const size_t before = session.LogSize();

    host_.OnHost([&] {
      NPM_Play(host_.npp());
      NPM_Pause(host_.npp());
    });
    // The end took the stop points off already: the play only starts.
    ASSERT_TRUE(session.WaitForLogSize(before + 1));
    ASSERT_EQ(session.LogFrom(before).back(), "Start 0");
    ASSERT_TRUE(session.Deliver(MESessionStarted, S_OK, 0));
    ASSERT_TRUE(session.WaitForLogSize(before + 2));
    const std::vector<std::string> log = session.LogFrom(before);
    EXPECT_EQ(log, (std::vector<std::string>{"Start 0", "Pause"}));
    ASSERT_TRUE(session.Deliver(MESessionPaused));
    Destroy();
  }
  FreeLibrary(mf);
  FreeLibrary(mfplat);
}

// Threads of this process whose name starts with `prefix` (as the kernel
// keeps it: 15 characters).
int ThreadsNamed(const std::string& prefix) {
  int n = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind(prefix, 0) == 0;
  }
  return n;
}

// A media thread stuck in something teardown cannot wake (here a resolution
// that does not return) must not hold the browser's second thread, which
// deletes every instance: the deletion gives up waiting after a bound, and
// the instance finishes it itself once its shutdown has run.
TEST_F(PluginInstanceTest, StuckMediaThreadDoesNotHoldTheDeletionThread) {
  const std::string dir = WMF_FAKE_MODULE_DIR;
  const std::wstring module_dir(dir.begin(), dir.end());
  SetModuleDirectoryForTesting(module_dir.c_str());
  HMODULE mf = LoadLibraryW(L"mf.dll");
  HMODULE mfplat = LoadLibraryW(L"mfplat.dll");
  ASSERT_NE(mf, nullptr);
  ASSERT_NE(mfplat, nullptr);
  // The instance's "NetworkSource thread" stops when its back end is
  // deleted, after the media thread has stopped.
  const std::string kSourceThread = "NetworkSource t";
  const int source_threads = ThreadsNamed(kSourceThread);
  {
    MfStartups startups;
    const LONG started = startups.Count();
    ScriptedMf session(mf, mfplat);
    // Shared with the media thread, which may still wait if the test fails.
    auto resolving = std::make_shared<base::WaitableEvent>();
    auto release = std::make_shared<base::WaitableEvent>(
        base::WaitableEvent::ResetPolicy::kManual);
    session.on_resolve = [resolving, release] {
      resolving->Signal();
      release->TimedWait(base::TimeDelta::FromSeconds(120));
    };
    ASSERT_EQ(New({{"src", "http://a.example/v.mp4"}}), NPERR_NO_ERROR);
    host_.OnHost([&] {
      stream_.end = 1000;
      uint16_t stype = 0;
      ASSERT_EQ(NPP_NewStream(host_.npp(), const_cast<char*>("video/mp4"),
                              &stream_, 1, &stype),
                NPERR_NO_ERROR);
    });
    ASSERT_TRUE(resolving->TimedWait(base::TimeDelta::FromSeconds(30)));
    host_.OnHost([&] {
      EXPECT_EQ(NPP_Destroy(host_.npp(), nullptr), NPERR_NO_ERROR);
      host_.MarkDestroyed();
    });
    created_ = false;
    // Comes back (or the test fails) although the instance is not shut down.
    host_.WaitForDeletions();
    EXPECT_EQ(startups.Count(), started + 1);
    EXPECT_EQ(ThreadsNamed(kSourceThread), source_threads + 1);

    const std::string kDeletion =
        "ran media_plugin::MediaInstanceWrapper::StartDestruction";
    ASSERT_EQ(host_.Count(kDeletion), 1u);
    release->Signal();
    // The shutdown runs and posts the rest of the deletion, which deletes the
    // back end and with it the source's thread.
    ASSERT_TRUE(host_.WaitFor(kDeletion, 2));
    EXPECT_EQ(ThreadsNamed(kSourceThread), source_threads);
    EXPECT_EQ(startups.Count(), started);
  }
  FreeLibrary(mf);
  FreeLibrary(mfplat);
}

struct LabelCase {
  const char* name;
  std::function<void(NPP)> call;
  const char* label;
};

class PluginInstanceLabelTest
    : public PluginInstanceTest,
      public ::testing::WithParamInterface<LabelCase> {};

// A call that asks the host for the load does so from inside the media
// thread's task that the control call posted, and that task carries the
// operation's origin label.
TEST_P(PluginInstanceLabelTest, PostedTasksCarryTheirOriginLabels) {
  ASSERT_EQ(New({{"src", "http://a.example/v.mp4"}}), NPERR_NO_ERROR);
  host_.OnHost([&] { GetParam().call(host_.npp()); });
  ASSERT_TRUE(host_.WaitFor("requestload 'http://a.example/v.mp4'"));
  // A redirect to elsewhere before the pipeline started asks again, from the
  // task the base posts for it.
  host_.OnHost([&] {
    NPP_URLRedirectNotify(host_.npp(), "http://b.example/v.mp4", 302, nullptr);
  });
  const bool asks_again = std::string(GetParam().name) != "Play";
  if (asks_again) {
    ASSERT_TRUE(host_.WaitFor("requestload 'http://b.example/v.mp4'"));
  }
  // And a frame's repaint comes from the task posted for it.
  auto* wrapper = static_cast<MediaInstanceWrapper*>(host_.npp()->pdata);
  wrapper->RequestBrowserRepaint(NPRect{0, 0, 24, 32}, 0, false);
  ASSERT_TRUE(host_.WaitFor("invalidaterect 32x24"));
  std::vector<std::string> expected = {GetParam().label};
  if (asks_again)
    expected.push_back("media_plugin::MediaInstanceBase::RedirectNotify");
  expected.push_back(
      "media_plugin::MediaInstanceWrapper::RequestBrowserRepaint");
  EXPECT_EQ(host_.AsyncCallLabels(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls,
    PluginInstanceLabelTest,
    ::testing::Values(
        LabelCase{"Play", [](NPP npp) { NPM_Play(npp); },
                  "media_plugin::MediaInstanceWrapper::Play"},
        LabelCase{"SetPreload", [](NPP npp) { NPM_SetPreload(npp, 1); },
                  "media_plugin::MediaInstanceWrapper::SetPreload"},
        LabelCase{"SetAutoStart", [](NPP npp) { NPM_SetAutoStart(npp, 1); },
                  "media_plugin::MediaInstanceWrapper::SetAutoStart"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media_plugin
