// The media functions NP_GetMediaExtension hands to the host: one adapter per
// entry of NPMediaPluginFuncs, each taking the instance first.
#ifndef NPAPI_MEDIA_MEDIA_FUNCTIONS_H_
#define NPAPI_MEDIA_MEDIA_FUNCTIONS_H_

#include "platform/npapi/np_media.h"

namespace media_plugin {

void NPM_GetVideoSize(NPP instance, int32_t* width, int32_t* height);
NPBool NPM_HasVideo(NPP instance);
NPBool NPM_HasAudio(NPP instance);
float NPM_GetDuration(NPP instance);
float NPM_GetCurrentTime(NPP instance);
// The array comes from the host's memalloc and belongs to the caller, who releases it with
// memfree. An empty list and a failed allocation both give null and 0.
void NPM_GetBufferedRanges(NPP instance,
                           NPMediaTimeRange** ranges,
                           int32_t* count);
void NPM_Play(NPP instance);
void NPM_Pause(NPP instance);
// A position given before the stream arrives is kept and applied once the pipeline has started.
void NPM_SeekToSecond(NPP instance, float seconds);
NPBool NPM_IsSeeking(NPP instance);
void NPM_SetAutoStart(NPP instance, NPBool auto_start);
void NPM_SetRate(NPP instance, float rate);
void NPM_SetVolume(NPP instance, float volume);
void NPM_SetMuted(NPP instance, NPBool muted);
void NPM_CancelLoad(NPP instance);
int64_t NPM_GetBytesLoaded(NPP instance);
int64_t NPM_GetTotalBytes(NPP instance);
void NPM_SetPreload(NPP instance, int32_t mode);
NPBool NPM_HasSingleOrigin(NPP instance);
NPBool NPM_HasRequestMode(NPP instance);
void NPM_SetRequestMode(NPP instance, int32_t mode);
// While surfaces are attached, frames written to them are announced through framepresented; other
// frames go through invalidaterect.
void NPM_SetSharedSurfaces(NPP instance, HANDLE first, HANDLE second);

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_FUNCTIONS_H_
