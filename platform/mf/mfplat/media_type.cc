#include "platform/mf/mfplat/media_type.h"

#include <vector>

#include "platform/mf/mfplat/exports.h"
#include "platform/mf/mfplat/video_format.h"

namespace mfplat {

namespace {

UINT32 GetU32(IMFAttributes* a, REFGUID key, UINT32 fallback) {
  return MFGetAttributeUINT32(a, key, fallback);
}

// Items of a that are in b with equal values, leaving out those the format
// comparison ignores.
bool FormatDataCovers(IMFAttributes* a, IMFAttributes* b) {
  UINT32 count = 0;
  a->GetCount(&count);
  for (UINT32 i = 0; i < count; ++i) {
    GUID key;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(a->GetItemByIndex(i, &key, &value)))
      continue;
    bool ignored = key == MF_MT_USER_DATA ||
                   key == MF_MT_FRAME_RATE_RANGE_MIN ||
                   key == MF_MT_FRAME_RATE_RANGE_MAX;
    BOOL equal = TRUE;
    if (!ignored)
      b->CompareItem(key, value, &equal);
    PropVariantClear(&value);
    if (!equal)
      return false;
  }
  return true;
}

// Ignored keys do not count towards which side is smaller.
UINT32 FormatDataCount(IMFAttributes* a) {
  UINT32 count = 0;
  a->GetCount(&count);
  for (const GUID* key : {&MF_MT_USER_DATA, &MF_MT_FRAME_RATE_RANGE_MIN,
                          &MF_MT_FRAME_RATE_RANGE_MAX}) {
    if (SUCCEEDED(a->GetItem(*key, nullptr)))
      --count;
  }
  return count;
}

bool SameItem(IMFAttributes* a, IMFAttributes* b, REFGUID key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool in_a = SUCCEEDED(a->GetItem(key, &value));
  bool result;
  if (!in_a) {
    result = FAILED(b->GetItem(key, nullptr));
  } else {
    BOOL equal = FALSE;
    b->CompareItem(key, value, &equal);
    result = equal;
  }
  PropVariantClear(&value);
  return result;
}

bool AppendUserData(IMFAttributes* a, std::vector<uint8_t>* format) {
  UINT32 size = 0;
  if (FAILED(a->GetBlobSize(MF_MT_USER_DATA, &size)) || size == 0)
    return true;
  size_t offset = format->size();
  format->resize(offset + size);
  return SUCCEEDED(
      a->GetBlob(MF_MT_USER_DATA, format->data() + offset, size, nullptr));
}

}  // namespace

HRESULT MediaType::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
      riid == IID_IMFMediaType) {
    return com::QiHit(static_cast<IMFMediaType*>(this), ppv);
  }
  return com::QiMiss(ppv);
}

HRESULT MediaType::GetMajorType(GUID* pguidMajorType) {
  if (!pguidMajorType)
    return E_POINTER;
  return attributes_.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
}

HRESULT MediaType::IsCompressedFormat(BOOL* pfCompressed) {
  if (!pfCompressed)
    return E_POINTER;
  UINT32 independent = 0;
  *pfCompressed = FAILED(attributes_.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT,
                                               &independent)) ||
                  !independent;
  return S_OK;
}

HRESULT MediaType::IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) {
  if (!pIMediaType || !pdwFlags)
    return E_POINTER;
  *pdwFlags = 0;
  GUID ours, theirs;
  if (FAILED(GetMajorType(&ours)) ||
      FAILED(pIMediaType->GetMajorType(&theirs))) {
    return E_INVALIDARG;  // a type without major type cannot be compared
  }
  if (ours == theirs)
    *pdwFlags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
  if (SameItem(this, pIMediaType, MF_MT_SUBTYPE))
    *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
  // The smaller set of items must be found, equal, in the other.
  bool data_equal = FormatDataCount(this) <= FormatDataCount(pIMediaType)
                        ? FormatDataCovers(this, pIMediaType)
                        : FormatDataCovers(pIMediaType, this);
  if (data_equal)
    *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
  if (SameItem(this, pIMediaType, MF_MT_USER_DATA))
    *pdwFlags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  const DWORD all =
      MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return *pdwFlags == all ? S_OK : S_FALSE;
}

