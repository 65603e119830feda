/*
 * Decides when a back end asks for its resource, builds its pipeline and reports to the client. A
 * play, preload or auto-start request makes the client load the URL; OnStreamSet then builds the
 * pipeline or leaves that to a later request, and the back end answers with OnPipelineStarted,
 * which applies the settings kept so far and starts the tick. Readiness events are posted to the
 * media thread and collected in state_bits_, from which UpdateState derives the report. The tick
 * feeds the playback state with pairs of byte position and time and watches for a reader left
 * without data.
 */
#include "npapi/media/media_instance_base.h"

#include "npapi/media/frame_surface.h"
#include "npapi/media/media_instance_client.h"
#include "npapi/media/network_source.h"
#include "npapi/media/playback_state.h"
#include "platform/url/origin.h"

namespace media_plugin {

// The network source is built from the member because the parameter has been moved from by then.
// This needs media_task_runner_ to stay declared before network_source_.
MediaInstanceBase::MediaInstanceBase(
    MediaInstanceClient* client,
    base::scoped_refptr<base::TaskRunner> media_task_runner)
    : client_(client),
      media_task_runner_(std::move(media_task_runner)),
      network_source_(std::make_unique<NetworkSource>(media_task_runner_)) {
  network_source_->SetFailureListener(this);
}

MediaInstanceBase::~MediaInstanceBase() {
  timer_.reset();
  // The source stops its thread before the state that reads it goes.
  network_source_.reset();
  playback_state_.reset();
}

void MediaInstanceBase::RequestBrowserRepaint(const NPRect& rect,
                                              int32_t buffer_index,
                                              bool in_shared_buffer) {
  client_->RequestBrowserRepaint(rect, buffer_index, in_shared_buffer);
}

void MediaInstanceBase::GotVideoSize() {
  PostUpdateState(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceBase::GotVideoSize"),
      kVideoSizeKnown);
}

// The playback state does not exist until DoInitialize has succeeded, hence the check.
void MediaInstanceBase::SeekDone() {
  if (playback_state_)
    playback_state_->ClearSeeking();
}

void MediaInstanceBase::InitializationFailed() {
  PostUpdateState(FROM_HERE_WITH_LABEL(
                      "media_plugin::MediaInstanceBase::InitializationFailed"),
                  kInitFailed);
}

void MediaInstanceBase::TopologyCreated() {
  PostUpdateState(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceBase::TopologyCreated"),
      kTopologyCreated);
}

// Posted because the caller holds the network source's lock and state_bits_ belongs to the media
// thread.
void MediaInstanceBase::NetworkSourceFailed() {
  // Every network failure is reported again, even after a successful report.
  media_task_runner_->PostTask(
      FROM_HERE_WITH_LABEL(
          "media_plugin::MediaInstanceBase::NetworkSourceFailed"),
      [this] {
        // UpdateState does nothing while kReported is set. After a reported audio-only start the
        // bits are 0x32; clearing gives 0x22, the failure makes it 0x62, and the new report leaves
        // 0x72.
        state_bits_ &= ~kReported;
        UpdateState(kNetworkFailed);
      });
}

void MediaInstanceBase::PlaybackFailed() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Only a failure already reported silences this one; a reported success does not.
  if ((state_bits_ & kReported) &&
      (state_bits_ & (kInitFailed | kNetworkFailed))) {
    return;
  }
  state_bits_ &= ~kReported;
  UpdateState(kInitFailed);
}

void MediaInstanceBase::PostPlaybackFailed() {
  media_task_runner_->PostTask(
      FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceBase::PlaybackFailed"),
      [this] { PlaybackFailed(); });
}

// The posted tasks name `this` without a reference: the back end outlives
// the media thread, whose queued tasks are discarded when it stops.
void MediaInstanceBase::PostUpdateState(const base::Location& from_here,
                                        int32_t bits) {
  media_task_runner_->PostTask(from_here, [this, bits] { UpdateState(bits); });
}

NPError MediaInstanceBase::Initialize(const std::string& url,
                                      const std::string& mime_type) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Stored before DoInitialize so that the back end can already read it there; the MIME type is
  // set only after success.
  url_ = url;
  if (!DoInitialize())
    return NPERR_GENERIC_ERROR;
  playback_state_ =
      std::make_unique<PlaybackState>(GetFrameSurface(), network_source_.get());
  mime_type_ = mime_type;
  return NPERR_NO_ERROR;
}

