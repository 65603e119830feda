// The DirectShow subset the plug-in and the stand-in runtime use: filters,
// pins, enumerators, allocators and samples, the asynchronous reader, the
// reference clock, the graph manager's building, control, seeking and
// event interfaces, the audio renderer's volume, and the structures,
// identifiers, result codes and event codes that go with them.
//
// On Windows this header would include <strmif.h>, <amvideo.h>, <uuids.h>,
// <control.h>, <evcode.h>, <vfwmsgs.h> and <mmreg.h>; here the published
// names, layouts and values are declared ourselves. The stand-in runtime is
// the quartz module (LoadLibraryW(L"quartz.dll")), whose classes are found
// through CoCreateInstance.
#ifndef PLATFORM_DSHOW_DSHOW_H_
#define PLATFORM_DSHOW_DSHOW_H_

#include "platform/com/com.h"
#include "platform/com/dshow_types.h"
#include "platform/win32/windows.h"

#if defined(_WIN32)
#include <amvideo.h>
#include <control.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
// Interfaces the mingw-w64 headers declare without an identifier for
// __uuidof (ComPtr's IID_PPV_ARGS needs one); the published values.
__CRT_UUID_DECL(IBasicAudio,
                0x56A868B3,
                0x0AD4,
                0x11CE,
                0xB0,
                0x3A,
                0x00,
                0x20,
                0xAF,
                0x0B,
                0xA7,
                0x70)
__CRT_UUID_DECL(IMediaEventEx,
                0x56A868C0,
                0x0AD4,
                0x11CE,
                0xB0,
                0x3A,
                0x00,
                0x20,
                0xAF,
                0x0B,
                0xA7,
                0x70)
#else

// The {XXXXXXXX-0AD4-11CE-B03A-0020AF0BA770} family of the core interfaces.
#define NPM_DSHOW_CORE_IID(name, l)                                        \
  DEFINE_GUID(name, l, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, \
              0xA7, 0x70)
// The {XXXXXXXX-C2C8-11CF-8B46-00805F6CEF60} family.
#define NPM_DSHOW_C2C8_IID(name, l)                                        \
  DEFINE_GUID(name, l, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, \
              0xEF, 0x60)
// The {XXXXXXXX-524F-11CE-9F53-0020AF0BA770} family of classes and types.
#define NPM_DSHOW_524F_GUID(name, l)                                       \
  DEFINE_GUID(name, l, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, \
              0xA7, 0x70)

// ---------------------------------------------------------------------------
// Interface identifiers
// ---------------------------------------------------------------------------

DEFINE_GUID(IID_IPersist,
            0x0000010C,
            0x0000,
            0x0000,
            0xC0,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x46);
DEFINE_GUID(IID_IDispatch,
            0x00020400,
            0x0000,
            0x0000,
            0xC0,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x46);
NPM_DSHOW_CORE_IID(IID_IPin, 0x56A86891);
NPM_DSHOW_CORE_IID(IID_IEnumPins, 0x56A86892);
NPM_DSHOW_CORE_IID(IID_IEnumFilters, 0x56A86893);
NPM_DSHOW_CORE_IID(IID_IBaseFilter, 0x56A86895);
NPM_DSHOW_CORE_IID(IID_IReferenceClock, 0x56A86897);
NPM_DSHOW_CORE_IID(IID_IMediaFilter, 0x56A86899);
NPM_DSHOW_CORE_IID(IID_IMediaSample, 0x56A8689A);
NPM_DSHOW_CORE_IID(IID_IMemAllocator, 0x56A8689C);
NPM_DSHOW_CORE_IID(IID_IMemInputPin, 0x56A8689D);
NPM_DSHOW_CORE_IID(IID_IFilterGraph, 0x56A8689F);
NPM_DSHOW_CORE_IID(IID_IMediaEventSink, 0x56A868A2);
NPM_DSHOW_CORE_IID(IID_IQualityControl, 0x56A868A5);
NPM_DSHOW_CORE_IID(IID_IGraphBuilder, 0x56A868A9);
NPM_DSHOW_CORE_IID(IID_IAsyncReader, 0x56A868AA);
NPM_DSHOW_CORE_IID(IID_IMediaControl, 0x56A868B1);
NPM_DSHOW_CORE_IID(IID_IMediaPosition, 0x56A868B2);
NPM_DSHOW_CORE_IID(IID_IBasicAudio, 0x56A868B3);
NPM_DSHOW_CORE_IID(IID_IMediaEvent, 0x56A868B6);
NPM_DSHOW_CORE_IID(IID_IMediaEventEx, 0x56A868C0);
DEFINE_GUID(IID_IEnumMediaTypes,
            0x89C31040,
            0x846B,
            0x11CE,
            0x97,
            0xD3,
            0x00,
            0xAA,
            0x00,
            0x55,
            0x59,
            0x5A);
