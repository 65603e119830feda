// Where Wine's Media Foundation still falls short of Windows', asserted as it
// stands, so that a Wine that mends a gap turns its test red and the
// plug-in's way around it can be reconsidered. On Windows itself each test
// skips.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>

namespace {

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WineGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine())
      GTEST_SKIP() << "not Wine";
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(S_OK, MFShutdown());
    }
  }
  bool started_ = false;
};

// Windows derives a VIDEOINFOHEADER from a video type's attributes; Wine's
// media type has no representation at all, which is why the video stream
// sink reads the frame size from the type itself when there is none.
TEST_F(WineGapTest, WineGap_MediaTypeHasNoVideoInfoRepresentation) {
  IMFMediaType* type = nullptr;
  ASSERT_EQ(S_OK, MFCreateMediaType(&type));
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  ASSERT_EQ(S_OK, MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 320, 240));
  AM_MEDIA_TYPE* representation = nullptr;
  const HRESULT hr = type->GetRepresentation(
      FORMAT_VideoInfo, reinterpret_cast<LPVOID*>(&representation));
  EXPECT_EQ(E_NOTIMPL, hr);
  if (SUCCEEDED(hr))
    type->FreeRepresentation(FORMAT_VideoInfo, representation);
  type->Release();
}

}  // namespace