void MediaInstanceBase::Shutdown() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Without a playback state Initialize never succeeded, so there is nothing to stop.
  if (!playback_state_)
    return;
  shut_down_ = true;
  playback_state_->MarkShutdown();
  // The timer goes before DoShutdown, or a tick could ask a back end that is already torn down for
  // its time.
  StopTimeReporting();
  DoShutdown();
  network_source_->SetFailureListener(nullptr);
}

void MediaInstanceBase::UpdateState(int32_t bits) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (state_bits_ & kReported)
    return;
  // Bits accumulate, so the events may arrive in any order.
  state_bits_ |= bits;
  // A failure wins even if the readiness bits are complete.
  if (state_bits_ & (kInitFailed | kNetworkFailed)) {
    state_bits_ |= kReported;
    client_->NotifyInitialized(false);
    return;
  }
  bool ready = false;
  if (state_bits_ & kPipelineStarted) {
    // Video waits for its size, since the host will ask for it; audio alone waits for the
    // topology. With video, 0x06 is not ready, 0x26 is not either, and 0x0E is.
    ready = (state_bits_ & kHasVideo) ? (state_bits_ & kVideoSizeKnown) != 0
                                      : (state_bits_ & kTopologyCreated) != 0;
  }
  if (ready) {
    state_bits_ |= kReported;
    client_->NotifyInitialized(true);
  }
}

void MediaInstanceBase::OnStreamSet(const std::string& stream_mime_type) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (started_)
    return;
  stream_mime_type_ = stream_mime_type;
  stream_set_ = true;
  // With preload 0 and no auto-start the stream is only remembered, and a later Play or SetPreload
  // builds the pipeline.
  if (preload_ != 0 || autostart_)
    StartPipeline();
}

void MediaInstanceBase::StartPipeline() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // On success OnPipelineStarted has already run when this returns, so callers can test started_
  // right away. A failure is only posted and is reported later.
  if (!BuildPipeline(stream_mime_type_, !autostart_))
    InitializationFailed();
}

void MediaInstanceBase::OnPipelineStarted(bool has_video, bool has_audio) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  playback_state_->SetStreamKinds(has_video, has_audio);
  playback_state_->SetDuration(GetBackEndDuration());
  ApplyVolume();
  // Must precede Play, which would otherwise see no started pipeline and build another one from
  // inside this call.
  started_ = true;
  if (autostart_)
    Play();
  else if (has_video)
    CueFirstFrame();
  UpdateState(has_video ? (kPipelineStarted | kHasVideo) : kPipelineStarted);
  StartTimeReporting();
  // Settings the host made before the pipeline existed.
  if (rate_ != 1.0f)
    SetRate(rate_);
  if (pending_seek_ != 0.0f)
    Seek(pending_seek_);
}

void MediaInstanceBase::RequestLoad() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (load_requested_)
    return;
  // Asked once per URL: load_requested_ blocks repeats until a redirect clears it.
  client_->RequestLoad(url_,
                       playback_state_ ? playback_state_->GetRequestMode() : 0);
  load_requested_ = true;
}

void MediaInstanceBase::Play() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (!stream_set_) {
    // The wish to play is kept as auto-start: OnStreamSet then builds the pipeline and
    // OnPipelineStarted calls Play again.
    autostart_ = true;
    RequestLoad();
    return;
  }
  if (!started_) {
    StartPipeline();
    // Still false when the build failed.
    if (!started_)
      return;
  }
  DoPlay();
  playing_ = true;
  network_source_->SetPlaying(true);
}

void MediaInstanceBase::Pause() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Called even before a pipeline exists, unlike DoPlay, so a back end has to accept it early.
  DoPause();
  playing_ = false;
  network_source_->SetPlaying(false);
}

void MediaInstanceBase::Seek(float seconds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Kept in every case, because OnPipelineStarted repeats the seek for a pipeline that did not
  // exist yet.
  pending_seek_ = seconds;
  if (stream_set_)
    DoSeek(seconds);
}

void MediaInstanceBase::SetAutoStart(bool autostart) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  autostart_ = autostart;
  // Auto-start with preload 0 would fetch nothing by itself, so the mode is raised, which triggers
  // the load.
  if (autostart && preload_ == 0)
    SetPreload(2);
}

void MediaInstanceBase::SetRate(float rate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  rate_ = rate;
  if (stream_set_)
    DoSetRate(rate);
}

void MediaInstanceBase::SetVolume(float volume) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  volume_ = volume;
  ApplyVolume();
}

void MediaInstanceBase::SetMuted(bool muted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  muted_ = muted;
  ApplyVolume();
}

