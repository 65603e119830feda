// The process-wide copies of the host's tables, observed in process: what the
// exports store, and that a refused call stores nothing.

#include <string.h>

#include "gtest/gtest.h"
#include "npapi/media/browser_funcs.h"
#include "npapi/media/plugin_entry.h"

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

}  // namespace
}  // namespace media_plugin
