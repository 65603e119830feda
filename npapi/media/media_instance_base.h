// The framework-independent half of a media back end: the source URL and
// MIME types, the instance's NetworkSource and PlaybackState, the settings
// the host makes (auto-start, preload, rate, volume, mute, pending seek), the
// decisions of when to ask for the resource and when to build the pipeline,
// the readiness state that yields exactly one initialisation report, and the
// 500 ms time tick. Back ends implement the pure virtual operations.
//
// Everything runs on the media thread unless marked otherwise; cross-thread
// entry points post to it.
#ifndef NPAPI_MEDIA_MEDIA_INSTANCE_BASE_H_
#define NPAPI_MEDIA_MEDIA_INSTANCE_BASE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "npapi/media/failure_listener.h"
#include "npapi/media/frame_listener.h"
#include "platform/base/ref_counted.h"
#include "platform/base/repeating_timer.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"
#include "platform/npapi/npapi.h"

namespace media_plugin {

class FrameSurface;
class MediaInstanceClient;
class NetworkSource;
class PlaybackState;

class MediaInstanceBase : public FrameListener, public FailureListener {
 public:
  // Readiness bits.
  static constexpr int32_t kInitFailed = 0x01;
  static constexpr int32_t kPipelineStarted = 0x02;
  static constexpr int32_t kHasVideo = 0x04;
  static constexpr int32_t kVideoSizeKnown = 0x08;
  static constexpr int32_t kReported = 0x10;
  static constexpr int32_t kTopologyCreated = 0x20;
  static constexpr int32_t kNetworkFailed = 0x40;

  static constexpr base::TimeDelta kTickPeriod =
      base::TimeDelta::FromMicroseconds(500000);
  // Playback that waits for data (after a position change, or because the
  // decoder ran dry) resumes once this much is buffered past the reader.
  static constexpr int32_t kResumeBytes = 0x80000;
  // How long a reader must have waited at one position before playback
  // counts as starved: shorter waits at the edge of a download that keeps
  // ahead are not worth a pause, and the pipeline's few decoded samples
  // cover this much, so the clock stops about where the pictures do.
  static constexpr base::TimeDelta kStarvedAfter =
      base::TimeDelta::FromMicroseconds(100000);

  MediaInstanceBase(MediaInstanceClient* client,
                    base::scoped_refptr<base::TaskRunner> media_task_runner);
  // Runs after the media thread stopped.
  ~MediaInstanceBase() override;
  MediaInstanceBase(const MediaInstanceBase&) = delete;
  MediaInstanceBase& operator=(const MediaInstanceBase&) = delete;

  // FrameListener (any thread).
  void RequestBrowserRepaint(const NPRect& rect,
                             int32_t buffer_index,
                             bool in_shared_buffer) override;
  void GotVideoSize() override;
  void SeekDone() override;

  // Back-end operations.
  virtual bool DoInitialize() = 0;
  virtual void DoShutdown() = 0;
  // Borrowed: no reference is transferred.
  virtual FrameSurface* GetFrameSurface() = 0;
  virtual void ApplyVolume() = 0;
  virtual bool IsSeekPending() = 0;
  virtual float GetBackEndTime() = 0;
  // On success the back end calls OnPipelineStarted before returning true.
  virtual bool BuildPipeline(const std::string& stream_mime_type,
                             bool start_paused) = 0;
  virtual float GetBackEndDuration() = 0;
  virtual void CueFirstFrame() = 0;
  virtual void DoPlay() = 0;
  virtual void DoPause() = 0;
  virtual void DoSeek(float seconds) = 0;
  virtual void DoSetRate(float rate) = 0;
  // The time report, run every 500 ms once the pipeline started.
  virtual void TimeTick();
  // The decoder ran out of data while playing: pause the way a position
  // change lands, so that the clock stops, and resume by itself once
  // BufferedEnoughToResume holds (the user's play stays wanted). False when
  // the back end cannot wait now (a command or seek in flight lands by its
  // own rules); the base then asks again later.
  virtual bool PauseForData();

