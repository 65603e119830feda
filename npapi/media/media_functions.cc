#include "npapi/media/media_functions.h"

// Instances are not built yet: every function answers as for an instance
// without a media instance object in pdata. Queries give the values an
// instance starts with (false, but true for the single-origin question;
// zero sizes and times; no ranges); control calls have nothing to reach.
// Those answers must stay for an instance whose pdata is empty.

namespace media_plugin {

void NPM_GetVideoSize(NPP instance, int32_t* width, int32_t* height) {
  if (width)
    *width = 0;
  if (height)
    *height = 0;
}

NPBool NPM_HasVideo(NPP instance) {
  return 0;
}

NPBool NPM_HasAudio(NPP instance) {
  return 0;
}

float NPM_GetDuration(NPP instance) {
  return 0.0f;
}

float NPM_GetCurrentTime(NPP instance) {
  return 0.0f;
}

void NPM_GetBufferedRanges(NPP instance,
                           NPMediaTimeRange** ranges,
                           int32_t* count) {
  if (ranges)
    *ranges = nullptr;
  if (count)
    *count = 0;
}

void NPM_Play(NPP instance) {}

void NPM_Pause(NPP instance) {}

void NPM_SeekToSecond(NPP instance, float seconds) {}

NPBool NPM_IsSeeking(NPP instance) {
  return 0;
}

void NPM_SetAutoStart(NPP instance, NPBool auto_start) {}

void NPM_SetRate(NPP instance, float rate) {}

void NPM_SetVolume(NPP instance, float volume) {}

void NPM_SetMuted(NPP instance, NPBool muted) {}

void NPM_CancelLoad(NPP instance) {}

int64_t NPM_GetBytesLoaded(NPP instance) {
  return 0;
}

int64_t NPM_GetTotalBytes(NPP instance) {
  return 0;
}

void NPM_SetPreload(NPP instance, int32_t mode) {}

NPBool NPM_HasSingleOrigin(NPP instance) {
  return 1;
}

NPBool NPM_HasRequestMode(NPP instance) {
  return 0;
}

void NPM_SetRequestMode(NPP instance, int32_t mode) {}

void NPM_SetSharedSurfaces(NPP instance, HANDLE first, HANDLE second) {}

}  // namespace media_plugin