void MediaInstanceBase::SetPreload(int32_t mode) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  const int32_t old = preload_;
  preload_ = mode;
  // Going from 0 to 2 acts; going from 2 to 1, or back to 0, is only stored.
  if (mode == 0 || old != 0)
    return;
  if (stream_set_)
    StartPipeline();
  else
    RequestLoad();
}

void MediaInstanceBase::RedirectNotify(const std::string& new_url) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  // Compared before url_ is replaced, so in a chain of redirects each hop is checked against the
  // one before it.
  const bool same = url::IsSameOrigin(new_url, url_);
  if (playback_state_)
    playback_state_->NoteOrigin(same);
  url_ = new_url;
  if (load_requested_ && !started_) {
    // Ask again for the new URL once this task is done.
    const int32_t p = preload_;
    // Both values are reset so that the posted call has an effect: with p = 2, SetPreload sees a
    // change from 0 to 2, and RequestLoad is no longer blocked.
    preload_ = 0;
    load_requested_ = false;
    media_task_runner_->PostTask(
        FROM_HERE_WITH_LABEL("media_plugin::MediaInstanceBase::RedirectNotify"),
        [this, p] { SetPreload(p); });
  }
}

void MediaInstanceBase::TimeTick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  float t = GetBackEndTime();
  // Until the seek lands, the clock and the read position need not belong together, so the whole
  // tick is skipped.
  if (IsSeekPending())
    return;
  // A clock that ran on past the last sample (the session ends a little
  // later, or the data ran out) is not a time of the media.
  const float duration = GetBackEndDuration();
  // With a duration of 10.0, a clock at 10.3 is reported as 10.0. A duration of 0 sets no limit.
  if (duration > 0.0f && t > duration)
    t = duration;
  const int64_t loaded = network_source_->GetDownloadedBytes();
  const int64_t position = network_source_->GetReadPosition();
  // While a reader waits, the clock may run ahead of the bytes at the read
  // position: such a pair would claim buffered media that never arrived.
  const bool reader_waiting = network_source_->IsReaderWaiting();
  if (t != last_time_)
    playback_state_->SetCurrentTime(t);
  if ((position != last_position_ || t != last_time_) && !reader_waiting)
    playback_state_->AddTimePoint(position, t);
  // Download progress alone also notifies the host, even while the time stands still.
  if (loaded != last_loaded_ || t != last_time_)
    client_->NotifyTimeUpdate();
  // Updated last, since the comparisons above need the previous tick's values.
  last_loaded_ = loaded;
  last_position_ = position;
  last_time_ = t;
  CheckForStarvation();
}

// A back end that keeps this default is never paused for missing data.
bool MediaInstanceBase::PauseForData() {
  return false;
}

void MediaInstanceBase::CheckForStarvation() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  if (shut_down_ || !started_ || !playing_ || network_source_->IsEnded() ||
      IsSeekPending() || !network_source_->IsReaderWaiting()) {
    // Forgets the wait, so that the next one is timed from its own start.
    starved_position_ = -1;
    return;
  }
  const int64_t position = network_source_->GetReadPosition();
  const base::TimeTicks now = base::TimeTicks::Now();
  // A reader that moved on starts a new measurement. One stuck at byte 4096 is noted on the first
  // call, and a check at least 100 ms later finds the same position and asks for the pause.
  if (position != starved_position_) {
    starved_position_ = position;
    starved_since_ = now;
    // A stalled download brings no data callback: look again without
    // waiting for the next tick.
    media_task_runner_->PostDelayedTask(
        FROM_HERE_WITH_LABEL(
            "media_plugin::MediaInstanceBase::CheckForStarvation"),
        [this] { CheckForStarvation(); }, kStarvedAfter);
    return;
  }
  if (now - starved_since_ < kStarvedAfter)
    return;
  // On refusal the position stays noted, so the next check asks again without another 100 ms wait.
  if (PauseForData())
    starved_position_ = -1;
}

// 0x80000 is 512 KiB. The second test matters near the end of the data, where that much may never
// lie ahead of the reader.
bool MediaInstanceBase::BufferedEnoughToResume() {
  return network_source_->HasDataAhead(kResumeBytes) ||
         network_source_->IsEnded();
}

void MediaInstanceBase::StartTimeReporting() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  timer_ = std::make_unique<base::RepeatingTimer>();
  timer_->Start(FROM_HERE_WITH_LABEL(
                    "media_plugin::MediaInstanceBase::StartTimeReporting"),
                kTickPeriod, [this] { TimeTick(); });
}

// Harmless when the pipeline never started and no timer exists.
void MediaInstanceBase::StopTimeReporting() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(media_sequence_);
  timer_.reset();
}

}  // namespace media_plugin
