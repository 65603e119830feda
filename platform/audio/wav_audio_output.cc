/*
 * Writes audio to a WAV file as 32-bit floats or 16-bit integers. Open stores a header with zero
 * sizes to reserve its space, Write appends samples and counts their bytes, and Close goes back to
 * fill in the real sizes. file_lock_ guards the file and the counters. Once failed_ is set no more
 * samples are taken, but Close still completes a file that is open.
 */
#include "platform/audio/wav_audio_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace audio {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;
// RIFF sizes are 32-bit; stop before the data chunk would overflow them.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 64;

// Stores the low byte first, as RIFF requires, whatever the host's byte order: 0x1234 becomes 34
// 12.
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The tag must have at least four characters; exactly four are copied, without a terminator.
void PutTag(std::vector<uint8_t>* out, const char* tag) {
  out->insert(out->end(), tag, tag + 4);
}

}  // namespace

WavAudioOutput::WavAudioOutput(std::string path, SampleFormat format)
    : path_(std::move(path)), format_(format) {}

WavAudioOutput::~WavAudioOutput() {
  Close();
}

std::string WavAudioOutput::Describe() const {
  return (format_ == SampleFormat::kInt16 ? "wav16:" : "wav:") + path_;
}

bool WavAudioOutput::Open(int sample_rate, int channels, std::string* error) {
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate ||
      channels < 1 || channels > kMaxChannels) {
    if (error)
      *error = "unsupported audio format";
    return false;
  }
  base::AutoLock lock(file_lock_);
  // A missing name or a file that cannot be created sets neither of these, so Open may be tried
  // again; a failed header write rules that out.
  if (file_ || failed_) {
    if (error)
      *error = "output already used";
    return false;
  }
  if (path_.empty()) {
    if (error)
      *error = "no file name for the WAV output";
    return false;
  }
  // Truncates an existing file; the "e" keeps the descriptor from being inherited across exec.
  file_ = std::fopen(path_.c_str(), "wbe");
  if (!file_) {
    if (error)
      *error = "cannot create " + path_ + ": " + std::strerror(errno);
    return false;
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  if (!WriteHeaderLocked(0)) {
    std::fclose(file_);
    file_ = nullptr;
    failed_ = true;
    if (error)
      *error = "cannot write " + path_;
    return false;
  }
  return true;
}

bool WavAudioOutput::WriteHeaderLocked(uint32_t data_bytes) {
  const bool is_float = format_ == SampleFormat::kFloat32;
  const uint16_t bytes_per_sample = is_float ? 4 : 2;
  const uint16_t block = static_cast<uint16_t>(bytes_per_sample * channels_);
  std::vector<uint8_t> h;
  PutTag(&h, "RIFF");
  // Float files carry an 18-byte fmt chunk and a fact chunk with the frame
  // count, as the format asks for non-PCM data.
  const uint32_t fmt_size = is_float ? 18 : 16;
  // The RIFF size leaves out its own first 8 bytes. Float gives 4 + 26 + 12 + 8 = 50, so samples
  // start at byte 58; 16-bit gives 4 + 24 + 8 = 36 and byte 44. The length depends only on the
  // format, so rewriting the header at Close never touches the samples.
  const uint32_t header_rest = 4 + (8 + fmt_size) + (is_float ? 12 : 0) + 8;
  Put32(&h, header_rest + data_bytes);
  PutTag(&h, "WAVE");
  PutTag(&h, "fmt ");
  Put32(&h, fmt_size);
  Put16(&h, is_float ? kFormatIeeeFloat : kFormatPcm);
  Put16(&h, static_cast<uint16_t>(channels_));
  Put32(&h, static_cast<uint32_t>(sample_rate_));
  // Bytes per second; even the largest accepted format, 768000 Hz with 32 float channels, gives
  // 98304000 and fits 32 bits.
  Put32(&h, static_cast<uint32_t>(sample_rate_) * block);
  Put16(&h, block);
  Put16(&h, static_cast<uint16_t>(bytes_per_sample * 8));
  if (is_float) {
    Put16(&h, 0);  // no extension
    PutTag(&h, "fact");
    Put32(&h, 4);
    Put32(&h, data_bytes / block);
  }
  PutTag(&h, "data");
  Put32(&h, data_bytes);
  return std::fseek(file_, 0, SEEK_SET) == 0 &&
         std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

int WavAudioOutput::Write(const float* samples, int frames) {
  if (frames < 0 || (frames > 0 && !samples))
    return -1;
  base::AutoLock lock(file_lock_);
  if (!file_ || failed_)
    return -1;
  const size_t count = static_cast<size_t>(frames) * channels_;
  const size_t bytes_per_sample =
      format_ == SampleFormat::kFloat32 ? sizeof(float) : sizeof(int16_t);
  // Checked before anything is written, so a block that does not fit is refused whole. The limit
  // leaves 64 bytes, enough for the at most 50 that the header adds to the RIFF size.
  if (data_bytes_ + count * bytes_per_sample > kMaxDataBytes) {
    failed_ = true;  // the file is full; keep what it holds valid
    return -1;
  }
  size_t written;
  if (format_ == SampleFormat::kFloat32) {
    written = std::fwrite(samples, sizeof(float), count, file_);
  } else {
    conversion_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      float v = std::clamp(samples[i], -1.0f, 1.0f);
      // NaN passes through the clamp, as its comparisons are false, and has to be caught before
      // the integer conversion.
      if (std::isnan(v))
        v = 0;
      // Scaling by 32767 keeps both ends in range: 1.0 becomes 32767 and -1.0 becomes -32767.
      conversion_[i] = static_cast<int16_t>(std::lrintf(v * 32767.0f));
    }
    written = std::fwrite(conversion_.data(), sizeof(int16_t), count, file_);
  }
  // Counts what reached the stream even after a short write, while frames_ grows only for complete
  // calls.
  data_bytes_ += written * bytes_per_sample;
  if (written != count) {
    failed_ = true;
    return -1;
  }
  frames_ += frames;
  return frames;
}

int64_t WavAudioOutput::FramesWritten() {
  base::AutoLock lock(file_lock_);
  return frames_;
}

int64_t WavAudioOutput::FramesPlayed() {
  // A file has no playback delay, so stored frames count as played at once.
  return FramesWritten();
}

void WavAudioOutput::Close() {
  base::AutoLock lock(file_lock_);
  if (!file_)
    return;
  // Whole frames only, so a partial write never leaves a torn last frame.
  const size_t block = (format_ == SampleFormat::kFloat32 ? 4 : 2) * channels_;
  // Integer division rounds down to whole frames: with 8-byte stereo float frames, 1004 bytes are
  // recorded as 1000.
  WriteHeaderLocked(static_cast<uint32_t>(data_bytes_ / block * block));
  std::fclose(file_);
  file_ = nullptr;
  failed_ = true;  // closed for good
}

}  // namespace audio
