// The DirectShow structures and GUIDs that DirectShow and Media Foundation
// both hand out: AM_MEDIA_TYPE, VIDEOINFOHEADER, WAVEFORMATEX, the format
// types and the media type and subtype GUIDs. On Windows they come from
// <strmif.h>, <amvideo.h>, <uuids.h> and <mmreg.h>, included here.
#ifndef PLATFORM_COM_DSHOW_TYPES_H_
#define PLATFORM_COM_DSHOW_TYPES_H_

#include "platform/com/com.h"
#include "platform/win32/windows.h"

#if defined(_WIN32)
#include <strmif.h>
// strmif.h first: these use its types.
#include <amvideo.h>
#include <mmreg.h>
#include <uuids.h>
#else

typedef LONGLONG REFERENCE_TIME;

typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE is 72 bytes");
#endif

typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format data after this structure
} WAVEFORMATEX;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_MPEG_HEAAC 0x1610

// Format types.
DEFINE_GUID(FORMAT_None,
            0x0F6417D6,
            0xC318,
            0x11D0,
            0xA4,
            0x3F,
            0x00,
            0xA0,
            0xC9,
            0x22,
            0x31,
            0x96);
DEFINE_GUID(FORMAT_VideoInfo,
            0x05589F80,
            0xC356,
            0x11CE,
            0xBF,
            0x01,
            0x00,
            0xAA,
            0x00,
            0x55,
            0x59,
            0x5A);
DEFINE_GUID(FORMAT_VideoInfo2,
            0xF72A76A0,
            0xEB0A,
            0x11D0,
            0xAC,
            0xE4,
            0x00,
            0x00,
            0xC0,
            0xCC,
            0x16,
            0xBA);
DEFINE_GUID(FORMAT_WaveFormatEx,
            0x05589F81,
            0xC356,
            0x11CE,
            0xBF,
            0x01,
            0x00,
            0xAA,
            0x00,
            0x55,
            0x59,
            0x5A);

// Major types.
DEFINE_GUID(MEDIATYPE_Video,
            0x73646976,
            0x0000,
            0x0010,
            0x80,
            0x00,
            0x00,
            0xAA,
            0x00,
            0x38,
            0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Audio,
            0x73647561,
            0x0000,
            0x0010,
            0x80,
            0x00,
            0x00,
            0xAA,
            0x00,
            0x38,
            0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Stream,
            0xE436EB83,
            0x524F,
            0x11CE,
            0x9F,
            0x53,
            0x00,
            0x20,
            0xAF,
            0x0B,
            0xA7,
            0x70);

// Subtypes. The FOURCC and wave-format ones are {XXXXXXXX-0000-0010-8000-
// 00AA00389B71} with the code in the first field.
#define NPM_FOURCC_GUID(name, code)                                           \
  DEFINE_GUID(name, code, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, \
              0x9B, 0x71)
NPM_FOURCC_GUID(MEDIASUBTYPE_NV12, 0x3231564E);
NPM_FOURCC_GUID(MEDIASUBTYPE_YV12, 0x32315659);
NPM_FOURCC_GUID(MEDIASUBTYPE_IYUV, 0x56555949);
NPM_FOURCC_GUID(MEDIASUBTYPE_I420, 0x30323449);
NPM_FOURCC_GUID(MEDIASUBTYPE_YUY2, 0x32595559);
NPM_FOURCC_GUID(MEDIASUBTYPE_UYVY, 0x59565955);
NPM_FOURCC_GUID(MEDIASUBTYPE_H264, 0x34363248);
NPM_FOURCC_GUID(MEDIASUBTYPE_PCM, 0x00000001);
NPM_FOURCC_GUID(MEDIASUBTYPE_IEEE_FLOAT, 0x00000003);
DEFINE_GUID(MEDIASUBTYPE_RGB24,
            0xE436EB7D,
            0x524F,
            0x11CE,
            0x9F,
            0x53,
            0x00,
            0x20,
            0xAF,
            0x0B,
            0xA7,
            0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB32,
            0xE436EB7E,
            0x524F,
            0x11CE,
            0x9F,
            0x53,
            0x00,
            0x20,
            0xAF,
            0x0B,
            0xA7,
            0x70);
DEFINE_GUID(MEDIASUBTYPE_ARGB32,
            0x773C9AC0,
            0x3274,
            0x11D0,
            0xB7,
            0x24,
            0x00,
            0xAA,
            0x00,
            0x6C,
            0x1A,
            0x01);
DEFINE_GUID(MEDIASUBTYPE_None,
            0xE436EB8E,
            0x524F,
            0x11CE,
            0x9F,
            0x53,
            0x00,
            0x20,
            0xAF,
            0x0B,
            0xA7,
            0x70);

#endif  // defined(_WIN32)

#endif  // PLATFORM_COM_DSHOW_TYPES_H_
