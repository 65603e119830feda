// The private media extension exchanged through NP_GetMediaExtension: the
// table of media functions the plug-in fills for the host, and the table of
// callbacks the host hands to the plug-in. Both sides build against this one
// header, so the layout below is the ABI; on a 32-bit build it matches the
// browser's own declaration byte for byte.
#ifndef PLATFORM_NPAPI_NP_MEDIA_H_
#define PLATFORM_NPAPI_NP_MEDIA_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/base/task_runner.h"
#include "platform/npapi/npapi.h"
#include "platform/npapi/npfunctions.h"
#include "platform/win32/windows.h"

// Windowless instances are told to paint with this message in NPEvent.event.
#ifndef WM_PAINT
#define WM_PAINT 0x000F
#endif

extern "C" {

// A buffered span of media time, in seconds.
typedef struct _NPMediaTimeRange {
  float start;
  float end;
} NPMediaTimeRange;

// Media functions: every one takes the instance first, runs on the host's
// plug-in thread and returns without waiting for the media thread.
typedef void (*NPM_GetVideoSizeProcPtr)(NPP instance,
                                        int32_t* width,
                                        int32_t* height);
typedef NPBool (*NPM_HasVideoProcPtr)(NPP instance);
typedef NPBool (*NPM_HasAudioProcPtr)(NPP instance);
typedef float (*NPM_GetDurationProcPtr)(NPP instance);
typedef float (*NPM_GetCurrentTimeProcPtr)(NPP instance);
typedef void (*NPM_GetBufferedRangesProcPtr)(NPP instance,
                                             NPMediaTimeRange** ranges,
                                             int32_t* count);
typedef void (*NPM_PlayProcPtr)(NPP instance);
typedef void (*NPM_PauseProcPtr)(NPP instance);
typedef void (*NPM_SeekToSecondProcPtr)(NPP instance, float seconds);
typedef NPBool (*NPM_IsSeekingProcPtr)(NPP instance);
typedef void (*NPM_SetAutoStartProcPtr)(NPP instance, NPBool auto_start);
typedef void (*NPM_SetRateProcPtr)(NPP instance, float rate);
typedef void (*NPM_SetVolumeProcPtr)(NPP instance, float volume);
typedef void (*NPM_SetMutedProcPtr)(NPP instance, NPBool muted);
typedef void (*NPM_CancelLoadProcPtr)(NPP instance);
typedef int64_t (*NPM_GetBytesLoadedProcPtr)(NPP instance);
typedef int64_t (*NPM_GetTotalBytesProcPtr)(NPP instance);
typedef void (*NPM_SetPreloadProcPtr)(NPP instance, int32_t mode);
typedef NPBool (*NPM_HasSingleOriginProcPtr)(NPP instance);
typedef NPBool (*NPM_HasRequestModeProcPtr)(NPP instance);
typedef void (*NPM_SetRequestModeProcPtr)(NPP instance, int32_t mode);
typedef void (*NPM_SetSharedSurfacesProcPtr)(NPP instance,
                                             HANDLE first,
                                             HANDLE second);

typedef struct _NPMediaPluginFuncs {
  uint16_t size;     // checked by the plug-in
  uint16_t version;  // neither read nor written
  NPM_GetVideoSizeProcPtr getvideosize;
  NPM_HasVideoProcPtr hasvideo;
  NPM_HasAudioProcPtr hasaudio;
  NPM_GetDurationProcPtr getduration;
  NPM_GetCurrentTimeProcPtr getcurrenttime;
  NPM_GetBufferedRangesProcPtr getbufferedranges;
  NPM_PlayProcPtr play;
  NPM_PauseProcPtr pause;
  NPM_SeekToSecondProcPtr seektosecond;
  NPM_IsSeekingProcPtr isseeking;
  NPM_SetAutoStartProcPtr setautostart;
  NPM_SetRateProcPtr setrate;
  NPM_SetVolumeProcPtr setvolume;
  NPM_SetMutedProcPtr setmuted;
  NPM_CancelLoadProcPtr cancelload;
  NPM_GetBytesLoadedProcPtr getbytesloaded;
  NPM_GetTotalBytesProcPtr gettotalbytes;
  NPM_SetPreloadProcPtr setpreload;
  NPM_HasSingleOriginProcPtr hassingleorigin;
  NPM_HasRequestModeProcPtr hasrequestmode;
  NPM_SetRequestModeProcPtr setrequestmode;
  NPM_SetSharedSurfacesProcPtr setsharedsurfaces;
} NPMediaPluginFuncs;

// Host callbacks. All but framepresented and gettaskrunners may be NULL;
// framepresented may be NULL only for a host that never hands over shared
// surfaces.
typedef void (*NPM_InitializedProcPtr)(NPP instance, NPBool success);
typedef void (*NPM_TimeUpdateProcPtr)(NPP instance);
typedef void (*NPM_LoadCompleteProcPtr)(NPP instance);
typedef void (*NPM_RequestLoadProcPtr)(NPP instance,
                                       const char* url,
                                       int32_t zero1,
                                       int32_t zero2,
                                       int32_t request_mode);
typedef void (*NPM_FramePresentedProcPtr)(NPP instance, int32_t buffer_index);
// Each out-pointer receives a runner with one reference taken for the caller.
typedef void (*NPM_GetTaskRunnersProcPtr)(NPP instance,
                                          base::TaskRunner** first,
                                          base::TaskRunner** second);

typedef struct _NPMediaBrowserFuncs {
  uint16_t size;
  uint16_t version;  // not read
  NPM_InitializedProcPtr initialized;
  NPM_TimeUpdateProcPtr timeupdate;
  NPM_LoadCompleteProcPtr loadcomplete;
  NPM_RequestLoadProcPtr requestload;
  NPM_FramePresentedProcPtr framepresented;
  NPM_GetTaskRunnersProcPtr gettaskrunners;
} NPMediaBrowserFuncs;

// The media export: first the host's callbacks, then the table to fill.
typedef NPError(OSCALL* NP_GetMediaExtensionFunc)(
    NPMediaBrowserFuncs* browser_funcs,
    NPMediaPluginFuncs* plugin_funcs);

}  // extern "C"