NPM_DSHOW_C2C8_IID(IID_IMediaSeeking, 0x36B73880);
NPM_DSHOW_C2C8_IID(IID_IFilterGraph2, 0x36B73882);

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

NPM_DSHOW_524F_GUID(CLSID_SystemClock, 0xE436EBB1);
NPM_DSHOW_524F_GUID(CLSID_FilterGraph, 0xE436EBB3);
NPM_DSHOW_524F_GUID(CLSID_AsyncReader, 0xE436EBB5);
DEFINE_GUID(CLSID_MemoryAllocator,
            0x1E651CC0,
            0xB199,
            0x11D0,
            0x82,
            0x12,
            0x00,
            0xC0,
            0x4F,
            0xC3,
            0x2C,
            0x45);
DEFINE_GUID(CLSID_DSoundRender,
            0x79376820,
            0x07D0,
            0x11CF,
            0xA2,
            0x4D,
            0x00,
            0x20,
            0xAF,
            0xD7,
            0x97,
            0x67);

// ---------------------------------------------------------------------------
// Time formats, format types and media subtypes
// ---------------------------------------------------------------------------

DEFINE_GUID(TIME_FORMAT_NONE,
            0x00000000,
            0x0000,
            0x0000,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00);
DEFINE_GUID(TIME_FORMAT_FRAME,
            0x7B785570,
            0x8C82,
            0x11CF,
            0xBC,
            0x0C,
            0x00,
            0xAA,
            0x00,
            0xAC,
            0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_BYTE,
            0x7B785571,
            0x8C82,
            0x11CF,
            0xBC,
            0x0C,
            0x00,
            0xAA,
            0x00,
            0xAC,
            0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_SAMPLE,
            0x7B785572,
            0x8C82,
            0x11CF,
            0xBC,
            0x0C,
            0x00,
            0xAA,
            0x00,
            0xAC,
            0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_FIELD,
            0x7B785573,
            0x8C82,
            0x11CF,
            0xBC,
            0x0C,
            0x00,
            0xAA,
            0x00,
            0xAC,
            0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_MEDIA_TIME,
            0x7B785574,
            0x8C82,
            0x11CF,
            0xBC,
            0x0C,
            0x00,
            0xAA,
            0x00,
            0xAC,
            0x74,
            0xF6);

DEFINE_GUID(FORMAT_MPEG2Video,
            0xE06D80E3,
            0xDB46,
            0x11CF,
            0xB4,
            0xD1,
            0x00,
            0x80,
            0x5F,
            0x6C,
            0xBB,
            0xEA);

NPM_FOURCC_GUID(MEDIASUBTYPE_AVC1, 0x31435641);
NPM_FOURCC_GUID(MEDIASUBTYPE_VP80, 0x30385056);
NPM_FOURCC_GUID(MEDIASUBTYPE_VP90, 0x30395056);
NPM_FOURCC_GUID(MEDIASUBTYPE_MP3, 0x00000055);
NPM_FOURCC_GUID(MEDIASUBTYPE_RAW_AAC1, 0x000000FF);
NPM_FOURCC_GUID(MEDIASUBTYPE_MPEG_HEAAC, 0x00001610);
// The next three are not named by the SDK headers: the subtypes of their
// wave format tags, in the usual pattern, as splitters commonly offer them.
NPM_FOURCC_GUID(MEDIASUBTYPE_OPUS, 0x0000704F);
NPM_FOURCC_GUID(MEDIASUBTYPE_FLAC, 0x0000F1AC);
NPM_FOURCC_GUID(MEDIASUBTYPE_VORBIS, 0x0000674F);

#define WAVE_FORMAT_RAW_AAC1 0x00FF
#define WAVE_FORMAT_OPUS 0x704F
#define WAVE_FORMAT_FLAC 0xF1AC

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------

