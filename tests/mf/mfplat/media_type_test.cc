#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dshow_types.h"
#include "platform/mf/mf.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

void MakeNv12(IMFMediaType* type, UINT32 width, UINT32 height) {
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  ASSERT_EQ(S_OK, MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height));
  ASSERT_EQ(S_OK, MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30000, 1001));
  ASSERT_EQ(S_OK, type->SetUINT32(MF_MT_DEFAULT_STRIDE, width));
  ASSERT_EQ(S_OK, type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE));
}

TEST(MediaTypeTest, VideoInfoRepresentationOfNv12) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(S_OK, MFCreateMediaType(type.ReleaseAndGetAddressOf()));
  MakeNv12(type.Get(), 640, 360);
  ASSERT_EQ(S_OK, type->SetUINT32(MF_MT_AVG_BITRATE, 1500000));

  void* rep = nullptr;
  ASSERT_EQ(S_OK, type->GetRepresentation(FORMAT_VideoInfo, &rep));
  auto* mt = static_cast<AM_MEDIA_TYPE*>(rep);
  EXPECT_EQ(MEDIATYPE_Video, mt->majortype);
  EXPECT_EQ(MEDIASUBTYPE_NV12, mt->subtype);
  EXPECT_EQ(FORMAT_VideoInfo, mt->formattype);
  ASSERT_EQ(sizeof(VIDEOINFOHEADER), mt->cbFormat);
  ASSERT_NE(nullptr, mt->pbFormat);
  EXPECT_EQ(640u * 360 * 3 / 2, mt->lSampleSize);
  EXPECT_TRUE(mt->bFixedSizeSamples);
  EXPECT_FALSE(mt->bTemporalCompression);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(640, vih->rcSource.right);
  EXPECT_EQ(360, vih->rcSource.bottom);
  EXPECT_EQ(1500000u, vih->dwBitRate);
  EXPECT_EQ(333666, vih->AvgTimePerFrame);  // 10^7 * 1001 / 30000
  const BITMAPINFOHEADER& bmi = vih->bmiHeader;
  EXPECT_EQ(40u, bmi.biSize);
  EXPECT_EQ(640, bmi.biWidth);
  EXPECT_EQ(360, bmi.biHeight);  // YUV frames are not flipped
  EXPECT_EQ(1, bmi.biPlanes);
  EXPECT_EQ(12, bmi.biBitCount);
  EXPECT_EQ(0x3231564Eu, bmi.biCompression);  // 'NV12'
  EXPECT_EQ(345600u, bmi.biSizeImage);
  EXPECT_EQ(S_OK, type->FreeRepresentation(FORMAT_VideoInfo, rep));
}

TEST(MediaTypeTest, RepresentationsByMajorType) {
  ComPtr<IMFMediaType> video, audio, bare;
  ASSERT_EQ(S_OK, MFCreateMediaType(video.ReleaseAndGetAddressOf()));
  MakeNv12(video.Get(), 320, 240);
  ASSERT_EQ(S_OK, MFCreateMediaType(audio.ReleaseAndGetAddressOf()));
  audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  audio->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
  audio->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  audio->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
  audio->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  ASSERT_EQ(S_OK, MFCreateMediaType(bare.ReleaseAndGetAddressOf()));
  struct Case {
    IMFMediaType* type;
    const GUID* representation;
    HRESULT expected;
  };
  const Case cases[] = {
      {video.Get(), &AM_MEDIA_TYPE_REPRESENTATION, S_OK},
      {video.Get(), &FORMAT_WaveFormatEx, MF_E_UNSUPPORTED_REPRESENTATION},
      {video.Get(), &FORMAT_MFVideoFormat, MF_E_UNSUPPORTED_REPRESENTATION},
      {audio.Get(), &FORMAT_WaveFormatEx, S_OK},
      {audio.Get(), &FORMAT_VideoInfo, MF_E_UNSUPPORTED_REPRESENTATION},
      {bare.Get(), &FORMAT_VideoInfo, MF_E_INVALIDMEDIATYPE},
  };
  for (const Case& c : cases) {
    void* rep = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, c.type->GetRepresentation(*c.representation, &rep));
    if (SUCCEEDED(c.expected))
      c.type->FreeRepresentation(*c.representation, rep);
    else
      EXPECT_EQ(nullptr, rep);
  }
  void* rep = nullptr;
  ASSERT_EQ(S_OK, audio->GetRepresentation(FORMAT_WaveFormatEx, &rep));
  auto* mt = static_cast<AM_MEDIA_TYPE*>(rep);
  ASSERT_EQ(sizeof(WAVEFORMATEX), mt->cbFormat);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, wfx->wFormatTag);
  EXPECT_EQ(2, wfx->nChannels);
  EXPECT_EQ(48000u, wfx->nSamplesPerSec);
  EXPECT_EQ(8, wfx->nBlockAlign);
  EXPECT_EQ(384000u, wfx->nAvgBytesPerSec);
  audio->FreeRepresentation(FORMAT_WaveFormatEx, rep);
}

TEST(MediaTypeTest, IsEqualFlags) {
  ComPtr<IMFMediaType> a, b;
  ASSERT_EQ(S_OK, MFCreateMediaType(a.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, MFCreateMediaType(b.ReleaseAndGetAddressOf()));
  MakeNv12(a.Get(), 640, 360);
  MakeNv12(b.Get(), 640, 360);
  const DWORD all =
      MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  DWORD flags = 0;
  EXPECT_EQ(S_OK, a->IsEqual(b.Get(), &flags));
  EXPECT_EQ(all, flags);
  // User data alone differs.
  const uint8_t data[] = {1};
  b->SetBlob(MF_MT_USER_DATA, data, 1);
  EXPECT_EQ(S_FALSE, a->IsEqual(b.Get(), &flags));
  EXPECT_EQ(all & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA, flags);
  // A different frame size changes the format data.
  b->DeleteItem(MF_MT_USER_DATA);
  MFSetAttributeSize(b.Get(), MF_MT_FRAME_SIZE, 320, 240);
  EXPECT_EQ(S_FALSE, a->IsEqual(b.Get(), &flags));
  EXPECT_EQ(MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA,
            flags);
  b->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
  EXPECT_EQ(S_FALSE, a->IsEqual(b.Get(), &flags));
  EXPECT_FALSE(flags & MF_MEDIATYPE_EQUAL_FORMAT_TYPES);
  GUID major;
  EXPECT_EQ(S_OK, a->GetMajorType(&major));
  EXPECT_EQ(MFMediaType_Video, major);
  BOOL compressed = TRUE;
  EXPECT_EQ(S_OK, a->IsCompressedFormat(&compressed));
  EXPECT_FALSE(compressed);
}

}  // namespace