HRESULT MediaType::FillVideoInfo(AM_MEDIA_TYPE* mt) {
  UINT32 width = 0, height = 0;
  MFGetAttributeSize(this, MF_MT_FRAME_SIZE, &width, &height);
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return MF_E_INVALIDMEDIATYPE;
  const VideoFormatInfo* format = FindVideoFormat(mt->subtype);

  VIDEOINFOHEADER vih = {};
  vih.rcSource = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = GetU32(this, MF_MT_AVG_BITRATE, 0);
  vih.dwBitErrorRate = GetU32(this, MF_MT_AVG_BIT_ERROR_RATE, 0);
  UINT32 num = 0, den = 0;
  if (SUCCEEDED(MFGetAttributeRatio(this, MF_MT_FRAME_RATE, &num, &den)) &&
      num) {
    vih.AvgTimePerFrame =
        static_cast<REFERENCE_TIME>(uint64_t{10000000} * den / num);
  }
  BITMAPINFOHEADER& bmi = vih.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = static_cast<LONG>(width);
  bmi.biHeight = static_cast<LONG>(height);
  bmi.biPlanes = 1;
  if (format) {
    bmi.biBitCount = format->bits_per_pixel;
    bmi.biCompression = format->is_rgb ? BI_RGB : format->code;
    DWORD size = 0;
    if (!ImageSize(*format, width, height, &size))
      return MF_E_INVALIDMEDIATYPE;
    bmi.biSizeImage = size;
    // RGB with a positive (top-down) stride is a top-down DIB.
    UINT32 stride = 0;
    if (format->is_rgb && SUCCEEDED(GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
        static_cast<INT32>(stride) > 0) {
      bmi.biHeight = -bmi.biHeight;
    }
  } else {
    bmi.biCompression = mt->subtype.Data1;  // the FOURCC of a compressed type
    bmi.biSizeImage = GetU32(this, MF_MT_SAMPLE_SIZE, 0);
  }
  mt->lSampleSize = GetU32(this, MF_MT_SAMPLE_SIZE, bmi.biSizeImage);
  mt->bFixedSizeSamples = GetU32(this, MF_MT_FIXED_SIZE_SAMPLES, format != 0);
  mt->bTemporalCompression =
      !GetU32(this, MF_MT_ALL_SAMPLES_INDEPENDENT, format != 0);

  std::vector<uint8_t> block(sizeof(vih));
  memcpy(block.data(), &vih, sizeof(vih));
  if (!AppendUserData(this, &block))
    return E_FAIL;
  mt->formattype = FORMAT_VideoInfo;
  mt->cbFormat = static_cast<ULONG>(block.size());
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
  if (!mt->pbFormat)
    return E_OUTOFMEMORY;
  memcpy(mt->pbFormat, block.data(), block.size());
  return S_OK;
}

HRESULT MediaType::FillWaveFormat(AM_MEDIA_TYPE* mt) {
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag =
      IsFourccSubtype(mt->subtype) ? static_cast<WORD>(mt->subtype.Data1) : 0;
  wfx.nChannels = static_cast<WORD>(GetU32(this, MF_MT_AUDIO_NUM_CHANNELS, 0));
  wfx.nSamplesPerSec = GetU32(this, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
  wfx.wBitsPerSample =
      static_cast<WORD>(GetU32(this, MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
  UINT32 default_align = wfx.nChannels * wfx.wBitsPerSample / 8;
  wfx.nBlockAlign = static_cast<WORD>(
      GetU32(this, MF_MT_AUDIO_BLOCK_ALIGNMENT, default_align));
  wfx.nAvgBytesPerSec = GetU32(this, MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                               wfx.nBlockAlign * wfx.nSamplesPerSec);
  std::vector<uint8_t> block(sizeof(wfx));
  if (!AppendUserData(this, &block))
    return E_FAIL;
  wfx.cbSize = static_cast<WORD>(block.size() - sizeof(wfx));
  memcpy(block.data(), &wfx, sizeof(wfx));
  mt->lSampleSize = wfx.nBlockAlign;
  mt->bFixedSizeSamples = GetU32(this, MF_MT_FIXED_SIZE_SAMPLES, 1);
  mt->bTemporalCompression = !GetU32(this, MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  mt->formattype = FORMAT_WaveFormatEx;
  mt->cbFormat = static_cast<ULONG>(block.size());
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
  if (!mt->pbFormat)
    return E_OUTOFMEMORY;
  memcpy(mt->pbFormat, block.data(), block.size());
  return S_OK;
}

HRESULT MediaType::GetRepresentation(GUID guidRepresentation,
                                     LPVOID* ppvRepresentation) {
  if (!ppvRepresentation)
    return E_POINTER;
  *ppvRepresentation = nullptr;
  GUID major;
  if (FAILED(GetMajorType(&major)))
    return MF_E_INVALIDMEDIATYPE;
  bool video = major == MFMediaType_Video;
  bool audio = major == MFMediaType_Audio;
  bool wants_video =
      guidRepresentation == FORMAT_VideoInfo ||
      (guidRepresentation == AM_MEDIA_TYPE_REPRESENTATION && video);
  bool wants_audio =
      guidRepresentation == FORMAT_WaveFormatEx ||
      (guidRepresentation == AM_MEDIA_TYPE_REPRESENTATION && audio);
  if ((wants_video && !video) || (wants_audio && !audio) ||
      (!wants_video && !wants_audio)) {
    return MF_E_UNSUPPORTED_REPRESENTATION;
  }
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt)
    return E_OUTOFMEMORY;
  memset(mt, 0, sizeof(*mt));
  mt->majortype = major;
  if (FAILED(GetGUID(MF_MT_SUBTYPE, &mt->subtype)))
    mt->subtype = GUID_NULL;
  HRESULT hr = video ? FillVideoInfo(mt) : FillWaveFormat(mt);
  if (FAILED(hr)) {
    CoTaskMemFree(mt->pbFormat);
    CoTaskMemFree(mt);
    return hr;
  }
  *ppvRepresentation = mt;
  return S_OK;
}

HRESULT MediaType::FreeRepresentation(GUID guidRepresentation,
                                      LPVOID pvRepresentation) {
  if (!pvRepresentation)
    return E_POINTER;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(pvRepresentation);
  CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk)
    mt->pUnk->Release();
  CoTaskMemFree(mt);
  return S_OK;
}

}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
  if (!ppMFType)
    return E_POINTER;
  *ppMFType = new mfplat::MediaType();
  return S_OK;
}

MFPLAT_EXPORT HRESULT MFCalculateImageSize(REFGUID guidSubtype,
                                           UINT32 unWidth,
                                           UINT32 unHeight,
                                           UINT32* pcbImageSize) {
  if (!pcbImageSize)
    return E_POINTER;
  *pcbImageSize = 0;
  const mfplat::VideoFormatInfo* format = mfplat::FindVideoFormat(guidSubtype);
  if (!format)
    return E_INVALIDARG;
  DWORD size = 0;
  if (!mfplat::ImageSize(*format, unWidth, unHeight, &size))
    return E_INVALIDARG;
  *pcbImageSize = size;
  return S_OK;
}

MFPLAT_EXPORT HRESULT
MFFrameRateToAverageTimePerFrame(UINT32 unNumerator,
                                 UINT32 unDenominator,
                                 UINT64* punAverageTimePerFrame) {
  if (!punAverageTimePerFrame)
    return E_POINTER;
  *punAverageTimePerFrame =
      unNumerator ? uint64_t{10000000} * unDenominator / unNumerator : 0;
  return S_OK;
}
