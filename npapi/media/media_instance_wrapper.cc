#include "npapi/media/media_instance_wrapper.h"

#include <string.h>

#include <vector>

#include "npapi/media/dshow/dshow_media_instance.h"
#include "npapi/media/media_instance_base.h"
#include "npapi/media/playback_state.h"
#include "npapi/media/stream_bridge.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/wmf_media_instance.h"
#include "platform/base/logging.h"
#include "platform/com/com.h"

namespace media_plugin {

namespace {

// Media Foundation 1.0 (SDK version 1, API 0x70), without sockets.
constexpr ULONG kMfVersion = 0x00010070;
constexpr DWORD kMfStartupLite = 1;

// How long the deletion waits for the media thread's shutdown. Teardown wakes
// every reader of the network source first, so the shutdown normally runs at
// once; this only keeps the browser's second thread, which deletes every
// instance, from being held by one whose media thread is stuck.
constexpr base::TimeDelta kShutdownWait = base::TimeDelta::FromSeconds(30);

}  // namespace

// A host call waiting for the host's plug-in thread. Holds copies of all it
// needs, since it may run after the caller's values are gone. The host drops
// the calls of a destroyed instance, so the wrapper keeps every task that has
// not run and frees the rest when it goes.
struct MediaInstanceWrapper::HostTask {
  MediaInstanceWrapper* owner;
  std::function<void()> run;

  static void Trampoline(void* data) {
    HostTask* task = static_cast<HostTask*>(data);
    {
      base::AutoLock held(task->owner->host_tasks_lock_);
      task->owner->host_tasks_.erase(task);
    }
    task->run();
    delete task;
  }
};

MediaInstanceWrapper::MediaInstanceWrapper(
    NPNetscapeFuncs* browser_funcs,
    NPMediaBrowserFuncs* media_browser_funcs,
    NPP instance)
    : browser_funcs_(browser_funcs),
      media_browser_funcs_(media_browser_funcs),
      media_thread_("Media plugin thread"),
      instance_(instance) {
  media_thread_started_ = media_thread_.Start();
}

MediaInstanceWrapper::~MediaInstanceWrapper() {
  bool finished;
  {
    base::AutoLock held(shutdown_lock_);
    finished = shutdown_finished_;
  }
  // A media thread that never started has nothing to shut down. Otherwise
  // this runs after a failed Init (the thread is idle) or from a deletion
  // that already waited.
  if (!finished && media_thread_started_) {
    PostShutdownTask();
    shutdown_done_.Wait();
  }
  media_thread_.Stop();
  // The back end stops "NetworkSource thread" before the bridge, its
  // controller, goes.
  back_end_.reset();
  mf_library_.reset();
  first_task_runner_.reset();
  second_task_runner_.reset();
  bridge_.reset();
  // Runs after NPP_Destroy: the host runs none of these any more.
  base::AutoLock held(host_tasks_lock_);
  for (HostTask* task : host_tasks_)
    delete task;
  host_tasks_.clear();
}

NPError MediaInstanceWrapper::Init(const std::string& source_url,
                                   const std::string& mime_type,
                                   base::TaskRunner* first_task_runner,
                                   base::TaskRunner* second_task_runner) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  // Held across the wait: nothing the initialisation runs may schedule a
  // host call synchronously.
  base::AutoLock held(instance_lock_);
  first_task_runner_ = first_task_runner;
  second_task_runner_ = second_task_runner;
  if (browser_funcs_->setvalue) {
    browser_funcs_->setvalue(instance_, NPPVpluginWindowBool, nullptr);
    browser_funcs_->setvalue(instance_, NPPVpluginTransparentBool, nullptr);
  }
  NPError result = NPERR_GENERIC_ERROR;
  // Without a media thread nothing would ever answer.
  if (!media_thread_started_)
    return result;
  // The task may use the caller's strings and result: Init waits for it.
  media_thread_.task_runner()->PostTask(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::Init"),
      [this, &source_url, &mime_type, &result] {
        InitTask(source_url, mime_type, &result);
      });
  init_done_.Wait();
  return result;
}

