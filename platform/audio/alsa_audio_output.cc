/*
 * Feeds interleaved float frames to an ALSA playback device and derives the playing position from
 * what the device still holds. Open configures the handle, Write pushes frames in a loop, and the
 * other calls share its state under pcm_lock_. Write gives that lock up only while it sleeps, so
 * pausing, flushing and clock reads can slip in between its steps. An object serves one Open and
 * Close cycle, because closing_ is never reset.
 */
#include "platform/audio/alsa_audio_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <mutex>

namespace audio {

namespace {

// Total buffering asked of ALSA, in microseconds: at 48000 Hz, 100000 gives about 4800 frames.
constexpr unsigned kLatencyUs = 100000;
constexpr int kWaitStepMs = 20;

void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own diagnostics to stderr (a missing card is an ordinary
// case here); errors are reported through our results instead.
void SilenceAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&SilentErrorHandler); });
}

}  // namespace

AlsaAudioOutput::AlsaAudioOutput(std::string device)
    : device_(device.empty() ? "default" : std::move(device)) {}

AlsaAudioOutput::~AlsaAudioOutput() {
  Close();
}

bool AlsaAudioOutput::Open(int sample_rate, int channels, std::string* error) {
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate ||
      channels < 1 || channels > kMaxChannels) {
    if (error)
      *error = "unsupported audio format";
    return false;
  }
  SilenceAlsaOnce();
  base::AutoLock lock(pcm_lock_);
  if (pcm_ || closing_.load()) {
    if (error)
      *error = "output already used";
    return false;
  }
  // The handle stays in a local until the format is accepted, so pcm_ is never set to a
  // half-configured device and a failed Open can be tried again.
  snd_pcm_t* pcm = nullptr;
  // Non-blocking so a busy device fails at once instead of hanging here.
  int err = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
  if (err < 0) {
    if (error)
      *error = "cannot open ALSA device " + device_ + ": " + snd_strerror(err);
    return false;
  }
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE,
                           SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels),
                           static_cast<unsigned>(sample_rate), 1, kLatencyUs);
  if (err < 0) {
    snd_pcm_close(pcm);
    if (error)
      *error = "ALSA device " + device_ +
               " refuses the format: " + snd_strerror(err);
    return false;
  }
  pcm_ = pcm;
  sample_rate_ = sample_rate;
  channels_ = channels;
  return true;
}

int AlsaAudioOutput::Write(const float* samples, int frames) {
  if (frames < 0 || (frames > 0 && !samples))
    return -1;
  base::AutoLock lock(pcm_lock_);
  // The lock is released during waits, so writing_ is what turns away a second Write that arrives
  // meanwhile.
  if (!pcm_ || closing_.load() || writing_)
    return -1;
  writing_ = true;
  int accepted = 0;
  int result = 0;
  while (accepted < frames && !closing_.load()) {
    if (paused_) {
      // Nothing drains while paused: sleep until SetPaused, Flush or Close.
      state_changed_.Wait();
      ++paused_wakeups_;
      continue;
    }
    snd_pcm_sframes_t n = snd_pcm_writei(
        pcm_, samples + static_cast<size_t>(accepted) * channels_,
        static_cast<snd_pcm_uframes_t>(frames - accepted));
    if (n == -EAGAIN) {
      // The device is full. Waiting without the lock lets other calls in, and pcm_ stays valid
      // because Close does not free it while writing_ is set. The step bounds how long a change of
      // closing_ goes unnoticed.
      base::AutoUnlock unlock(pcm_lock_);
      snd_pcm_wait(pcm_, kWaitStepMs);
      continue;
    }
    if (n < 0) {
      // Underrun or suspend: recover and go on; anything else is fatal.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
        result = -1;
        break;
      }
      continue;
    }
    accepted += static_cast<int>(n);
    written_frames_ += n;
  }
  writing_ = false;
  writer_finished_.Broadcast();
  return result < 0 ? -1 : accepted;
}

int64_t AlsaAudioOutput::FramesWritten() {
  base::AutoLock lock(pcm_lock_);
  return written_frames_;
}

int64_t AlsaAudioOutput::FramesPlayed() {
  base::AutoLock lock(pcm_lock_);
  if (!pcm_)
    return written_frames_;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0)
    delay = 0;
  // With 48000 frames written and a delay of 4800, 43200 have played. The clamp keeps an odd delay
  // from giving a negative position or one beyond what was written.
  return std::clamp<int64_t>(written_frames_ - delay, 0, written_frames_);
}

void AlsaAudioOutput::SetPaused(bool paused) {
  base::AutoLock lock(pcm_lock_);
  if (!pcm_ || paused == paused_)
    return;
  paused_ = paused;
  // Devices without pause support simply run dry and recover on the next
  // write.
  snd_pcm_pause(pcm_, paused ? 1 : 0);
  state_changed_.Broadcast();
}

int64_t AlsaAudioOutput::PausedWakeups() {
  base::AutoLock lock(pcm_lock_);
  return paused_wakeups_;
}

void AlsaAudioOutput::Flush() {
  base::AutoLock lock(pcm_lock_);
  if (!pcm_)
    return;
  // The delay has to be read before the drop, which empties the buffer: 10000 written with 4000
  // pending becomes 6000.
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0)
    delay = 0;
  snd_pcm_drop(pcm_);
  snd_pcm_prepare(pcm_);
  written_frames_ = std::max<int64_t>(0, written_frames_ - delay);
  // Preparing the device again ends its pause, so the flag follows and a sleeping Write resumes.
  paused_ = false;
  state_changed_.Broadcast();
}

void AlsaAudioOutput::Close() {
  // Set before taking the lock, so a Write that is looping sees it at its next check.
  closing_.store(true);
  base::AutoLock lock(pcm_lock_);
  state_changed_.Broadcast();
  while (writing_)
    writer_finished_.Wait();
  if (pcm_) {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
}

}  // namespace audio
