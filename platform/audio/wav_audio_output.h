#ifndef PLATFORM_AUDIO_WAV_AUDIO_OUTPUT_H_
#define PLATFORM_AUDIO_WAV_AUDIO_OUTPUT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/base/lock.h"

namespace audio {

// Captures the audio into a WAV file. Frames count as played once written
// (the caller paces itself); the header's sizes are rewritten on Close, so
// the file is complete only after it.
class WavAudioOutput : public AudioOutput {
 public:
  enum class SampleFormat { kFloat32, kInt16 };

  WavAudioOutput(std::string path, SampleFormat format);
  ~WavAudioOutput() override;

  bool Open(int sample_rate, int channels, std::string* error) override;
  int Write(const float* samples, int frames) override;
  int64_t FramesWritten() override;
  int64_t FramesPlayed() override;
  void SetPaused(bool paused) override {}
  void Flush() override {}  // every frame is already in the file
  void Close() override;
  int sample_rate() const override { return sample_rate_; }
  int channels() const override { return channels_; }
  std::string Describe() const override;

 private:
  // Writes the RIFF header for |data_bytes| of samples at the file's start.
  bool WriteHeaderLocked(uint32_t data_bytes);

  const std::string path_;
  const SampleFormat format_;
  int sample_rate_ = 0;
  int channels_ = 0;

  base::Lock file_lock_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  uint64_t data_bytes_ = 0;
  int64_t frames_ = 0;
  std::vector<int16_t> conversion_;
};

}  // namespace audio

#endif  // PLATFORM_AUDIO_WAV_AUDIO_OUTPUT_H_
