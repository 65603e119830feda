#include "platform/mf/mfplat/video_format.h"

namespace mfplat {

namespace {

constexpr VideoFormatInfo kFormats[] = {
    {MFVideoFormat_NV12.Data1, 12, false, true, 1},
    {MFVideoFormat_I420.Data1, 12, false, true, 1},
    {MFVideoFormat_IYUV.Data1, 12, false, true, 1},
    {MFVideoFormat_YV12.Data1, 12, false, true, 1},
    {MFVideoFormat_YUY2.Data1, 16, false, false, 2},
    {MFVideoFormat_UYVY.Data1, 16, false, false, 2},
    {MFVideoFormat_RGB32.Data1, 32, true, false, 4},
    {MFVideoFormat_ARGB32.Data1, 32, true, false, 4},
    {MFVideoFormat_RGB24.Data1, 24, true, false, 3},
    {MFVideoFormat_RGB565.Data1, 16, true, false, 2},
    {MFVideoFormat_RGB555.Data1, 16, true, false, 2},
};

}  // namespace

bool IsFourccSubtype(REFGUID subtype) {
  GUID base = MFVideoFormat_NV12;
  base.Data1 = subtype.Data1;
  return base == subtype;
}

const VideoFormatInfo* FindVideoFormat(DWORD code) {
  for (const VideoFormatInfo& format : kFormats) {
    if (format.code == code)
      return &format;
  }
  return nullptr;
}

const VideoFormatInfo* FindVideoFormat(REFGUID subtype) {
  return IsFourccSubtype(subtype) ? FindVideoFormat(subtype.Data1) : nullptr;
}

DWORD RowBytes(const VideoFormatInfo& format, DWORD width) {
  DWORD bytes = width * format.luma_bytes;
  // DIB rows end on a 32-bit boundary.
  return format.is_rgb ? (bytes + 3) & ~3u : bytes;
}

bool ImageSize(const VideoFormatInfo& format,
               DWORD width,
               DWORD height,
               DWORD* size) {
  uint64_t bytes;
  if (format.is_planar_420) {
    // Chroma planes cover (w+1)/2 x (h+1)/2 samples each.
    uint64_t chroma = uint64_t{(width + 1) / 2} * ((height + 1) / 2);
    bytes = uint64_t{width} * height + 2 * chroma;
  } else if (format.code == MFVideoFormat_YUY2.Data1 ||
             format.code == MFVideoFormat_UYVY.Data1) {
    bytes = uint64_t{(width + 1) / 2} * 4 * height;
  } else {
    bytes = uint64_t{RowBytes(format, width)} * height;
  }
  if (bytes > 0xFFFFFFFFu)
    return false;
  *size = static_cast<DWORD>(bytes);
  return true;
}

}  // namespace mfplat
