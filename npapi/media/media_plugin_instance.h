// What the NPAPI glue and the media functions know of an instance. Control
// operations post tasks to the media thread; queries answer at once from
// state kept under locks.
#ifndef NPAPI_MEDIA_MEDIA_PLUGIN_INSTANCE_H_
#define NPAPI_MEDIA_MEDIA_PLUGIN_INSTANCE_H_

#include <stdint.h>

#include <string>

#include "platform/npapi/np_media.h"
#include "platform/npapi/npapi.h"
#include "platform/win32/windows.h"

namespace media_plugin {

class StreamBridge;

class MediaPluginInstance {
 public:
  virtual ~MediaPluginInstance() = default;
  virtual void StartDestruction() = 0;
  virtual void SetWindow(NPWindow* window) = 0;
  virtual StreamBridge* GetStreamBridge() = 0;
  virtual void Paint() = 0;
  virtual void RedirectNotify(const std::string& url) = 0;
  virtual void GetVideoSize(int32_t* width, int32_t* height) = 0;
  virtual bool HasVideo() = 0;
  virtual bool HasAudio() = 0;
  virtual float GetDuration() = 0;
  virtual float GetCurrentTime() = 0;
  virtual void GetBufferedTimeRanges(NPMediaTimeRange** ranges,
                                     int32_t* count) = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void SeekToSecond(float seconds) = 0;
  virtual bool IsSeeking() = 0;
  virtual void SetAutoStart(bool autostart) = 0;
  virtual void SetRate(float rate) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void SetMuted(bool muted) = 0;
  virtual void CancelLoad() = 0;
  virtual void SetPreload(int32_t mode) = 0;
  virtual bool HasSingleOrigin() = 0;
  virtual bool HasRequestMode() = 0;
  virtual void SetRequestMode(int32_t mode) = 0;
  virtual void SetSharedSurfaces(HANDLE first, HANDLE second) = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_PLUGIN_INSTANCE_H_
