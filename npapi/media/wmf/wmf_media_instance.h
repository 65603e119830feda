// The Media Foundation back end: the instance's NetworkSource becomes a
// media source through a NetworkByteStream, each selected audio stream is
// connected to an audio renderer of its own and the video stream to the
// instance's VideoMediaSink, and a media session plays the topology.
//
// The session runs one command at a time and refuses overlapping ones, so
// the instance keeps at most one command outstanding; control calls that
// arrive meanwhile are recorded and replayed, rate first, then a seek, then
// the play state, when the session reports the command done.
//
// Control operations run on the media thread, session events on Media
// Foundation's work-queue threads; the instance lock orders them.
#ifndef NPAPI_MEDIA_WMF_WMF_MEDIA_INSTANCE_H_
#define NPAPI_MEDIA_WMF_WMF_MEDIA_INSTANCE_H_

#include <stdint.h>

#include <string>

#include "npapi/media/media_instance_base.h"
#include "platform/base/lock.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class MfLibrary;
class NetworkByteStream;
class SessionEventCallback;
class VideoMediaSink;

class WmfMediaInstance : public MediaInstanceBase {
 public:
  // The state the last issued session command leads to.
  enum SessionState : int32_t { kStopped = 1, kStarted = 2, kPaused = 3 };
  // A command recorded while another one is outstanding.
  enum PendingRequest : int32_t {
    kRequestNone = 0,
    kRequestStop = 1,
    kRequestStart = 2,
    kRequestPause = 3,
  };

  static constexpr base::TimeDelta kCloseTimeout =
      base::TimeDelta::FromMicroseconds(2500000);

  // On the media thread. `library` is not owned and outlives the instance.
  WmfMediaInstance(MediaInstanceClient* client,
                   base::scoped_refptr<base::TaskRunner> media_task_runner,
                   MfLibrary* library);
  // After the media thread stopped.
  ~WmfMediaInstance() override;

  // MediaInstanceBase.
  bool DoInitialize() override;
  void DoShutdown() override;
  FrameSurface* GetFrameSurface() override;
  void ApplyVolume() override LOCKS_EXCLUDED(instance_lock_);
  bool IsSeekPending() override LOCKS_EXCLUDED(instance_lock_);
  float GetBackEndTime() override LOCKS_EXCLUDED(instance_lock_);
  bool BuildPipeline(const std::string& stream_mime_type,
                     bool start_paused) override;
  float GetBackEndDuration() override LOCKS_EXCLUDED(instance_lock_);
  void CueFirstFrame() override LOCKS_EXCLUDED(instance_lock_);
  void DoPlay() override LOCKS_EXCLUDED(instance_lock_);
  void DoPause() override LOCKS_EXCLUDED(instance_lock_);
  void DoSeek(float seconds) override LOCKS_EXCLUDED(instance_lock_);
  void DoSetRate(float rate) override LOCKS_EXCLUDED(instance_lock_);
  bool PauseForData() override LOCKS_EXCLUDED(instance_lock_);
  void TimeTick() override LOCKS_EXCLUDED(instance_lock_);

  // The session's event loop, from SessionEventCallback::Invoke (Media
  // Foundation threads, callback lock held). Always S_OK.
  HRESULT OnSessionEvent(IMFAsyncResult* result) LOCKS_EXCLUDED(instance_lock_);

  // The network source's data callback (media thread): notices a decoder
  // that ran dry, and resumes playback that waits for data once enough is
  // buffered.
  void OnDataArrived() LOCKS_EXCLUDED(instance_lock_);

 private:
  template <typename T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  // What the topology's branches connect.
  struct Branches {
    bool audio = false;
    bool video = false;
  };

  // The steps of BuildPipeline, in order (media thread). Each logs what
  // failed and returns its result.
  // A media session whose events reach this instance.
  HRESULT CreateSession();
  // A media source over a new byte stream of the network source.
  HRESULT CreateMediaSource(const std::string& stream_mime_type);
  // A topology with a branch for every selected audio and video stream.
  HRESULT CreateTopology(bool start_paused, Branches* branches);
  // Sets the topology and takes the session's clock and rate services.
  HRESULT StartSession();

