/*
 * Turns a textual description into an unopened output object, which the caller owns and must still
 * Open. Exact names and prefixes are tried in turn, and text that matches none yields null and an
 * error listing the accepted forms. The default output takes the same path, with its description
 * read from the environment.
 */
#include "platform/audio/audio_output.h"

#include <cstdlib>

#include "platform/audio/alsa_audio_output.h"
#include "platform/audio/null_audio_output.h"
#include "platform/audio/sdl_audio_output.h"
#include "platform/audio/wav_audio_output.h"

namespace audio {

std::unique_ptr<AudioOutput> CreateOutputFromDescription(
    const std::string& description,
    std::string* error) {
  // Returns the text behind the prefix, or null when the prefix is absent. A bare "wav:" gives an
  // empty string, which the callers' second test rejects, so it ends in the error below.
  auto after = [&description](const char* prefix) -> const char* {
    const size_t n = std::char_traits<char>::length(prefix);
    return description.compare(0, n, prefix) == 0 ? description.c_str() + n
                                                  : nullptr;
  };
  if (description.empty() || description == "null")
    return std::make_unique<NullAudioOutput>();
  if (const char* path = after("wav:"); path && *path) {
    return std::make_unique<WavAudioOutput>(
        path, WavAudioOutput::SampleFormat::kFloat32);
  }
  if (const char* path = after("wav16:"); path && *path) {
    return std::make_unique<WavAudioOutput>(
        path, WavAudioOutput::SampleFormat::kInt16);
  }
  if (description == "alsa")
    return std::make_unique<AlsaAudioOutput>("default");
  if (const char* device = after("alsa:"); device && *device)
    return std::make_unique<AlsaAudioOutput>(device);
  if (description == "sdl")
    return std::make_unique<SdlAudioOutput>();
  if (error) {
    *error = "unknown audio output '" + description +
             "' (use null, wav:PATH, wav16:PATH, alsa[:DEVICE] or sdl)";
  }
  return nullptr;
}

std::unique_ptr<AudioOutput> CreateDefaultOutput(std::string* error) {
  const char* chosen = std::getenv(kAudioEnvironmentVariable);
  return CreateOutputFromDescription(chosen ? chosen : "", error);
}

}  // namespace audio
