// The one object per plug-in instance that the NPAPI glue knows. It owns the
// instance's "Media plugin thread" and what runs on it (the media back end,
// the stream bridge, the Media Foundation binding); turns host calls into
// media-thread tasks or locked reads of the playback state; turns back-end
// and bridge notifications into host calls made on the host's plug-in
// thread, until destruction begins; and tears down without ever blocking
// the host's NPP_Destroy.
#ifndef NPAPI_MEDIA_MEDIA_INSTANCE_WRAPPER_H_
#define NPAPI_MEDIA_MEDIA_INSTANCE_WRAPPER_H_

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "npapi/media/media_instance_client.h"
#include "npapi/media/media_plugin_instance.h"
#include "platform/npapi/np_media.h"
#include "npapi/media/stream_bridge_client.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/npapi/npfunctions.h"

namespace media_plugin {

class MediaInstanceBase;
class MfLibrary;
class StreamBridge;

class MediaInstanceWrapper : public MediaInstanceClient,
                             public StreamBridgeClient,
                             public MediaPluginInstance {
 public:
  // Starts the media thread.
  MediaInstanceWrapper(NPNetscapeFuncs* browser_funcs,
                       NPMediaBrowserFuncs* media_browser_funcs,
                       NPP instance);
  // Runs on the second task runner's thread, or in NPP_New after a failed
  // Init: shuts the media thread down, then deletes what it owns.
  ~MediaInstanceWrapper() override;
  MediaInstanceWrapper(const MediaInstanceWrapper&) = delete;
  MediaInstanceWrapper& operator=(const MediaInstanceWrapper&) = delete;

  // Blocks until the media thread has initialised the instance.
  NPError Init(const std::string& source_url,
               const std::string& mime_type,
               base::TaskRunner* first_task_runner,
               base::TaskRunner* second_task_runner);

  // MediaInstanceClient (any thread).
  void RequestBrowserRepaint(const NPRect& rect, int32_t buffer_index) override;
  void NotifyInitialized(bool success) override;
  void NotifyTimeUpdate() override;
  void RequestLoad(const std::string& url, int32_t request_mode) override;

  // StreamBridgeClient.
  bool RequestRange(int64_t offset, int32_t length) override;
  void OnStreamSet(const std::string& mime_type) override;
  void OnLoadComplete() override;

  // MediaPluginInstance (host thread).
  void StartDestruction() override;
  void SetWindow(NPWindow* window) override;
  StreamBridge* GetStreamBridge() override;
  void Paint() override;
  void RedirectNotify(const std::string& url) override;
  void GetVideoSize(int32_t* width, int32_t* height) override;
  bool HasVideo() override;
  bool HasAudio() override;
  float GetDuration() override;
  float GetCurrentTime() override;
  void GetBufferedTimeRanges(NPMediaTimeRange** ranges,
                             int32_t* count) override;
  void Play() override;
  void Pause() override;
  void SeekToSecond(float seconds) override;
  bool IsSeeking() override;
  void SetAutoStart(bool autostart) override;
  void SetRate(float rate) override;
  void SetVolume(float volume) override;
  void SetMuted(bool muted) override;
  void CancelLoad() override;
  void SetPreload(int32_t mode) override;
  bool HasSingleOrigin() override;
  bool HasRequestMode() override;
  void SetRequestMode(int32_t mode) override;
  void SetSharedSurfaces(HANDLE first, HANDLE second) override;

 private:
  struct HostTask;

  void InitTask(const std::string& source_url,
                const std::string& mime_type,
                NPError* result);
  void ShutdownTask();
  // Posts `task` to the media thread; it runs only if a back end exists.
  void PostToBackEnd(const base::Location& from_here,
                     std::function<void(MediaInstanceBase*)> task);
  // Instance lock held, destroying not set: schedules `run` on the host's
  // plug-in thread through NPN_PluginThreadAsyncCall.
  void ScheduleHostCallLocked(std::function<void()> run);

  NPNetscapeFuncs* const browser_funcs_;
  NPMediaBrowserFuncs* const media_browser_funcs_;
  std::unique_ptr<MediaInstanceBase> back_end_;
  std::unique_ptr<StreamBridge> bridge_;
  base::Thread media_thread_;
  base::WaitableEvent shutdown_done_;
  base::WaitableEvent init_done_;
  const NPP instance_;
  base::Lock instance_lock_;
  bool destroying_ = false;  // instance_lock_
  base::scoped_refptr<base::TaskRunner> first_task_runner_;
  base::scoped_refptr<base::TaskRunner> second_task_runner_;
  std::unique_ptr<MfLibrary> mf_library_;
  // Media thread only: what ShutdownTask must undo.
  bool com_initialized_ = false;
  bool mf_started_ = false;
  // Host calls scheduled and not yet run. Taken inside the instance lock,
  // and alone by the host-thread trampoline.
  base::Lock host_tasks_lock_;
  std::set<HostTask*> host_tasks_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_INSTANCE_WRAPPER_H_
