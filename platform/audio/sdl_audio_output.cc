/*
 * Plays audio through SDL by way of a ring buffer between the writing thread and SDL's audio
 * callback. Write copies frames in and sleeps when the ring is full; Callback hands the device's
 * buffer to Fill, which copies frames out and wakes the writer. Both positions are running frame
 * counts, reduced modulo the capacity only to index the ring, so their difference is the number of
 * frames queued. Locks are taken in the order device_lock_, SDL's own lock, ring_lock_.
 */
#include "platform/audio/sdl_audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

// Audio the ring holds ahead of the device, and the device's own period.
constexpr int kRingMilliseconds = 200;
constexpr int kDevicePeriodFrames = 1024;

}  // namespace

SdlAudioOutput::SdlAudioOutput() = default;

SdlAudioOutput::~SdlAudioOutput() {
  Close();
}

bool SdlAudioOutput::Open(int sample_rate, int channels, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate ||
      channels < 1 || channels > kMaxChannels)
    return fail("unsupported audio format");
  {
    // The ring is ready before the device exists, since the callback may run as soon as the device
    // starts. Setting open_ here also refuses a second Open; the failure paths below clear it
    // again.
    base::AutoLock ring(ring_lock_);
    if (open_ || closed_)
      return fail("output already used");
    sample_rate_ = sample_rate;
    channels_ = channels;
    // At 48000 Hz this is 9600 frames. At 1000 Hz the 200 frames are raised to 1024, so the ring
    // holds at least one device period.
    capacity_frames_ = std::max<int64_t>(
        kDevicePeriodFrames,
        static_cast<int64_t>(sample_rate) * kRingMilliseconds / 1000);
    ring_.assign(static_cast<size_t>(capacity_frames_) * channels, 0.0f);
    open_ = true;
  }
  base::AutoLock device(device_lock_);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    const std::string why = std::string("no SDL audio: ") + SDL_GetError();
    base::AutoLock ring(ring_lock_);
    open_ = false;
    return fail(why);
  }
  subsystem_ = true;
  SDL_AudioSpec want = {};
  want.freq = sample_rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kDevicePeriodFrames;
  want.callback = &SdlAudioOutput::Callback;
  want.userdata = this;
  SDL_AudioSpec have = {};
  // SDL converts to what the device takes, so the format asked is the one
  // Callback fills.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    // The message is copied before the subsystem is shut down, as later SDL calls may replace it.
    const std::string why =
        std::string("cannot open the SDL audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    base::AutoLock ring(ring_lock_);
    open_ = false;
    return fail(why);
  }
  // SDL opens devices paused; this starts the callbacks.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudioOutput::Callback(void* self, uint8_t* stream, int length) {
  auto* output = static_cast<SdlAudioOutput*>(self);
  // SDL gives the length in bytes: 8192 bytes of stereo floats are 2048 samples, or 1024 frames.
  const int frames =
      length / static_cast<int>(sizeof(float)) / std::max(1, output->channels_);
  output->Fill(reinterpret_cast<float*>(stream), frames);
}

void SdlAudioOutput::Fill(float* out, int frames) {
  base::AutoLock ring(ring_lock_);
  const int64_t queued = written_frames_ - played_frames_;
  // With 300 frames queued and 1024 requested, 300 are copied and 724 become silence. Only the 300
  // advance played_frames_, so silence does not move the clock.
  const int n = static_cast<int>(std::min<int64_t>(queued, frames));
  for (int i = 0; i < n; ++i) {
    // Copying one frame at a time handles the wrap: with a capacity of 9600 and 9500 played, the
    // frame at i = 100 comes from index 0. A frame itself never straddles the end, because the
    // ring is a whole number of frames long.
    const size_t at =
        static_cast<size_t>((played_frames_ + i) % capacity_frames_) *
        channels_;
    memcpy(out + static_cast<size_t>(i) * channels_, &ring_[at],
           sizeof(float) * channels_);
  }
  // A device that ran dry plays silence rather than old samples.
  memset(out + static_cast<size_t>(n) * channels_, 0,
         sizeof(float) * channels_ * (frames - n));
  played_frames_ += n;
  if (n > 0)
    space_available_.Broadcast();
}

int SdlAudioOutput::Write(const float* samples, int frames) {
  if (frames < 0 || (frames > 0 && !samples))
    return -1;
  base::AutoLock ring(ring_lock_);
  if (!open_ || closed_)
    return -1;
  int accepted = 0;
  while (accepted < frames && !closed_) {
    const int64_t space = capacity_frames_ - (written_frames_ - played_frames_);
    if (space <= 0) {
      // The device's callback makes room and wakes us; paused, Flush or
      // Close does.
      space_available_.Wait();
      continue;
    }
    const int n = static_cast<int>(std::min<int64_t>(space, frames - accepted));
    for (int i = 0; i < n; ++i) {
      const size_t at =
          static_cast<size_t>((written_frames_ + i) % capacity_frames_) *
          channels_;
      memcpy(&ring_[at],
             samples + static_cast<size_t>(accepted + i) * channels_,
             sizeof(float) * channels_);
    }
    written_frames_ += n;
    accepted += n;
  }
  return accepted;
}

int64_t SdlAudioOutput::FramesWritten() {
  base::AutoLock ring(ring_lock_);
  return written_frames_;
}

int64_t SdlAudioOutput::FramesPlayed() {
  base::AutoLock ring(ring_lock_);
  return played_frames_;
}

void SdlAudioOutput::SetPaused(bool paused) {
  base::AutoLock device(device_lock_);
  if (device_ != 0)
    SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void SdlAudioOutput::Flush() {
  base::AutoLock ring(ring_lock_);
  // Moving the write position back to the read position empties the ring without touching its
  // samples; the next Write overwrites them.
  written_frames_ = played_frames_;
  space_available_.Broadcast();
}

void SdlAudioOutput::Close() {
  {
    // This lock must be released before the device is closed: SDL waits there for a callback that
    // may itself be waiting for ring_lock_, and holding it would deadlock.
    base::AutoLock ring(ring_lock_);
    closed_ = true;
    space_available_.Broadcast();
  }
  base::AutoLock device(device_lock_);
  if (device_ != 0) {
    // Waits for the audio thread, which may be in Fill.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  // SDL counts subsystem starts, so the flag pairs one quit with one successful init even when
  // Close is repeated.
  if (subsystem_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
}

}  // namespace audio
