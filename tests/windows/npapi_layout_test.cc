// The browser <-> plug-in tables as the 32-bit Windows build lays them out.
// The headers pin the sizes at compile time; this checks what a host and the
// plug-in compare at run time, and the exports' calling convention.
#include <stdint.h>

#include <type_traits>

#include "gtest/gtest.h"
#include "platform/npapi/np_media.h"
#include "platform/npapi/npapi.h"
#include "platform/npapi/npfunctions.h"

namespace {

static_assert(UINTPTR_MAX == 0xFFFFFFFFu, "the Windows build is 32-bit");
// A host resolves the exports by name and calls them as __stdcall.
static_assert(
    std::is_same_v<NP_GetEntryPointsFunc, NPError(__stdcall*)(NPPluginFuncs*)>);
static_assert(
    std::is_same_v<NP_InitializeFunc, NPError(__stdcall*)(NPNetscapeFuncs*)>);
static_assert(std::is_same_v<NP_ShutdownFunc, NPError(__stdcall*)(void)>);
static_assert(std::is_same_v<NP_GetMediaExtensionFunc,
                             NPError(__stdcall*)(NPMediaBrowserFuncs*,
                                                 NPMediaPluginFuncs*)>);

TEST(NpapiLayoutTest, TableSizesAreTheThirtyTwoBitOnes) {
  const struct {
    const char* table;
    unsigned size;
    unsigned expected;
  } kCases[] = {
      {"NPPluginFuncs", kNPPluginFuncsSize, 80},
      {"NPNetscapeFuncs", kNPNetscapeFuncsSize, 224},
      {"NPMediaBrowserFuncs", kNPMediaBrowserFuncsSize, 28},
      {"NPMediaPluginFuncs", kNPMediaPluginFuncsSize, 92},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.size, c.expected) << c.table;
}

}  // namespace
