/*
 * Passes each host media call on to the wrapper behind the NPP. The queries are answered at once
 * on the calling thread, while play, pause, seek, auto-start, rate, volume, mute and preload are
 * posted by the wrapper to its media thread. A query made right after such a call can therefore
 * still give the old answer. The two byte counts take another path, through the wrapper's stream
 * bridge.
 */
#include "npapi/media/media_functions.h"

#include "npapi/media/browser_funcs.h"
#include "npapi/media/media_instance_wrapper.h"
#include "npapi/media/stream_bridge.h"

// Thin adapters from the media-extension ABI to the instance. The host calls
// them only between a successful NPP_New and NPP_Destroy; an instance without
// an object in pdata (never created, or destroyed: NPP_Destroy clears it)
// answers the values an instance starts with and reaches nothing.

namespace media_plugin {

namespace {

// pdata is a void pointer and carries no type, so whatever fills it must store exactly a
// MediaInstanceWrapper pointer; the conversion to the returned type comes after the cast.
MediaPluginInstance* InstanceOf(NPP instance) {
  return instance ? static_cast<MediaInstanceWrapper*>(instance->pdata)
                  : nullptr;
}

// Null is possible even with a live wrapper, which creates its bridge only once the back end has
// initialised.
StreamBridge* BridgeOf(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper ? wrapper->GetStreamBridge() : nullptr;
}

// Only the low byte of an NPBool carries its value.
bool ToBool(NPBool value) {
  // Stray upper bits cannot turn false into true: 0x3F00 gives false, 0x3F01 gives true.
  return (value & 0xFF) != 0;
}

}  // namespace

void NPM_GetVideoSize(NPP instance, int32_t* width, int32_t* height) {
  // The wrapper writes through both pointers unconditionally, so it gets locals and the host may
  // leave out either output.
  int32_t w = 0, h = 0;
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->GetVideoSize(&w, &h);
  if (width)
    *width = w;
  if (height)
    *height = h;
}

NPBool NPM_HasVideo(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper && wrapper->HasVideo();
}

NPBool NPM_HasAudio(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper && wrapper->HasAudio();
}

float NPM_GetDuration(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper ? wrapper->GetDuration() : 0.0f;
}

float NPM_GetCurrentTime(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper ? wrapper->GetCurrentTime() : 0.0f;
}

void NPM_GetBufferedRanges(NPP instance,
                           NPMediaTimeRange** ranges,
                           int32_t* count) {
  NPMediaTimeRange* list = nullptr;
  int32_t n = 0;
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->GetBufferedTimeRanges(&list, &n);
  if (ranges)
    *ranges = list;
  else if (list && g_browser_funcs.memfree)
    g_browser_funcs.memfree(list);  // nobody would own it
  // The count is valid even when the list was just freed, so a host may ask for the number of
  // ranges alone.
  if (count)
    *count = n;
}

void NPM_Play(NPP instance) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->Play();
}

void NPM_Pause(NPP instance) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->Pause();
}

// The wrapper tells the playback state about the seek on this thread before posting it, so the
// state knows of the seek before the back end does.
void NPM_SeekToSecond(NPP instance, float seconds) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SeekToSecond(seconds);
}

NPBool NPM_IsSeeking(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper && wrapper->IsSeeking();
}

void NPM_SetAutoStart(NPP instance, NPBool auto_start) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetAutoStart(ToBool(auto_start));
}

void NPM_SetRate(NPP instance, float rate) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetRate(rate);
}

void NPM_SetVolume(NPP instance, float volume) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetVolume(volume);
}

void NPM_SetMuted(NPP instance, NPBool muted) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetMuted(ToBool(muted));
}

void NPM_CancelLoad(NPP instance) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->CancelLoad();
}

int64_t NPM_GetBytesLoaded(NPP instance) {
  StreamBridge* bridge = BridgeOf(instance);
  return bridge ? bridge->GetBytesLoaded() : 0;
}

int64_t NPM_GetTotalBytes(NPP instance) {
  StreamBridge* bridge = BridgeOf(instance);
  return bridge ? bridge->GetTotalBytes() : 0;
}

// Only a change from 0 to another mode makes the back end act; between two non-zero modes the
// value is just stored.
void NPM_SetPreload(NPP instance, int32_t mode) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetPreload(mode);
}

// The one flag that answers 1 without an instance: no redirect has led away from the first origin
// yet.
NPBool NPM_HasSingleOrigin(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper ? wrapper->HasSingleOrigin() : 1;
}

NPBool NPM_HasRequestMode(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper && wrapper->HasRequestMode();
}

// Set directly in the playback state, not posted. The back end reads the mode at the moment it
// asks for the load, so a later change does not affect that request.
void NPM_SetRequestMode(NPP instance, int32_t mode) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetRequestMode(mode);
}

void NPM_SetSharedSurfaces(NPP instance, HANDLE first, HANDLE second) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetSharedSurfaces(first, second);
}

}  // namespace media_plugin