#define NPM_VFW_E(code) ((HRESULT)(0x80040000u | (code)))
#define NPM_VFW_S(code) ((HRESULT)(0x00040000u | (code)))
#define VFW_S_NO_MORE_ITEMS NPM_VFW_S(0x103)
#define VFW_E_INVALIDMEDIATYPE NPM_VFW_E(0x200)
#define VFW_E_INVALIDSUBTYPE NPM_VFW_E(0x201)
#define VFW_E_NEED_OWNER NPM_VFW_E(0x202)
#define VFW_E_ENUM_OUT_OF_SYNC NPM_VFW_E(0x203)
#define VFW_E_ALREADY_CONNECTED NPM_VFW_E(0x204)
#define VFW_E_FILTER_ACTIVE NPM_VFW_E(0x205)
#define VFW_E_NO_TYPES NPM_VFW_E(0x206)
#define VFW_E_NO_ACCEPTABLE_TYPES NPM_VFW_E(0x207)
#define VFW_E_INVALID_DIRECTION NPM_VFW_E(0x208)
#define VFW_E_NOT_CONNECTED NPM_VFW_E(0x209)
#define VFW_E_NO_ALLOCATOR NPM_VFW_E(0x20A)
#define VFW_E_RUNTIME_ERROR NPM_VFW_E(0x20B)
#define VFW_E_BUFFER_NOTSET NPM_VFW_E(0x20C)
#define VFW_E_BUFFER_OVERFLOW NPM_VFW_E(0x20D)
#define VFW_E_BADALIGN NPM_VFW_E(0x20E)
#define VFW_E_ALREADY_COMMITTED NPM_VFW_E(0x20F)
#define VFW_E_BUFFERS_OUTSTANDING NPM_VFW_E(0x210)
#define VFW_E_NOT_COMMITTED NPM_VFW_E(0x211)
#define VFW_E_SIZENOTSET NPM_VFW_E(0x212)
#define VFW_E_NO_CLOCK NPM_VFW_E(0x213)
#define VFW_E_NO_SINK NPM_VFW_E(0x214)
#define VFW_E_NO_INTERFACE NPM_VFW_E(0x215)
#define VFW_E_NOT_FOUND NPM_VFW_E(0x216)
#define VFW_E_CANNOT_CONNECT NPM_VFW_E(0x217)
#define VFW_E_CANNOT_RENDER NPM_VFW_E(0x218)
#define VFW_E_CHANGING_FORMAT NPM_VFW_E(0x219)
#define VFW_E_STATE_CHANGED NPM_VFW_E(0x223)
#define VFW_E_NOT_STOPPED NPM_VFW_E(0x224)
#define VFW_E_NOT_PAUSED NPM_VFW_E(0x225)
#define VFW_E_NOT_RUNNING NPM_VFW_E(0x226)
#define VFW_E_WRONG_STATE NPM_VFW_E(0x227)
#define VFW_E_START_TIME_AFTER_END NPM_VFW_E(0x228)
#define VFW_E_INVALID_RECT NPM_VFW_E(0x229)
#define VFW_E_TYPE_NOT_ACCEPTED NPM_VFW_E(0x22A)
#define VFW_E_SAMPLE_REJECTED NPM_VFW_E(0x22B)
#define VFW_E_SAMPLE_REJECTED_EOS NPM_VFW_E(0x22C)
#define VFW_E_DUPLICATE_NAME NPM_VFW_E(0x22D)
#define VFW_S_DUPLICATE_NAME NPM_VFW_S(0x22D)
#define VFW_E_TIMEOUT NPM_VFW_E(0x22E)
#define VFW_E_INVALID_FILE_FORMAT NPM_VFW_E(0x22F)
#define VFW_E_ENUM_OUT_OF_RANGE NPM_VFW_E(0x230)
#define VFW_E_CIRCULAR_GRAPH NPM_VFW_E(0x231)
#define VFW_E_NOT_ALLOWED_TO_SAVE NPM_VFW_E(0x232)
#define VFW_E_TIME_ALREADY_PASSED NPM_VFW_E(0x233)
#define VFW_E_ALREADY_CANCELLED NPM_VFW_E(0x234)
#define VFW_E_CORRUPT_GRAPH_FILE NPM_VFW_E(0x235)
#define VFW_E_ADVISE_ALREADY_SET NPM_VFW_E(0x236)
#define VFW_S_STATE_INTERMEDIATE NPM_VFW_S(0x237)
#define VFW_E_NO_ADVISE_SET NPM_VFW_E(0x239)
#define VFW_E_UNKNOWN_FILE_TYPE NPM_VFW_E(0x240)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER NPM_VFW_E(0x241)
#define VFW_S_PARTIAL_RENDER NPM_VFW_S(0x242)
#define VFW_E_FILE_TOO_SHORT NPM_VFW_E(0x243)
#define VFW_E_INVALID_FILE_VERSION NPM_VFW_E(0x244)
#define VFW_S_SOME_DATA_IGNORED NPM_VFW_S(0x245)
#define VFW_S_CONNECTIONS_DEFERRED NPM_VFW_S(0x246)
#define VFW_E_INVALID_CLSID NPM_VFW_E(0x247)
#define VFW_E_INVALID_MEDIA_TYPE NPM_VFW_E(0x248)
#define VFW_E_SAMPLE_TIME_NOT_SET NPM_VFW_E(0x249)
#define VFW_S_RESOURCE_NOT_NEEDED NPM_VFW_S(0x250)
#define VFW_E_MEDIA_TIME_NOT_SET NPM_VFW_E(0x251)
#define VFW_E_NO_TIME_FORMAT_SET NPM_VFW_E(0x252)
#define VFW_E_MONO_AUDIO_HW NPM_VFW_E(0x253)
#define VFW_S_MEDIA_TYPE_IGNORED NPM_VFW_S(0x254)
#define VFW_E_NO_DECOMPRESSOR NPM_VFW_E(0x255)
#define VFW_E_NO_AUDIO_HARDWARE NPM_VFW_E(0x256)
#define VFW_S_VIDEO_NOT_RENDERED NPM_VFW_S(0x257)
#define VFW_S_AUDIO_NOT_RENDERED NPM_VFW_S(0x258)
#define VFW_E_RPZA NPM_VFW_E(0x259)
#define VFW_E_PROCESSOR_NOT_SUITABLE NPM_VFW_E(0x25B)
#define VFW_E_UNSUPPORTED_AUDIO NPM_VFW_E(0x25C)
#define VFW_E_UNSUPPORTED_VIDEO NPM_VFW_E(0x25D)
#define VFW_E_MPEG_NOT_CONSTRAINED NPM_VFW_E(0x25E)
#define VFW_E_NOT_IN_GRAPH NPM_VFW_E(0x25F)
#define VFW_S_ESTIMATED NPM_VFW_S(0x260)
#define VFW_E_NO_TIME_FORMAT NPM_VFW_E(0x261)
#define VFW_E_READ_ONLY NPM_VFW_E(0x262)
#define VFW_E_BUFFER_UNDERFLOW NPM_VFW_E(0x264)
#define VFW_E_UNSUPPORTED_STREAM NPM_VFW_E(0x265)
#define VFW_E_NO_TRANSPORT NPM_VFW_E(0x266)
#define VFW_S_STREAM_OFF NPM_VFW_S(0x267)
#define VFW_S_CANT_CUE NPM_VFW_S(0x268)
#define VFW_S_NO_STOP_TIME NPM_VFW_S(0x270)

