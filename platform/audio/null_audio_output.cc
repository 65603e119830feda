#include "platform/audio/null_audio_output.h"

#include <algorithm>

namespace audio {

namespace {

// Close, Flush and SetPaused wake a blocked Write themselves, so on the
// monotonic clock it sleeps until the room it needs is there. A test's own
// clock moves without telling anyone: then Write looks at it this often.
constexpr base::TimeDelta kFakeClockWait =
    base::TimeDelta::FromMilliseconds(20);
constexpr base::TimeDelta kMinWait = base::TimeDelta::FromMilliseconds(1);

}  // namespace

NullAudioOutput::NullAudioOutput() : NullAudioOutput(Options()) {}

NullAudioOutput::NullAudioOutput(Options options)
    : options_(std::move(options)) {}

NullAudioOutput::~NullAudioOutput() {
  Close();
}

base::TimeTicks NullAudioOutput::Now() const {
  return options_.clock ? options_.clock() : base::TimeTicks::Now();
}

bool NullAudioOutput::Open(int sample_rate, int channels, std::string* error) {
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate ||
      channels < 1 || channels > kMaxChannels) {
    if (error)
      *error = "unsupported audio format";
    return false;
  }
  base::AutoLock lock(state_lock_);
  if (open_ || closed_) {
    if (error)
      *error = "output already used";
    return false;
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  capacity_frames_ = std::max<int64_t>(
      1, options_.buffer.InMicroseconds() * sample_rate / 1000000);
  open_ = true;
  return true;
}

void NullAudioOutput::AdvanceLocked(base::TimeTicks now) {
  if (paused_ || played_frames_ >= written_frames_)
    return;
  const int64_t elapsed_us = (now - anchor_time_).InMicroseconds();
  const int64_t by_clock = anchor_played_ + std::max<int64_t>(0, elapsed_us) *
                                                sample_rate_ / 1000000;
  played_frames_ = std::clamp(by_clock, played_frames_, written_frames_);
}

int NullAudioOutput::Write(const float* samples, int frames) {
  if (frames < 0 || (frames > 0 && !samples))
    return -1;
  base::AutoLock lock(state_lock_);
  if (!open_ || closed_)
    return -1;
  int accepted = 0;
  while (accepted < frames && !closed_) {
    const base::TimeTicks now = Now();
    AdvanceLocked(now);
    const int64_t space = capacity_frames_ - (written_frames_ - played_frames_);
    if (space <= 0) {
      const bool fake_clock = static_cast<bool>(options_.clock);
      if (paused_ && !fake_clock) {
        // Nothing plays until SetPaused, Flush or Close, which all wake us.
        space_available_.Wait();
        ++write_wakeups_;
        continue;
      }
      // Sleep as long as the device needs to make room for the rest (up to
      // half its buffer, so it never runs dry meanwhile), rounded up so the
      // room is there on waking.
      const int64_t needed = std::min<int64_t>(
          frames - accepted, std::max<int64_t>(1, capacity_frames_ / 2));
      base::TimeDelta wait =
          std::max(base::TimeDelta::FromMicroseconds(
                       (needed * 1000000 + sample_rate_ - 1) / sample_rate_),
                   kMinWait);
      if (fake_clock)
        wait = paused_ ? kFakeClockWait : std::min(wait, kFakeClockWait);
      space_available_.TimedWait(wait);
      ++write_wakeups_;
      continue;
    }
    if (played_frames_ >= written_frames_) {
      // Nothing was left to play: the clock starts again from here.
      anchor_time_ = now;
      anchor_played_ = played_frames_;
    }
    const int n = static_cast<int>(std::min<int64_t>(space, frames - accepted));
    written_frames_ += n;
    accepted += n;
  }
  return accepted;
}

int64_t NullAudioOutput::WriteWakeups() {
  base::AutoLock lock(state_lock_);
  return write_wakeups_;
}

int64_t NullAudioOutput::FramesWritten() {
  base::AutoLock lock(state_lock_);
  return written_frames_;
}

int64_t NullAudioOutput::FramesPlayed() {
  base::AutoLock lock(state_lock_);
  AdvanceLocked(Now());
  return played_frames_;
}

void NullAudioOutput::SetPaused(bool paused) {
  base::AutoLock lock(state_lock_);
  const base::TimeTicks now = Now();
  AdvanceLocked(now);
  if (paused_ && !paused) {
    anchor_time_ = now;
    anchor_played_ = played_frames_;
  }
  paused_ = paused;
  space_available_.Broadcast();
}

void NullAudioOutput::Flush() {
  base::AutoLock lock(state_lock_);
  AdvanceLocked(Now());
  // Dropped frames were never played; they no longer count as written.
  written_frames_ = played_frames_;
  space_available_.Broadcast();
}

void NullAudioOutput::Close() {
  base::AutoLock lock(state_lock_);
  closed_ = true;
  space_available_.Broadcast();
}

}  // namespace audio
