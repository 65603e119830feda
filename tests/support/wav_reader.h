// Reads the samples of a 32-bit float WAV file as the audio capture writes it.
#ifndef TESTS_SUPPORT_WAV_READER_H_
#define TESTS_SUPPORT_WAV_READER_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mf_test {

struct WavData {
  int channels = 0;
  int sample_rate = 0;
  std::vector<float> samples;  // interleaved
  int64_t frames() const {
    return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

inline bool ReadFloatWav(const std::string& path, WavData* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) ||
      memcmp(bytes.data() + 8, "WAVE", 4))
    return false;
  size_t pos = 12;
  bool have_format = false;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    memcpy(&size, bytes.data() + pos + 4, 4);
    const uint8_t* body = bytes.data() + pos + 8;
    if (pos + 8 + size > bytes.size())
      return false;
    if (!memcmp(bytes.data() + pos, "fmt ", 4) && size >= 16) {
      uint16_t channels, bits;
      uint32_t rate;
      memcpy(&channels, body + 2, 2);
      memcpy(&rate, body + 4, 4);
      memcpy(&bits, body + 14, 2);
      if (bits != 32)
        return false;
      out->channels = channels;
      out->sample_rate = static_cast<int>(rate);
      have_format = true;
    } else if (!memcmp(bytes.data() + pos, "data", 4) && have_format) {
      out->samples.resize(size / 4);
      memcpy(out->samples.data(), body, out->samples.size() * 4);
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace mf_test

#endif  // TESTS_SUPPORT_WAV_READER_H_