// ---------------------------------------------------------------------------
// Event codes
// ---------------------------------------------------------------------------

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_STEP_COMPLETE 0x24
#define EC_CLOCK_UNSET 0x51

// ---------------------------------------------------------------------------
// Constants and structures
// ---------------------------------------------------------------------------

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

typedef enum _PinDirection {
  PINDIR_INPUT = 0,
  PINDIR_OUTPUT = 1
} PIN_DIRECTION;
typedef enum _FilterState {
  State_Stopped = 0,
  State_Paused = 1,
  State_Running = 2
} FILTER_STATE;
typedef LONG OAFilterState;
typedef LONG_PTR OAHWND;
typedef LONG_PTR OAEVENT;
// Event and semaphore handles travel through the clock as integers, as the
// SDK declares them.
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;
typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef LONG DISPID;
typedef DWORD LCID;

typedef struct _AllocatorProperties {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

struct IBaseFilter;
struct IFilterGraph;

typedef struct _PinInfo {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
} FILTER_INFO;

typedef struct tagVIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 is 112 bytes");

typedef struct tagMPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
} MPEG2VIDEOINFO;

// Seeking capabilities and positioning flags.
typedef enum AM_SEEKING_SeekingCapabilities {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
} AM_SEEKING_SEEKING_CAPABILITIES;

