// MfLibrary against module directories built for the purpose.
#include "npapi/media/wmf/mf_library.h"

#include <memory>
#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/test_controls.h"
#include "platform/win32/windows.h"

namespace media_plugin {
namespace {

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

void UseModuleDirectory(const std::string& name) {
  SetModuleDirectoryForTesting(
      Wide(std::string(WMF_MODULE_DIRS) + "/" + name).c_str());
}

// A module handle the loader no longer knows: it was released for good.
bool Released(HMODULE module) {
  SetLastError(0);
  return GetProcAddress(module, "MFStartup") == nullptr &&
         GetProcAddress(module, "MFCreateTopology") == nullptr &&
         GetLastError() == ERROR_INVALID_HANDLE;
}

class MfLibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { SetModuleDirectoryForTesting(nullptr); }
};

struct DirectoryCase {
  const char* directory;
  bool mf_loaded;
  bool mfplat_loaded;
  bool audio_renderer_bound;
  bool available;
};

std::ostream& operator<<(std::ostream& os, const DirectoryCase& c) {
  return os << c.directory;
}

class MfLibraryDirectoryTest
    : public MfLibraryTest,
      public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(MfLibraryDirectoryTest, BindsWhatIsThereAndReleasesBothModules) {
  const DirectoryCase& c = GetParam();
  UseModuleDirectory(c.directory);
  auto library = std::make_unique<MfLibrary>();

  EXPECT_EQ(c.mf_loaded, library->mf_module() != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->mfplat_module() != nullptr);
  EXPECT_EQ(c.available, library->IsAvailable());

  // Every mf.dll export but the missing one, exactly when mf.dll loaded.
  EXPECT_EQ(c.mf_loaded, library->MFCreateSourceResolver != nullptr);
  EXPECT_EQ(c.mf_loaded, library->MFCreateTopology != nullptr);
  EXPECT_EQ(c.mf_loaded, library->MFCreateTopologyNode != nullptr);
  EXPECT_EQ(c.audio_renderer_bound, library->MFCreateAudioRenderer != nullptr);
  EXPECT_EQ(c.mf_loaded, library->MFGetService != nullptr);
  EXPECT_EQ(c.mf_loaded, library->MFCreateMediaSession != nullptr);
  // mfplat.dll is bound whether or not mf.dll was there.
  EXPECT_EQ(c.mfplat_loaded, library->MFCreateAsyncResult != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->MFPutWorkItemEx != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->MFCreateEventQueue != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->MFStartup != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->MFShutdown != nullptr);
  EXPECT_EQ(c.mfplat_loaded, library->MFCreateAttributes != nullptr);

  const HMODULE mf = library->mf_module();
  const HMODULE mfplat = library->mfplat_module();
  library.reset();
  if (mf) {
    EXPECT_TRUE(Released(mf));
  }
  if (mfplat) {
    EXPECT_TRUE(Released(mfplat));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directories,
    MfLibraryDirectoryTest,
    ::testing::Values(DirectoryCase{"complete", true, true, true, true},
                      DirectoryCase{"missing_export", true, true, false, false},
                      DirectoryCase{"no_mf", false, true, false, false},
                      DirectoryCase{"empty", false, false, false, false}));

TEST_F(MfLibraryTest, EachMfPointerReachesTheExportOfItsName) {
  UseModuleDirectory("complete");
  MfLibrary library;
  ASSERT_TRUE(library.IsAvailable());
  // The fake module answers 0x100 + its position in the export list.
  EXPECT_EQ(0x100, library.MFCreateSourceResolver(nullptr));
  EXPECT_EQ(0x101, library.MFCreateTopology(nullptr));
  EXPECT_EQ(0x102,
            library.MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, nullptr));
  EXPECT_EQ(0x103, library.MFCreateAudioRenderer(nullptr, nullptr));
  EXPECT_EQ(0x104,
            library.MFGetService(nullptr, GUID_NULL, GUID_NULL, nullptr));
  EXPECT_EQ(0x105, library.MFCreateMediaSession(nullptr, nullptr));
}

TEST_F(MfLibraryTest, MfplatCallsPassArgumentsAndResultsUnchanged) {
  UseModuleDirectory("no_mf");
  MfLibrary library;
  ASSERT_FALSE(library.IsAvailable());
  // A version the platform refuses comes back as the platform's own code.
  // (Starting for real is left to the tests that keep mfplat loaded: its
  // work queue is meant to outlive every unload.)
  EXPECT_EQ(MF_E_BAD_STARTUP_VERSION, library.MFStartup(0x00030070, 1));
  IMFAttributes* attributes = nullptr;
  ASSERT_EQ(S_OK, library.MFCreateAttributes(&attributes, 1));
  ASSERT_NE(nullptr, attributes);
  EXPECT_EQ(S_OK, attributes->SetUINT32(MF_MT_SAMPLE_SIZE, 7));
  UINT32 value = 0;
  EXPECT_EQ(S_OK, attributes->GetUINT32(MF_MT_SAMPLE_SIZE, &value));
  EXPECT_EQ(7u, value);
  attributes->Release();
  IMFMediaEventQueue* queue = nullptr;
  ASSERT_EQ(S_OK, library.MFCreateEventQueue(&queue));
  queue->Shutdown();
  queue->Release();
}

#if defined(WMF_HAVE_MF_MODULE)
TEST_F(MfLibraryTest, BuildModulesAreAvailable) {
  // No override: the build's module directory with the real stand-ins.
  MfLibrary library;
  EXPECT_TRUE(library.IsAvailable());
}
#endif

}  // namespace
}  // namespace media_plugin
