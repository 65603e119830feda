#ifndef PLATFORM_AUDIO_SDL_AUDIO_OUTPUT_H_
#define PLATFORM_AUDIO_SDL_AUDIO_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"

namespace audio {

// Plays through SDL's audio device, whatever sound system SDL finds
// (SDL_AUDIODRIVER chooses one; "disk" writes the samples to a file).
// Write fills a ring of bounded length that SDL's audio thread drains; a
// full ring makes Write wait for the device to take samples, so the device
// paces the writer. FramesPlayed counts the frames the device has taken.
class SdlAudioOutput : public AudioOutput {
 public:
  SdlAudioOutput();
  ~SdlAudioOutput() override;

  bool Open(int sample_rate, int channels, std::string* error) override;
  int Write(const float* samples, int frames) override;
  int64_t FramesWritten() override;
  int64_t FramesPlayed() override;
  void SetPaused(bool paused) override;
  void Flush() override;
  void Close() override;
  int sample_rate() const override { return sample_rate_; }
  int channels() const override { return channels_; }
  std::string Describe() const override { return "sdl"; }

 private:
  static void Callback(void* self, uint8_t* stream, int length);
  void Fill(float* out, int frames);

  int sample_rate_ = 0;
  int channels_ = 0;

  // Taken before SDL's own device lock (which SDL holds around Callback),
  // so the device is never paused or closed while another thread does.
  base::Lock device_lock_;
  uint32_t device_ GUARDED_BY(device_lock_) = 0;
  bool subsystem_ GUARDED_BY(device_lock_) = false;

  // Taken inside SDL's device lock by Callback: no SDL call is made with it.
  base::Lock ring_lock_;
  base::ConditionVariable space_available_{&ring_lock_};
  bool open_ GUARDED_BY(ring_lock_) = false;
  bool closed_ GUARDED_BY(ring_lock_) = false;
  std::vector<float> ring_ GUARDED_BY(ring_lock_);  // capacity * channels
  int64_t capacity_frames_ GUARDED_BY(ring_lock_) = 0;
  int64_t written_frames_ GUARDED_BY(ring_lock_) = 0;
  int64_t played_frames_ GUARDED_BY(ring_lock_) = 0;
};

}  // namespace audio

#endif  // PLATFORM_AUDIO_SDL_AUDIO_OUTPUT_H_