typedef enum AM_SEEKING_SeekingFlags {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
} AM_SEEKING_SEEKING_FLAGS;

// Opaque types the interfaces name but this runtime does not implement.
struct IMoniker;
struct IBindCtx;
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;
typedef struct tagDISPPARAMS DISPPARAMS;
typedef struct tagVARIANT VARIANT;
typedef struct tagEXCEPINFO EXCEPINFO;

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

NPM_INTERFACE_ID(IPersist, IID_IPersist);
NPM_INTERFACE_ID(IDispatch, IID_IDispatch);
NPM_INTERFACE_ID(IPin, IID_IPin);
NPM_INTERFACE_ID(IEnumPins, IID_IEnumPins);
NPM_INTERFACE_ID(IEnumFilters, IID_IEnumFilters);
NPM_INTERFACE_ID(IEnumMediaTypes, IID_IEnumMediaTypes);
NPM_INTERFACE_ID(IBaseFilter, IID_IBaseFilter);
NPM_INTERFACE_ID(IReferenceClock, IID_IReferenceClock);
NPM_INTERFACE_ID(IMediaFilter, IID_IMediaFilter);
NPM_INTERFACE_ID(IMediaSample, IID_IMediaSample);
NPM_INTERFACE_ID(IMemAllocator, IID_IMemAllocator);
NPM_INTERFACE_ID(IMemInputPin, IID_IMemInputPin);
NPM_INTERFACE_ID(IFilterGraph, IID_IFilterGraph);
NPM_INTERFACE_ID(IMediaEventSink, IID_IMediaEventSink);
NPM_INTERFACE_ID(IGraphBuilder, IID_IGraphBuilder);
NPM_INTERFACE_ID(IFilterGraph2, IID_IFilterGraph2);
NPM_INTERFACE_ID(IAsyncReader, IID_IAsyncReader);
NPM_INTERFACE_ID(IMediaControl, IID_IMediaControl);
NPM_INTERFACE_ID(IBasicAudio, IID_IBasicAudio);
NPM_INTERFACE_ID(IMediaEvent, IID_IMediaEvent);
NPM_INTERFACE_ID(IMediaEventEx, IID_IMediaEventEx);
NPM_INTERFACE_ID(IMediaSeeking, IID_IMediaSeeking);

#define NPM_PROTECTED_DTOR(name) \
 protected:                      \
  ~name() = default

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
  NPM_PROTECTED_DTOR(IPersist);
};

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo,
                                                LCID lcid,
                                                ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid,
                                                  LPOLESTR* rgszNames,
                                                  UINT cNames,
                                                  LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember,
                                           REFIID riid,
                                           LCID lcid,
                                           WORD wFlags,
                                           DISPPARAMS* pDispParams,
                                           VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
  NPM_PROTECTED_DTOR(IDispatch);
};

struct IReferenceClock : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime,
                                               REFERENCE_TIME streamTime,
                                               HEVENT hEvent,
                                               DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AdvisePeriodic(REFERENCE_TIME startTime,
                 REFERENCE_TIME periodTime,
                 HSEMAPHORE hSemaphore,
                 DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;
  NPM_PROTECTED_DTOR(IReferenceClock);
};

struct IMediaFilter : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                             FILTER_STATE* State) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;
  NPM_PROTECTED_DTOR(IMediaFilter);
};

struct IEnumMediaTypes;
struct IEnumPins;

struct IPin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin,
                                            const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin,
                                                             ULONG* nPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart,
                                               REFERENCE_TIME tStop,
                                               double dRate) = 0;
  NPM_PROTECTED_DTOR(IPin);
};

struct IEnumPins : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins,
                                         IPin** ppPins,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;
  NPM_PROTECTED_DTOR(IEnumPins);
};

struct IEnumMediaTypes : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes,
                                         AM_MEDIA_TYPE** ppMediaTypes,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;
  NPM_PROTECTED_DTOR(IEnumMediaTypes);
};

struct IBaseFilter : public IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph,
                                                    LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
  NPM_PROTECTED_DTOR(IBaseFilter);
};

struct IEnumFilters : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters,
                                         IBaseFilter** ppFilter,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;
  NPM_PROTECTED_DTOR(IEnumFilters);
};