// The exact sizes the plug-in requires in each table's size field. They are
// the sizes of these declarations, which a 32-bit build pins below.
inline constexpr uint16_t kNPPluginFuncsSize = sizeof(NPPluginFuncs);
inline constexpr uint16_t kNPNetscapeFuncsSize = sizeof(NPNetscapeFuncs);
inline constexpr uint16_t kNPMediaBrowserFuncsSize =
    sizeof(NPMediaBrowserFuncs);
inline constexpr uint16_t kNPMediaPluginFuncsSize = sizeof(NPMediaPluginFuncs);

static_assert(sizeof(NPMediaTimeRange) == 8, "two 32-bit floats");
static_assert(sizeof(NPMediaPluginFuncs) ==
                  offsetof(NPMediaPluginFuncs, getvideosize) +
                      22 * sizeof(void*),
              "NPMediaPluginFuncs holds 22 functions");
static_assert(sizeof(NPMediaBrowserFuncs) ==
                  offsetof(NPMediaBrowserFuncs, initialized) +
                      6 * sizeof(void*),
              "NPMediaBrowserFuncs holds 6 callbacks");

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(NPPluginFuncs) == 80, "NPPluginFuncs is 80 bytes");
static_assert(sizeof(NPNetscapeFuncs) == 224, "NPNetscapeFuncs is 224 bytes");
static_assert(sizeof(NPMediaPluginFuncs) == 92,
              "NPMediaPluginFuncs is 92 bytes");
static_assert(sizeof(NPMediaBrowserFuncs) == 28,
              "NPMediaBrowserFuncs is 28 bytes");
static_assert(offsetof(NPMediaPluginFuncs, getvideosize) == 4, "offset 4");
static_assert(offsetof(NPMediaPluginFuncs, getbytesloaded) == 64, "offset 64");
static_assert(offsetof(NPMediaPluginFuncs, setsharedsurfaces) == 88,
              "offset 88");
static_assert(offsetof(NPMediaBrowserFuncs, initialized) == 4, "offset 4");
static_assert(offsetof(NPMediaBrowserFuncs, gettaskrunners) == 24, "offset 24");
#endif

#endif  // PLATFORM_NPAPI_NP_MEDIA_H_