void MediaInstanceWrapper::InitTask(const std::string& source_url,
                                    const std::string& mime_type,
                                    NPError* result) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  com_initialized_ = SUCCEEDED(com);
  if (!com_initialized_)
    NPM_LOG_ERROR("NPP_New: CoInitializeEx failed (hr=0x%08x)",
                  static_cast<unsigned>(com));
  mf_library_ = std::make_unique<MfLibrary>();
  NPError status = NPERR_GENERIC_ERROR;
  if (com_initialized_) {
    if (mf_library_->IsAvailable()) {
      const HRESULT started =
          mf_library_->MFStartup(kMfVersion, kMfStartupLite);
      if (SUCCEEDED(started)) {
        mf_started_ = true;
        back_end_ = std::make_unique<WmfMediaInstance>(
            this, media_thread_.task_runner(), mf_library_.get());
      } else {
        NPM_LOG_ERROR("NPP_New: MFStartup failed (hr=0x%08x)",
                      static_cast<unsigned>(started));
      }
    } else {
      // Without Media Foundation the instance plays through DirectShow.
      mf_library_.reset();
      back_end_ = std::make_unique<DShowMediaInstance>(
          this, media_thread_.task_runner());
    }
    if (back_end_) {
      status = back_end_->Initialize(source_url, mime_type);
      if (status != NPERR_NO_ERROR) {
        NPM_LOG_ERROR("NPP_New: the media back end did not initialise (%d)",
                      static_cast<int>(status));
        back_end_.reset();
      } else
        bridge_ =
            std::make_unique<StreamBridge>(this, back_end_->GetNetworkSource());
    }
  }
  *result = status;
  init_done_.Signal();
}

void MediaInstanceWrapper::ShutdownTask() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (back_end_)
    back_end_->Shutdown();
  if (mf_started_)
    mf_library_->MFShutdown();
  if (com_initialized_)
    CoUninitialize();
  bool delete_now;
  {
    base::AutoLock held(shutdown_lock_);
    shutdown_finished_ = true;
    delete_now = delete_when_shut_down_;
  }
  shutdown_done_.Signal();
  // The deletion gave up waiting: finish it now, on the thread it ran on.
  if (delete_now) {
    second_task_runner_->PostTask(
        FROM_HERE_WITH_LABEL(
            "media_plugin::MediaInstanceWrapper::StartDestruction"),
        [this] { delete this; });
  }
}

void MediaInstanceWrapper::PostShutdownTask() {
  {
    base::AutoLock held(shutdown_lock_);
    if (shutdown_posted_)
      return;
    shutdown_posted_ = true;
  }
  media_thread_.task_runner()->PostTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::MediaInstanceWrapper::~MediaInstanceWrapper"),
      [this] { ShutdownTask(); });
}

void MediaInstanceWrapper::DeleteAfterShutdown() {
  if (media_thread_started_) {
    PostShutdownTask();
    if (!shutdown_done_.TimedWait(kShutdownWait)) {
      base::AutoLock held(shutdown_lock_);
      if (!shutdown_finished_) {
        // Nothing may be freed while the media thread can still run in it.
        delete_when_shut_down_ = true;
        return;
      }
    }
  }
  delete this;
}

void MediaInstanceWrapper::PostToBackEnd(
    const base::Location& from_here,
    std::function<void(MediaInstanceBase*)> task) {
  // The media thread stops before this object goes, so the task may name it.
  media_thread_.task_runner()->PostTask(
      from_here, [this, task = std::move(task)] {
        DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
        if (back_end_)
          task(back_end_.get());
      });
}

void MediaInstanceWrapper::ScheduleHostCallLocked(std::function<void()> run) {
  if (!browser_funcs_->pluginthreadasynccall)
    return;
  HostTask* task = new HostTask{this, std::move(run)};
  {
    base::AutoLock held(host_tasks_lock_);
    host_tasks_.insert(task);
  }
  browser_funcs_->pluginthreadasynccall(instance_, &HostTask::Trampoline, task);
}