  // One stream's branch, if it is a selected audio or video stream; a stream
  // that cannot be connected is left out.
  void ConnectStream(IMFTopology* topology,
                     IMFPresentationDescriptor* presentation,
                     DWORD index,
                     bool start_paused,
                     Branches* branches);
  HRESULT AddBranch(IMFTopology* topology,
                    IMFPresentationDescriptor* presentation,
                    IMFStreamDescriptor* stream,
                    IMFMediaSource* source,
                    IMFMediaSink* sink,
                    bool start_paused);
  // Playback that waits for data goes on once enough is buffered (media
  // thread).
  void ResumeIfBuffered() LOCKS_EXCLUDED(instance_lock_);
  // Drops a session, source and event loop left by a failed build.
  void DiscardFailedPipeline();

  void HandleSessionEventLocked(MediaEventType type, IMFMediaEvent* event)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  HRESULT ClearStopPointsLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  int64_t CurrentPositionLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  bool StartLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void PauseLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  bool StopLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void SetPositionLocked(int64_t position)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void CommitRateChangeLocked(float rate)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void OnCommandCompletedLocked(SessionState state)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  // A Started, Paused or Stopped event with a failure status.
  void OnCommandFailedLocked(MediaEventType type, HRESULT status)
      EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void ApplyPendingRequestsLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);
  void OnPlaybackEndedLocked() EXCLUSIVE_LOCKS_REQUIRED(instance_lock_);

  // Created in the constructor, kept until destruction.
  const ComPtr<VideoMediaSink> video_sink_;
  // The session and the source are set and dropped on the media thread; the
  // session's event loop reads session_ only between BeginGetEvent on a new
  // session and the Detach of its callback, while it does not change.
  ComPtr<IMFMediaSession> session_;
  ComPtr<IMFMediaSource> source_;
  // Made on the media thread, used by commands under the lock; published
  // under it as well, since the session's threads replay commands.
  ComPtr<IMFRateSupport> rate_support_ GUARDED_BY(instance_lock_);
  ComPtr<IMFRateControl> rate_control_ GUARDED_BY(instance_lock_);
  base::WaitableEvent session_closed_;
  float duration_ GUARDED_BY(instance_lock_) = 0.0f;
  ComPtr<IMFPresentationClock> clock_ GUARDED_BY(instance_lock_);
  // Media thread only.
  ComPtr<IMFAudioStreamVolume> audio_volume_;
  SessionState state_ GUARDED_BY(instance_lock_) = kStopped;
  float rate_ GUARDED_BY(instance_lock_) = 1.0f;
  int64_t position_ GUARDED_BY(instance_lock_) = 0;  // 100-ns units
  PendingRequest request_ GUARDED_BY(instance_lock_) = kRequestNone;
  float requested_rate_ GUARDED_BY(instance_lock_) = 1.0f;
  int64_t seek_position_ GUARDED_BY(instance_lock_) = 0;  // 100-ns units
  bool pending_ GUARDED_BY(instance_lock_) = false;
  bool seek_requested_ GUARDED_BY(instance_lock_) = false;
  bool seeking_ GUARDED_BY(instance_lock_) = false;
  ComPtr<IMFTopology> topology_ GUARDED_BY(instance_lock_);
  // Taken inside the session callback's lock (SessionEventCallback::Invoke)
  // and before the playback state's locks (ClearSeeking).
  base::Lock instance_lock_;
  int64_t time_offset_ GUARDED_BY(instance_lock_) = 0;  // 100-ns units
  MfLibrary* const library_;
  // Media thread only.
  ComPtr<NetworkByteStream> byte_stream_;
  // Replaced on the media thread when a failed build is discarded, after the
  // old one is detached; the event loop reads it only inside that one.
  ComPtr<SessionEventCallback> event_callback_;
  bool ended_ GUARDED_BY(instance_lock_) = false;
  // The session reported MEError: the end that follows is not the media's.
  bool aborted_ GUARDED_BY(instance_lock_) = false;
  bool start_after_seek_ GUARDED_BY(instance_lock_) = false;
  bool end_handled_ GUARDED_BY(instance_lock_) = false;
  bool prerolling_ GUARDED_BY(instance_lock_) = false;
  bool pause_after_start_ GUARDED_BY(instance_lock_) = false;
  bool resume_when_buffered_ GUARDED_BY(instance_lock_) = false;
  // The user's last play or pause as this back end saw it, for the session
  // threads, which must not read the base's own copy.
  bool play_wanted_ GUARDED_BY(instance_lock_) = false;
  // A volume waits for the renderers' format (MESessionTopologyStatus).
  bool volume_pending_ GUARDED_BY(instance_lock_) = false;
  // "Media plugin thread": construction, control, the tick, pipeline
  // building and shutdown. The destructor runs once it has stopped.
  SEQUENCE_CHECKER(media_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_WMF_MEDIA_INSTANCE_H_
