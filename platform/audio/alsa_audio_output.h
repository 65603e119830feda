#ifndef PLATFORM_AUDIO_ALSA_AUDIO_OUTPUT_H_
#define PLATFORM_AUDIO_ALSA_AUDIO_OUTPUT_H_

#include <atomic>
#include <string>

#include "platform/audio/audio_output.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"

typedef struct _snd_pcm snd_pcm_t;

namespace audio {

// Plays through an ALSA PCM device. Open fails cleanly when there is no
// such device. Writes wait for room in the device buffer in short steps so
// Close is noticed; a paused output's Write sleeps until it is woken.
class AlsaAudioOutput : public AudioOutput {
 public:
  explicit AlsaAudioOutput(std::string device);
  ~AlsaAudioOutput() override;

  bool Open(int sample_rate, int channels, std::string* error) override;
  int Write(const float* samples, int frames) override;
  int64_t FramesWritten() override;
  int64_t FramesPlayed() override;
  void SetPaused(bool paused) override;
  void Flush() override;
  void Close() override;
  // How often a Write waiting on a pause woke up; tests bound it.
  int64_t PausedWakeups();
  int sample_rate() const override { return sample_rate_; }
  int channels() const override { return channels_; }
  std::string Describe() const override { return "alsa:" + device_; }

 private:
  const std::string device_;
  int sample_rate_ = 0;
  int channels_ = 0;

  // Guards the PCM handle and the counters. Close waits on
  // writer_finished_ until no Write is inside the device.
  base::Lock pcm_lock_;
  base::ConditionVariable writer_finished_{&pcm_lock_};
  // Signalled by SetPaused, Flush and Close for a Write waiting on a pause.
  base::ConditionVariable state_changed_{&pcm_lock_};
  snd_pcm_t* pcm_ = nullptr;
  bool writing_ = false;
  bool paused_ = false;
  std::atomic<bool> closing_{false};
  int64_t written_frames_ = 0;
  int64_t paused_wakeups_ = 0;
};

}  // namespace audio

#endif  // PLATFORM_AUDIO_ALSA_AUDIO_OUTPUT_H_
