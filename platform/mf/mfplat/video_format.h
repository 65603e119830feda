// Frame layouts of the uncompressed video formats the stand-in knows: bits
// per pixel, row bytes and image size, by subtype GUID or FOURCC / D3DFORMAT
// code.
#ifndef PLATFORM_MF_MFPLAT_VIDEO_FORMAT_H_
#define PLATFORM_MF_MFPLAT_VIDEO_FORMAT_H_

#include "platform/mf/mf.h"

namespace mfplat {

struct VideoFormatInfo {
  DWORD code;           // FOURCC, or D3DFORMAT for RGB
  WORD bits_per_pixel;  // average, over all planes
  bool is_rgb;          // DIB-style BI_RGB layout
  bool is_planar_420;   // full-size luma then quarter-size chroma
  WORD luma_bytes;      // bytes per pixel of the first plane's rows
};

// Null for compressed or unknown formats.
const VideoFormatInfo* FindVideoFormat(DWORD code);
const VideoFormatInfo* FindVideoFormat(REFGUID subtype);

// Bytes of one row of the first plane, tightly packed.
DWORD RowBytes(const VideoFormatInfo& format, DWORD width);
// Bytes of a whole tightly packed frame; false when it does not fit 32 bits.
bool ImageSize(const VideoFormatInfo& format,
               DWORD width,
               DWORD height,
               DWORD* size);

// True when subtype is {code-0000-0010-8000-00AA00389B71}.
bool IsFourccSubtype(REFGUID subtype);

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_VIDEO_FORMAT_H_