  // FailureListener (any thread, network source's lock held).
  void NetworkSourceFailed() override;

  // NPERR_NO_ERROR, or NPERR_GENERIC_ERROR when the back end cannot run.
  NPError Initialize(const std::string& url, const std::string& mime_type);
  void Shutdown();

  // Control operations, from the wrapper's posted tasks.
  void OnStreamSet(const std::string& stream_mime_type);
  void Play();
  void Pause();
  void Seek(float seconds);
  void SetAutoStart(bool autostart);
  void SetRate(float rate);
  void SetVolume(float volume);
  void SetMuted(bool muted);
  void SetPreload(int32_t mode);
  void RedirectNotify(const std::string& url);

  // For the back ends. OnPipelineStarted and PlaybackFailed on the media
  // thread; the others from any thread.
  void OnPipelineStarted(bool has_video, bool has_audio);
  void InitializationFailed();
  void TopologyCreated();
  // The pipeline gave up on the stream for good once it was running (a
  // decoder or the splitter stopped): reported as initialized (false) like a
  // network failure, also after an earlier true, unless the host was already
  // told of a failure.
  void PlaybackFailed();
  // PlaybackFailed from any thread (posted to the media thread).
  void PostPlaybackFailed();

  NetworkSource* GetNetworkSource() const { return network_source_.get(); }
  PlaybackState* GetPlaybackState() const { return playback_state_.get(); }
  float GetVolume() const { return volume_; }
  bool IsMuted() const { return muted_; }
  bool IsPlaying() const { return playing_; }
  const std::string& GetMimeType() const { return mime_type_; }
  const std::string& GetUrl() const { return url_; }

  // For tests.
  int32_t state_bits_for_testing() const { return state_bits_; }

 protected:
  const base::scoped_refptr<base::TaskRunner>& media_task_runner() const {
    return media_task_runner_;
  }
  // Media thread. Back ends call it from their data callback as well; the
  // tick calls it on its own. Pauses playback through PauseForData once a
  // reader has waited kStarvedAfter at one position while playing.
  void CheckForStarvation();
  // Enough is buffered past the reader for playback that waits to go on, or
  // no more data will come.
  bool BufferedEnoughToResume();

 private:
  void UpdateState(int32_t bits);
  void StartPipeline();
  void RequestLoad();
  void StartTimeReporting();
  void StopTimeReporting();
  // Posts `bits` to UpdateState on the media thread.
  void PostUpdateState(const base::Location& from_here, int32_t bits);

  MediaInstanceClient* const client_;
  base::scoped_refptr<base::TaskRunner> media_task_runner_;
  std::unique_ptr<PlaybackState> playback_state_;
  std::string mime_type_;
  std::string stream_mime_type_;
  bool stream_set_ = false;
  bool load_requested_ = false;
  std::string url_;
  std::unique_ptr<NetworkSource> network_source_;
  float volume_ = 1.0f;
  bool muted_ = false;
  float last_time_ = 0.0f;
  int64_t last_loaded_ = 0;
  int64_t last_position_ = 0;
  bool started_ = false;
  int32_t state_bits_ = 0;
  bool autostart_ = true;
  bool playing_ = false;
  float pending_seek_ = 0.0f;
  float rate_ = 1.0f;
  int32_t preload_ = 0;
  std::unique_ptr<base::RepeatingTimer> timer_;
  bool shut_down_ = false;
  // The read position at which a reader was first seen waiting while
  // playing, and when; -1 while no reader waits.
  int64_t starved_position_ = -1;
  base::TimeTicks starved_since_;
  // "Media plugin thread": initialisation, control, the tick and shutdown.
  // The destructor runs elsewhere, once that thread has stopped.
  SEQUENCE_CHECKER(media_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_INSTANCE_BASE_H_
