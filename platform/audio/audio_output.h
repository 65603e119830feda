#ifndef PLATFORM_AUDIO_AUDIO_OUTPUT_H_
#define PLATFORM_AUDIO_AUDIO_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

// Limits every output accepts.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 32;

// Where decoded audio goes: a sound device, a file, or nowhere at the pace
// of a device. Samples are interleaved 32-bit floats in [-1, 1].
//
// Pacing: Write blocks while the output's buffer is full, the way a device
// does, so a writer that runs ahead is held back to real time; a renderer
// that already paces itself on a presentation clock never waits long.
// FramesPlayed is the output's own clock. Write may be called from one
// thread while any other thread calls FramesPlayed, SetPaused, Flush or
// Close; Close wakes a blocked Write.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Starts the output for |sample_rate| Hz and |channels| channels. False
  // with |error| set when that is not possible (no device, bad format).
  virtual bool Open(int sample_rate, int channels, std::string* error) = 0;
  // Queues |frames| frames (frames * channels floats). Returns the number
  // of frames taken (fewer only when closed meanwhile), or -1 on an error or
  // when the output is not open.
  virtual int Write(const float* samples, int frames) = 0;
  // Frames taken by Write since Open, and those already played out.
  virtual int64_t FramesWritten() = 0;
  virtual int64_t FramesPlayed() = 0;
  // While paused nothing is played and the clock stands still.
  virtual void SetPaused(bool paused) = 0;
  // Drops the frames written but not yet played (seeking); FramesWritten
  // falls back to FramesPlayed.
  virtual void Flush() = 0;
  // Finishes the output; a file is completed. Safe to repeat.
  virtual void Close() = 0;

  virtual int sample_rate() const = 0;
  virtual int channels() const = 0;
  // "null", "wav:/path", "alsa:default"...
  virtual std::string Describe() const = 0;
};

// Makes an unopened output from a description:
//   "null"            no device, consumed at real-time pace (the default)
//   "wav:PATH"        32-bit float WAV file
//   "wav16:PATH"      16-bit PCM WAV file
//   "alsa[:DEVICE]"   ALSA playback device (default "default")
//   "sdl"             SDL's audio device (SDL_AUDIODRIVER picks the system)
// Null with |error| set for anything else.
std::unique_ptr<AudioOutput> CreateOutputFromDescription(
    const std::string& description,
    std::string* error);

// The output named by the environment variable NPMEDIA_AUDIO, "null" when
// it is unset or empty.
std::unique_ptr<AudioOutput> CreateDefaultOutput(std::string* error);

constexpr char kAudioEnvironmentVariable[] = "NPMEDIA_AUDIO";

}  // namespace audio

#endif  // PLATFORM_AUDIO_AUDIO_OUTPUT_H_
