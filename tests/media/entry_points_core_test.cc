// The process-wide copies of the host's tables, observed in process: what the
// exports store, and that a refused call stores nothing.

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/browser_funcs.h"
#include "npapi/media/media_instance_wrapper.h"
#include "npapi/media/network_source.h"
#include "npapi/media/plugin_entry.h"
#include "npapi/media/stream_bridge.h"
#include "platform/base/thread.h"

namespace media_plugin {
namespace {

int g_first_alloc_calls = 0;
int g_second_alloc_calls = 0;
void* FirstMemAlloc(uint32_t size) {
  ++g_first_alloc_calls;
  return nullptr;
}
void* SecondMemAlloc(uint32_t size) {
  ++g_second_alloc_calls;
  return nullptr;
}
void TimeUpdate(NPP instance) {}
void LoadComplete(NPP instance) {}

// A host table with every byte set to `fill` and a valid size.
template <typename Table>
Table FilledTable(unsigned char fill, uint16_t size) {
  Table table;
  memset(&table, fill, sizeof(table));
  table.size = size;
  return table;
}

TEST(EntryPointsCoreTest, InitializeCopiesTheBrowserTableByValue) {
  NPNetscapeFuncs host =
      FilledTable<NPNetscapeFuncs>(0x3C, kNPNetscapeFuncsSize);
  host.version = 27;
  host.memalloc = FirstMemAlloc;
  ASSERT_EQ(NP_Initialize(&host), NPERR_NO_ERROR);
  EXPECT_EQ(memcmp(&g_browser_funcs, &host, sizeof(host)), 0);

  // The host's table may change or go away afterwards.
  memset(&host.geturl, 0, sizeof(host) - offsetof(NPNetscapeFuncs, geturl));
  host.memalloc = SecondMemAlloc;
  EXPECT_EQ(g_browser_funcs.version, 27);
  ASSERT_EQ(g_browser_funcs.memalloc, FirstMemAlloc);
  const int first_calls = g_first_alloc_calls;
  g_browser_funcs.memalloc(8);
  EXPECT_EQ(g_first_alloc_calls, first_calls + 1);

  // A later accepted table overwrites the same copy, so holders of a pointer
  // to it see the new entries.
  const NPNetscapeFuncs* held = &g_browser_funcs;
  host.size = kNPNetscapeFuncsSize;
  ASSERT_EQ(NP_Initialize(&host), NPERR_NO_ERROR);
  EXPECT_EQ(held->memalloc, SecondMemAlloc);
  EXPECT_EQ(held->geturl, nullptr);
}

TEST(EntryPointsCoreTest, RefusedInitializeStoresNothing) {
  NPNetscapeFuncs good =
      FilledTable<NPNetscapeFuncs>(0x11, kNPNetscapeFuncsSize);
  ASSERT_EQ(NP_Initialize(&good), NPERR_NO_ERROR);
  for (int size : {kNPNetscapeFuncsSize - 1, kNPNetscapeFuncsSize + 1, 0}) {
    SCOPED_TRACE(size);
    NPNetscapeFuncs bad =
        FilledTable<NPNetscapeFuncs>(0x77, static_cast<uint16_t>(size));
    EXPECT_EQ(NP_Initialize(&bad), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_EQ(memcmp(&g_browser_funcs, &good, sizeof(good)), 0);
  }
  EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(memcmp(&g_browser_funcs, &good, sizeof(good)), 0);
}

TEST(EntryPointsCoreTest, MediaExtensionCopiesTheBrowserTableByValue) {
  NPMediaBrowserFuncs host = {};
  host.size = kNPMediaBrowserFuncsSize;
  host.version = 3;
  host.timeupdate = TimeUpdate;
  NPMediaPluginFuncs plugin = {};
  plugin.size = kNPMediaPluginFuncsSize;
  ASSERT_EQ(NP_GetMediaExtension(&host, &plugin), NPERR_NO_ERROR);
  EXPECT_EQ(memcmp(&g_media_browser_funcs, &host, sizeof(host)), 0);

  host.timeupdate = nullptr;
  host.loadcomplete = LoadComplete;
  EXPECT_EQ(g_media_browser_funcs.timeupdate, TimeUpdate);
  EXPECT_EQ(g_media_browser_funcs.loadcomplete, nullptr);
  EXPECT_EQ(g_media_browser_funcs.version, 3);
}

TEST(EntryPointsCoreTest, RefusedMediaExtensionStoresNothing) {
  NPMediaBrowserFuncs good =
      FilledTable<NPMediaBrowserFuncs>(0x22, kNPMediaBrowserFuncsSize);
  NPMediaPluginFuncs plugin = {};
  plugin.size = kNPMediaPluginFuncsSize;
  ASSERT_EQ(NP_GetMediaExtension(&good, &plugin), NPERR_NO_ERROR);

  struct Case {
    int browser_size;
    int plugin_size;
  };
  for (const Case& c :
       {Case{kNPMediaBrowserFuncsSize, kNPMediaPluginFuncsSize + 4},
        Case{kNPMediaBrowserFuncsSize - 1, kNPMediaPluginFuncsSize},
        Case{kNPMediaBrowserFuncsSize + 1, kNPMediaPluginFuncsSize + 1}}) {
    SCOPED_TRACE(testing::Message() << c.browser_size << "/" << c.plugin_size);
    NPMediaBrowserFuncs bad = FilledTable<NPMediaBrowserFuncs>(
        0x66, static_cast<uint16_t>(c.browser_size));
    struct {
      NPMediaPluginFuncs table;
      unsigned char tail[8];
    } host_plugin;
    memset(&host_plugin, 0x66, sizeof(host_plugin));
    host_plugin.table.size = static_cast<uint16_t>(c.plugin_size);
    EXPECT_EQ(NP_GetMediaExtension(&bad, &host_plugin.table),
              NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_EQ(memcmp(&g_media_browser_funcs, &good, sizeof(good)), 0);
  }
}

TEST(EntryPointsCoreTest, ShutdownKeepsTheSavedTables) {
  NPNetscapeFuncs browser =
      FilledTable<NPNetscapeFuncs>(0x44, kNPNetscapeFuncsSize);
  NPMediaBrowserFuncs media =
      FilledTable<NPMediaBrowserFuncs>(0x55, kNPMediaBrowserFuncsSize);
  NPMediaPluginFuncs plugin = {};
  plugin.size = kNPMediaPluginFuncsSize;
  ASSERT_EQ(NP_Initialize(&browser), NPERR_NO_ERROR);
  ASSERT_EQ(NP_GetMediaExtension(&media, &plugin), NPERR_NO_ERROR);

  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
  EXPECT_EQ(memcmp(&g_browser_funcs, &browser, sizeof(browser)), 0);
  EXPECT_EQ(memcmp(&g_media_browser_funcs, &media, sizeof(media)), 0);

  NPNetscapeFuncs again =
      FilledTable<NPNetscapeFuncs>(0x45, kNPNetscapeFuncsSize);
  ASSERT_EQ(NP_Initialize(&again), NPERR_NO_ERROR);
  EXPECT_EQ(memcmp(&g_browser_funcs, &again, sizeof(again)), 0);
}

// An instance object that records which of its operations the media
// functions reached, with what, and answers values no other operation gives,
// so a function in the wrong slot shows.
class SlotRecordingInstance : public MediaInstanceWrapper {
 public:
  SlotRecordingInstance(NPP npp, StreamBridge* bridge)
      : MediaInstanceWrapper(&g_browser_funcs, &g_media_browser_funcs, npp),
        bridge_(bridge) {}

  std::vector<std::string> TakeCalls() { return std::move(calls_); }

  StreamBridge* GetStreamBridge() override { return bridge_; }
  void GetVideoSize(int32_t* width, int32_t* height) override {
    calls_.push_back("GetVideoSize");
    *width = 640;
    *height = 360;
  }
  bool HasVideo() override { return Answer("HasVideo", true); }
  bool HasAudio() override { return Answer("HasAudio", false); }
  float GetDuration() override {
    calls_.push_back("GetDuration");
    return 12.5f;
  }
  float GetCurrentTime() override {
    calls_.push_back("GetCurrentTime");
    return 3.25f;
  }
  void GetBufferedTimeRanges(NPMediaTimeRange** ranges,
                             int32_t* count) override {
    calls_.push_back("GetBufferedTimeRanges");
    static NPMediaTimeRange range = {1.0f, 2.0f};
    *ranges = &range;
    *count = 1;
  }
  void Play() override { calls_.push_back("Play"); }
  void Pause() override { calls_.push_back("Pause"); }
  void SeekToSecond(float seconds) override {
    calls_.push_back("SeekToSecond " + std::to_string(seconds));
  }
  bool IsSeeking() override { return Answer("IsSeeking", true); }
  void SetAutoStart(bool autostart) override {
    calls_.push_back("SetAutoStart " + std::to_string(autostart));
  }
  void SetRate(float rate) override {
    calls_.push_back("SetRate " + std::to_string(rate));
  }
  void SetVolume(float volume) override {
    calls_.push_back("SetVolume " + std::to_string(volume));
  }
  void SetMuted(bool muted) override {
    calls_.push_back("SetMuted " + std::to_string(muted));
  }
  void CancelLoad() override { calls_.push_back("CancelLoad"); }
  void SetPreload(int32_t mode) override {
    calls_.push_back("SetPreload " + std::to_string(mode));
  }
  bool HasSingleOrigin() override { return Answer("HasSingleOrigin", false); }
  bool HasRequestMode() override { return Answer("HasRequestMode", true); }
  void SetRequestMode(int32_t mode) override {
    calls_.push_back("SetRequestMode " + std::to_string(mode));
  }
  void SetSharedSurfaces(HANDLE first, HANDLE second) override {
    calls_.push_back("SetSharedSurfaces " +
                     std::to_string(reinterpret_cast<uintptr_t>(first)) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(second)));
  }

 private:
  bool Answer(const char* name, bool value) {
    calls_.push_back(name);
    return value;
  }

  StreamBridge* const bridge_;
  std::vector<std::string> calls_;
};

class NoStreamClient : public StreamBridgeClient {
 public:
  bool RequestRange(int64_t, int32_t) override { return false; }
  void OnStreamSet(const std::string&) override {}
  void OnLoadComplete() override {}
};

// Each slot of the table the host receives, called as the host calls it,
// reaches its own operation with its arguments converted, and returns that
// operation's answer.
TEST(EntryPointsCoreTest, EachMediaSlotReachesItsOwnOperation) {
  NPMediaBrowserFuncs browser = {};
  browser.size = kNPMediaBrowserFuncsSize;
  NPMediaPluginFuncs t = {};
  t.size = kNPMediaPluginFuncsSize;
  ASSERT_EQ(NP_GetMediaExtension(&browser, &t), NPERR_NO_ERROR);

  base::Thread media_thread("Media plugin thread");
  ASSERT_TRUE(media_thread.Start());
  auto source = std::make_unique<NetworkSource>(media_thread.task_runner());
  NoStreamClient client;
  auto bridge = std::make_unique<StreamBridge>(&client, source.get());
  NPStream stream = {};
  stream.end = 5000;
  uint16_t stype = 0;
  ASSERT_EQ(bridge->NewStream(nullptr, &stream, 1, &stype), NPERR_NO_ERROR);
  std::vector<uint8_t> bytes(1200, 7);
  ASSERT_EQ(bridge->Write(0, 1200, bytes.data()), 1200);

  NPP_t npp = {};
  auto instance = std::make_unique<SlotRecordingInstance>(&npp, bridge.get());
  npp.pdata = static_cast<MediaInstanceWrapper*>(instance.get());
  auto calls = [&] { return instance->TakeCalls(); };
  using Calls = std::vector<std::string>;

  int32_t w = 0, h = 0;
  t.getvideosize(&npp, &w, &h);
  EXPECT_EQ(calls(), Calls{"GetVideoSize"});
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_EQ(t.hasvideo(&npp), 1);
  EXPECT_EQ(calls(), Calls{"HasVideo"});
  EXPECT_EQ(t.hasaudio(&npp), 0);
  EXPECT_EQ(calls(), Calls{"HasAudio"});
  EXPECT_EQ(t.getduration(&npp), 12.5f);
  EXPECT_EQ(calls(), Calls{"GetDuration"});
  EXPECT_EQ(t.getcurrenttime(&npp), 3.25f);
  EXPECT_EQ(calls(), Calls{"GetCurrentTime"});
  NPMediaTimeRange* ranges = nullptr;
  int32_t count = 0;
  t.getbufferedranges(&npp, &ranges, &count);
  EXPECT_EQ(calls(), Calls{"GetBufferedTimeRanges"});
  ASSERT_EQ(count, 1);
  ASSERT_NE(ranges, nullptr);
  EXPECT_EQ(ranges[0].end, 2.0f);
  t.play(&npp);
  EXPECT_EQ(calls(), Calls{"Play"});
  t.pause(&npp);
  EXPECT_EQ(calls(), Calls{"Pause"});
  t.seektosecond(&npp, 30.5f);
  EXPECT_EQ(calls(), Calls{"SeekToSecond 30.500000"});
  EXPECT_EQ(t.isseeking(&npp), 1);
  EXPECT_EQ(calls(), Calls{"IsSeeking"});
  t.setautostart(&npp,
                 static_cast<NPBool>(0x0200));  // only the low byte counts
  t.setautostart(&npp, 0x02);
  EXPECT_EQ(calls(), (Calls{"SetAutoStart 0", "SetAutoStart 1"}));
  t.setrate(&npp, 1.5f);
  EXPECT_EQ(calls(), Calls{"SetRate 1.500000"});
  t.setvolume(&npp, 0.25f);
  EXPECT_EQ(calls(), Calls{"SetVolume 0.250000"});
  t.setmuted(&npp, static_cast<NPBool>(0x0100));
  t.setmuted(&npp, 1);
  EXPECT_EQ(calls(), (Calls{"SetMuted 0", "SetMuted 1"}));
  t.cancelload(&npp);
  EXPECT_EQ(calls(), Calls{"CancelLoad"});
  // The byte counters come from the instance's bridge.
  EXPECT_EQ(t.getbytesloaded(&npp), 1200);
  EXPECT_EQ(t.gettotalbytes(&npp), 5000);
  EXPECT_TRUE(calls().empty());
  t.setpreload(&npp, 2);
  EXPECT_EQ(calls(), Calls{"SetPreload 2"});
  EXPECT_EQ(t.hassingleorigin(&npp), 0);
  EXPECT_EQ(calls(), Calls{"HasSingleOrigin"});
  EXPECT_EQ(t.hasrequestmode(&npp), 1);
  EXPECT_EQ(calls(), Calls{"HasRequestMode"});
  t.setrequestmode(&npp, 9);
  EXPECT_EQ(calls(), Calls{"SetRequestMode 9"});
  t.setsharedsurfaces(&npp, reinterpret_cast<HANDLE>(0x10),
                      reinterpret_cast<HANDLE>(0x20));
  EXPECT_EQ(calls(), Calls{"SetSharedSurfaces 16 32"});

  npp.pdata = nullptr;
  instance.reset();
  // The source goes before the bridge it may ask for ranges.
  source.reset();
  bridge.reset();
}

}  // namespace
}  // namespace media_plugin
