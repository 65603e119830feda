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
#include "platform/base/waitable_event.h"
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
  void ApplyVolume() override;
  bool IsSeekPending() override;
  float GetBackEndTime() override;
  bool BuildPipeline(const std::string& stream_mime_type,
                     bool start_paused) override;
  float GetBackEndDuration() override;
  void CueFirstFrame() override;
  void DoPlay() override;
  void DoPause() override;
  void DoSeek(float seconds) override;
  void DoSetRate(float rate) override;
  bool PauseForData() override;
  void TimeTick() override;

  // The session's event loop, from SessionEventCallback::Invoke (Media
  // Foundation threads, callback lock held). Always S_OK.
  HRESULT OnSessionEvent(IMFAsyncResult* result);

  // The network source's data callback (media thread): notices a decoder
  // that ran dry, and resumes playback that waits for data once enough is
  // buffered.
  void OnDataArrived();

 private:
  HRESULT AddBranch(IMFPresentationDescriptor* presentation,
                    IMFStreamDescriptor* stream,
                    IMFMediaSource* source,
                    IMFMediaSink* sink,
                    bool start_paused);
  // Playback that waits for data goes on once enough is buffered (media
  // thread).
  void ResumeIfBuffered();
  // Drops a session, source and event loop left by a failed build.
  void DiscardFailedPipeline();

  // Everything below runs with instance_lock_ held.
  void HandleSessionEvent(MediaEventType type, IMFMediaEvent* event);
  HRESULT ClearStopPoints();
  int64_t CurrentPosition();
  bool StartInternal();
  void PauseInternal();
  bool StopInternal();
  void SetPositionInternal(int64_t position);
  void CommitRateChange(float rate);
  void OnCommandCompleted(SessionState state);
  // A Started, Paused or Stopped event with a failure status.
  void OnCommandFailed(MediaEventType type, HRESULT status);
  void ApplyPendingRequests();
  void OnPlaybackEnded();

  VideoMediaSink* video_sink_ = nullptr;
  IMFMediaSession* session_ = nullptr;
  IMFMediaSource* source_ = nullptr;
  IMFRateSupport* rate_support_ = nullptr;
  IMFRateControl* rate_control_ = nullptr;
  base::WaitableEvent session_closed_;
  float duration_ = 0.0f;
  IMFPresentationClock* clock_ = nullptr;
  IMFAudioStreamVolume* audio_volume_ = nullptr;
  SessionState state_ = kStopped;
  float rate_ = 1.0f;
  int64_t position_ = 0;  // 100-ns units
  PendingRequest request_ = kRequestNone;
  float requested_rate_ = 1.0f;
  int64_t seek_position_ = 0;  // 100-ns units
  bool pending_ = false;
  bool seek_requested_ = false;
  bool seeking_ = false;
  IMFTopology* topology_ = nullptr;
  base::Lock instance_lock_;
  int64_t time_offset_ = 0;  // 100-ns units
  MfLibrary* const library_;
  NetworkByteStream* byte_stream_ = nullptr;
  SessionEventCallback* event_callback_ = nullptr;
  bool ended_ = false;
  bool start_after_seek_ = false;
  bool end_handled_ = false;
  bool prerolling_ = false;
  bool pause_after_start_ = false;
  bool resume_when_buffered_ = false;
  // The user's last play or pause as this back end saw it, for the session
  // threads, which must not read the base's own copy.
  bool play_wanted_ = false;
  // A volume waits for the renderers' format (MESessionTopologyStatus).
  bool volume_pending_ = false;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_WMF_MEDIA_INSTANCE_H_