void MediaInstanceWrapper::RequestBrowserRepaint(const NPRect& rect,
                                                 int32_t buffer_index,
                                                 bool in_shared_buffer) {
  media_thread_.task_runner()->PostTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::MediaInstanceWrapper::RequestBrowserRepaint"),
      [this, rect, buffer_index, in_shared_buffer] {
        DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
        // A painted frame stays a paint even if buffers were attached since:
        // the buffer named holds nothing of it. Whether they are still
        // attached is asked before the instance lock is taken: the state's
        // surface lock and the surface's own locks come before the state
        // lock, which comes before the network source's lock and so before
        // this one.
        const bool shared =
            in_shared_buffer && back_end_ && back_end_->GetPlaybackState() &&
            back_end_->GetPlaybackState()->SharedSurfacesAttached();
        base::AutoLock held(instance_lock_);
        if (destroying_)
          return;
        NPNetscapeFuncs* funcs = browser_funcs_;
        NPMediaBrowserFuncs* media_funcs = media_browser_funcs_;
        NPP instance = instance_;
        if (shared) {
          ScheduleHostCallLocked([media_funcs, instance, buffer_index] {
            if (media_funcs->framepresented)
              media_funcs->framepresented(instance, buffer_index);
          });
        } else {
          ScheduleHostCallLocked([funcs, instance, rect] {
            NPRect copy = rect;
            if (funcs->invalidaterect)
              funcs->invalidaterect(instance, &copy);
          });
        }
      });
}

void MediaInstanceWrapper::NotifyInitialized(bool success) {
  base::AutoLock held(instance_lock_);
  if (destroying_)
    return;
  NPMediaBrowserFuncs* media_funcs = media_browser_funcs_;
  NPP instance = instance_;
  ScheduleHostCallLocked([media_funcs, instance, success] {
    if (media_funcs->initialized)
      media_funcs->initialized(instance, success);
  });
}

void MediaInstanceWrapper::NotifyTimeUpdate() {
  base::AutoLock held(instance_lock_);
  if (destroying_)
    return;
  NPMediaBrowserFuncs* media_funcs = media_browser_funcs_;
  NPP instance = instance_;
  ScheduleHostCallLocked([media_funcs, instance] {
    if (media_funcs->timeupdate)
      media_funcs->timeupdate(instance);
  });
}

void MediaInstanceWrapper::RequestLoad(const std::string& url,
                                       int32_t request_mode) {
  base::AutoLock held(instance_lock_);
  if (destroying_)
    return;
  NPMediaBrowserFuncs* media_funcs = media_browser_funcs_;
  NPP instance = instance_;
  ScheduleHostCallLocked([media_funcs, instance, url, request_mode] {
    if (media_funcs->requestload)
      media_funcs->requestload(instance, url.c_str(), 0, 0, request_mode);
  });
}

bool MediaInstanceWrapper::RequestRange(int64_t offset, int32_t length) {
  base::AutoLock held(instance_lock_);
  if (destroying_)
    return false;
  ScheduleHostCallLocked([this, offset, length] {
    DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
    // The stream may have ended since the request was made.
    NPStream* stream = bridge_ ? bridge_->GetStream() : nullptr;
    if (!stream || !browser_funcs_->requestread)
      return;
    NPByteRange range = {};
    range.offset = static_cast<int32_t>(offset & 0xFFFFFFFF);
    range.length = static_cast<uint32_t>(length);
    range.next = nullptr;
    browser_funcs_->requestread(stream, &range);
  });
  return true;
}

void MediaInstanceWrapper::OnStreamSet(const std::string& mime_type) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::OnStreamSet"),
      [mime_type](MediaInstanceBase* b) { b->OnStreamSet(mime_type); });
}

void MediaInstanceWrapper::OnLoadComplete() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  bool destroying;
  {
    base::AutoLock held(instance_lock_);
    destroying = destroying_;
  }
  // Called directly, not scheduled: the host may re-enter the instance.
  if (!destroying && media_browser_funcs_->loadcomplete)
    media_browser_funcs_->loadcomplete(instance_);
}

void MediaInstanceWrapper::StartDestruction() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  {
    base::AutoLock held(instance_lock_);
    destroying_ = true;
  }
  // Outside the instance lock: the source takes its own lock and may call
  // RequestRange, which takes the instance lock. Closing ends the source's
  // stream even when no host stream is current, which wakes a media thread
  // blocked on missing bytes, so the shutdown task can run.
  if (bridge_)
    bridge_->Close();
  second_task_runner_->PostTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::MediaInstanceWrapper::StartDestruction"),
      [this] { DeleteAfterShutdown(); });
}

void MediaInstanceWrapper::SetWindow(NPWindow* window) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (back_end_ && back_end_->GetPlaybackState())
    back_end_->GetPlaybackState()->SetWindow(window);
}

StreamBridge* MediaInstanceWrapper::GetStreamBridge() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return bridge_.get();
}

