#ifndef PLATFORM_AUDIO_NULL_AUDIO_OUTPUT_H_
#define PLATFORM_AUDIO_NULL_AUDIO_OUTPUT_H_

#include <functional>

#include "platform/audio/audio_output.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace audio {

// An output without a device: frames are "played" at the sample rate on a
// monotonic clock, from a buffer of bounded length, as a sound card would.
// The clock runs only while there are frames to play: an output that ran
// dry restarts its clock with the next Write.
class NullAudioOutput : public AudioOutput {
 public:
  struct Options {
    // How much audio the pretend device holds before Write waits.
    base::TimeDelta buffer = base::TimeDelta::FromMilliseconds(200);
    // The clock; the monotonic clock when empty (tests may drive their own).
    std::function<base::TimeTicks()> clock;
  };

  NullAudioOutput();
  explicit NullAudioOutput(Options options);
  ~NullAudioOutput() override;

  bool Open(int sample_rate, int channels, std::string* error) override;
  int Write(const float* samples, int frames) override;
  int64_t FramesWritten() override;
  int64_t FramesPlayed() override;
  void SetPaused(bool paused) override;
  void Flush() override;
  void Close() override;
  // How often a Write that waited for room woke up; tests bound it.
  int64_t WriteWakeups();
  int sample_rate() const override { return sample_rate_; }
  int channels() const override { return channels_; }
  std::string Describe() const override { return "null"; }

 private:
  base::TimeTicks Now() const;
  // Brings played_frames_ up to the clock. Needs state_lock_.
  void AdvanceLocked(base::TimeTicks now);

  const Options options_;
  int sample_rate_ = 0;
  int channels_ = 0;

  base::Lock state_lock_;
  base::ConditionVariable space_available_{&state_lock_};
  bool open_ = false;
  bool closed_ = false;
  bool paused_ = false;
  int64_t capacity_frames_ = 0;
  int64_t written_frames_ = 0;
  int64_t played_frames_ = 0;
  // The clock reads anchor_played_ frames at anchor_time_.
  base::TimeTicks anchor_time_;
  int64_t anchor_played_ = 0;
  int64_t write_wakeups_ = 0;
};

}  // namespace audio

#endif  // PLATFORM_AUDIO_NULL_AUDIO_OUTPUT_H_