struct IMediaSample : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                            REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                            REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart,
                                                 LONGLONG* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart,
                                                 LONGLONG* pTimeEnd) = 0;
  NPM_PROTECTED_DTOR(IMediaSample);
};

struct IMemAllocator : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer,
                                              REFERENCE_TIME* pStartTime,
                                              REFERENCE_TIME* pEndTime,
                                              DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;
  NPM_PROTECTED_DTOR(IMemAllocator);
};

struct IMemInputPin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetAllocator(IMemAllocator** ppAllocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                                    BOOL bReadOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ReceiveMultiple(IMediaSample** pSamples,
                  LONG nSamples,
                  LONG* nSamplesProcessed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
  NPM_PROTECTED_DTOR(IMemInputPin);
};

struct IAsyncReader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  RequestAllocator(IMemAllocator* pPreferred,
                   ALLOCATOR_PROPERTIES* pProps,
                   IMemAllocator** ppActual) = 0;
  virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample,
                                            DWORD_PTR dwUser) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout,
                                                IMediaSample** ppSample,
                                                DWORD_PTR* pdwUser) = 0;
  virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) = 0;
  virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition,
                                             LONG lLength,
                                             BYTE* pBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal,
                                           LONGLONG* pAvailable) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  NPM_PROTECTED_DTOR(IAsyncReader);
};

struct IFilterGraph : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter,
                                              LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut,
                                                  IPin* ppinIn,
                                                  const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
  NPM_PROTECTED_DTOR(IFilterGraph);
};

struct IGraphBuilder : public IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile,
                                               LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName,
                                                    LPCWSTR lpcwstrFilterName,
                                                    IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
  NPM_PROTECTED_DTOR(IGraphBuilder);
};

struct IFilterGraph2 : public IGraphBuilder {
  virtual HRESULT STDMETHODCALLTYPE
  AddSourceFilterForMoniker(IMoniker* pMoniker,
                            IBindCtx* pCtx,
                            LPCWSTR lpcwstrFilterName,
                            IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* ppin,
                                                const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderEx(IPin* pPinOut,
                                             DWORD dwFlags,
                                             DWORD* pvContext) = 0;
  NPM_PROTECTED_DTOR(IFilterGraph2);
};

// IFilterGraph2::RenderEx flag: use only renderers already in the graph.
#define AM_RENDEREX_RENDERTOEXISTINGRENDERERS 0x01

struct IMediaControl : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout,
                                             OAFilterState* pfs) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename,
                                                    IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_RegFilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
  NPM_PROTECTED_DTOR(IMediaControl);
};

struct IMediaEvent : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode,
                                             LONG_PTR* lParam1,
                                             LONG_PTR* lParam2,
                                             LONG msTimeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout,
                                                      LONG* pEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode,
                                                    LONG_PTR lParam1,
                                                    LONG_PTR lParam2) = 0;
  NPM_PROTECTED_DTOR(IMediaEvent);
};

struct IMediaEventEx : public IMediaEvent {
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd,
                                                    LONG lMsg,
                                                    LONG_PTR lInstanceData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
  NPM_PROTECTED_DTOR(IMediaEventEx);
};

// IMediaEventEx::SetNotifyFlags: no event is queued for the application.
#define AM_MEDIAEVENT_NONOTIFY 0x01

struct IMediaEventSink : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode,
                                           LONG_PTR EventParam1,
                                           LONG_PTR EventParam2) = 0;
  NPM_PROTECTED_DTOR(IMediaEventSink);
};

struct IMediaSeeking : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ConvertTimeFormat(LONGLONG* pTarget,
                    const GUID* pTargetFormat,
                    LONGLONG Source,
                    const GUID* pSourceFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent,
                                                 DWORD dwCurrentFlags,
                                                 LONGLONG* pStop,
                                                 DWORD dwStopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent,
                                                 LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest,
                                                 LONGLONG* pLatest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) = 0;
  NPM_PROTECTED_DTOR(IMediaSeeking);
};

struct IBasicAudio : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) = 0;
  NPM_PROTECTED_DTOR(IBasicAudio);
};

#undef NPM_PROTECTED_DTOR

#endif  // !defined(_WIN32)

#endif  // PLATFORM_DSHOW_DSHOW_H_