void MediaInstanceWrapper::Paint() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (back_end_ && back_end_->GetPlaybackState())
    back_end_->GetPlaybackState()->Paint();
}

void MediaInstanceWrapper::RedirectNotify(const std::string& url) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(FROM_HERE_WITH_LABEL(
                    "media_plugin::MediaInstanceWrapper::RedirectNotify"),
                [url](MediaInstanceBase* b) { b->RedirectNotify(url); });
}

void MediaInstanceWrapper::GetVideoSize(int32_t* width, int32_t* height) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  *width = 0;
  *height = 0;
  if (back_end_ && back_end_->GetPlaybackState())
    back_end_->GetPlaybackState()->GetVideoSize(width, height);
}

bool MediaInstanceWrapper::HasVideo() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ && back_end_->GetPlaybackState()->HasVideo();
}

bool MediaInstanceWrapper::HasAudio() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ && back_end_->GetPlaybackState()->HasAudio();
}

float MediaInstanceWrapper::GetDuration() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ ? back_end_->GetPlaybackState()->GetDuration() : 0.0f;
}

float MediaInstanceWrapper::GetCurrentTime() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ ? back_end_->GetPlaybackState()->GetCurrentTime() : 0.0f;
}

void MediaInstanceWrapper::GetBufferedTimeRanges(NPMediaTimeRange** ranges,
                                                 int32_t* count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  std::vector<NPMediaTimeRange> list;
  if (back_end_)
    back_end_->GetPlaybackState()->GetBufferedTimeRanges(&list);
  *ranges = nullptr;
  *count = 0;
  if (list.empty() || !browser_funcs_->memalloc)
    return;
  const size_t bytes = list.size() * sizeof(NPMediaTimeRange);
  void* memory = browser_funcs_->memalloc(static_cast<uint32_t>(bytes));
  if (!memory)
    return;
  memcpy(memory, list.data(), bytes);
  *ranges = static_cast<NPMediaTimeRange*>(memory);
  *count = static_cast<int32_t>(list.size());
}

void MediaInstanceWrapper::Play() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::Play"),
      [](MediaInstanceBase* b) { b->Play(); });
}

void MediaInstanceWrapper::Pause() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::Pause"),
      [](MediaInstanceBase* b) { b->Pause(); });
}

void MediaInstanceWrapper::SeekToSecond(float seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (back_end_)
    back_end_->GetPlaybackState()->StartSeek(seconds);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SeekToSecond"),
      [seconds](MediaInstanceBase* b) { b->Seek(seconds); });
}

bool MediaInstanceWrapper::IsSeeking() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ && back_end_->GetPlaybackState()->IsSeeking();
}

void MediaInstanceWrapper::SetAutoStart(bool autostart) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SetAutoStart"),
      [autostart](MediaInstanceBase* b) { b->SetAutoStart(autostart); });
}

void MediaInstanceWrapper::SetRate(float rate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SetRate"),
      [rate](MediaInstanceBase* b) { b->SetRate(rate); });
}

void MediaInstanceWrapper::SetVolume(float volume) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SetVolume"),
      [volume](MediaInstanceBase* b) { b->SetVolume(volume); });
}

void MediaInstanceWrapper::SetMuted(bool muted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SetMuted"),
      [muted](MediaInstanceBase* b) { b->SetMuted(muted); });
}

void MediaInstanceWrapper::CancelLoad() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::CancelLoad"),
      [](MediaInstanceBase*) {});
}

void MediaInstanceWrapper::SetPreload(int32_t mode) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  PostToBackEnd(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceWrapper::SetPreload"),
      [mode](MediaInstanceBase* b) { b->SetPreload(mode); });
}

bool MediaInstanceWrapper::HasSingleOrigin() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ && back_end_->GetPlaybackState()->HasSingleOrigin();
}

bool MediaInstanceWrapper::HasRequestMode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return back_end_ && back_end_->GetPlaybackState()->HasRequestMode();
}

void MediaInstanceWrapper::SetRequestMode(int32_t mode) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (back_end_)
    back_end_->GetPlaybackState()->SetRequestMode(mode);
}

void MediaInstanceWrapper::SetSharedSurfaces(HANDLE first, HANDLE second) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (back_end_)
    back_end_->GetPlaybackState()->SetSharedSurfaces(first, second);
}

}  // namespace media_plugin
