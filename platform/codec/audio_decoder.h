#ifndef PLATFORM_CODEC_AUDIO_DECODER_H_
#define PLATFORM_CODEC_AUDIO_DECODER_H_

#include <memory>
#include <string>

#include "platform/codec/media_types.h"

namespace codec {

struct AudioDecoderOptions {
  int threads = 1;
  // Output format; 0 keeps the stream's own rate or channel count.
  int sample_rate = 0;
  int channels = 0;
};

// Decodes one audio stream to interleaved float PCM, resampled and remixed
// when the options ask for another rate or channel count. Same push-pull
// model as VideoDecoder. Single-threaded.
class AudioDecoder {
 public:
  static std::unique_ptr<AudioDecoder> Create(
      const StreamInfo& stream,
      const AudioDecoderOptions& options,
      std::string* error);
  ~AudioDecoder();

  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Output format (fixed for the decoder's life).
  int sample_rate() const { return out_rate_; }
  int channels() const { return out_channels_; }

  Status Send(const Packet& packet);
  Status SendEndOfStream();
  Status Receive(AudioFrame* frame);
  void Flush();

  const std::string& last_error() const { return last_error_; }

 private:
  struct State;

  AudioDecoder(std::unique_ptr<State> state, int rate, int channels);
  Status Convert(AudioFrame* out, bool draining);

  std::unique_ptr<State> state_;
  const int out_rate_;
  const int out_channels_;
  std::string last_error_;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_AUDIO_DECODER_H_
