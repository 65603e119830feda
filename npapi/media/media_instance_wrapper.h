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
#include "npapi/media/stream_bridge_client.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/waitable_event.h"
#include "platform/npapi/np_media.h"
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

  // Blocks until the media thread has initialised the instance. Host thread,
  // like every MediaPluginInstance operation.
  NPError Init(const std::string& source_url,
               const std::string& mime_type,
               base::TaskRunner* first_task_runner,
               base::TaskRunner* second_task_runner)
      LOCKS_EXCLUDED(instance_lock_);

  // MediaInstanceClient (any thread). Each takes the instance lock.
  void RequestBrowserRepaint(const NPRect& rect,
                             int32_t buffer_index,
                             bool in_shared_buffer) override;
  void NotifyInitialized(bool success) override LOCKS_EXCLUDED(instance_lock_);
  void NotifyTimeUpdate() override LOCKS_EXCLUDED(instance_lock_);
  void RequestLoad(const std::string& url, int32_t request_mode) override
      LOCKS_EXCLUDED(instance_lock_);

  // StreamBridgeClient. RequestRange comes with the network source's lock
  // held, which is why the instance lock is never held while calling into
  // the source or the bridge.
  bool RequestRange(int64_t offset, int32_t length) override
      LOCKS_EXCLUDED(instance_lock_);
  void OnStreamSet(const std::string& mime_type) override;
  void OnLoadComplete() override LOCKS_EXCLUDED(instance_lock_);

  // MediaPluginInstance (host thread).
  void StartDestruction() override LOCKS_EXCLUDED(instance_lock_);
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
  void ShutdownTask() LOCKS_EXCLUDED(shutdown_lock_);
  // Posts ShutdownTask, once.
  void PostShutdownTask() LOCKS_EXCLUDED(shutdown_lock_);
  // The deletion task: waits a bounded time for the shutdown, then deletes
  // this wrapper, or leaves the deletion to the shutdown task if the media
  // thread has not got there.
  void DeleteAfterShutdown() LOCKS_EXCLUDED(shutdown_lock_);
  // Posts `task` to the media thread; it runs only if a back end exists.
  void PostToBackEnd(const base::Location& from_here,
                     std::function<void(MediaInstanceBase*)> task);
  // Instance lock held, destroying not set: schedules `run` on the host's
  // plug-in thread through NPN_PluginThreadAsyncCall.
  void ScheduleHostCallLocked(std::function<void()> run)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_) LOCKS_EXCLUDED(host_tasks_lock_);

  NPNetscapeFuncs* const browser_funcs_;
  NPMediaBrowserFuncs* const media_browser_funcs_;
  std::unique_ptr<MediaInstanceBase> back_end_;
  std::unique_ptr<StreamBridge> bridge_;
  base::Thread media_thread_;
  bool media_thread_started_ = false;
  base::WaitableEvent shutdown_done_;
  base::WaitableEvent init_done_;
  const NPP instance_;
  // Comes after the network source's lock (range requests arrive with it
  // held), so nothing but the host-task lock is taken inside it.
  base::Lock instance_lock_;
  bool destroying_ GUARDED_BY(instance_lock_) = false;
  // Set by Init before anything else reads them.
  base::scoped_refptr<base::TaskRunner> first_task_runner_;
  base::scoped_refptr<base::TaskRunner> second_task_runner_;
  std::unique_ptr<MfLibrary> mf_library_;
  // Media thread only: what ShutdownTask must undo.
  bool com_initialized_ = false;
  bool mf_started_ = false;
  // Shutdown progress, between the deleting thread and the media thread.
  base::Lock shutdown_lock_;
  bool shutdown_posted_ GUARDED_BY(shutdown_lock_) = false;
  bool shutdown_finished_ GUARDED_BY(shutdown_lock_) = false;
  bool delete_when_shut_down_ GUARDED_BY(shutdown_lock_) = false;
  // Host calls scheduled and not yet run. Taken inside the instance lock,
  // and alone by the host-thread trampoline.
  base::Lock host_tasks_lock_ ACQUIRED_AFTER(instance_lock_);
  std::set<HostTask*> host_tasks_ GUARDED_BY(host_tasks_lock_);
  // The browser's plug-in thread (the wrapper is built there, in NPP_New)
  // and "Media plugin thread". The destructor, on the second task runner's
  // thread, checks neither.
  SEQUENCE_CHECKER(host_sequence_);
  SEQUENCE_CHECKER(media_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_INSTANCE_WRAPPER_H_
