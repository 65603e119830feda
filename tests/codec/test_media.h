#ifndef TESTS_CODEC_TEST_MEDIA_H_
#define TESTS_CODEC_TEST_MEDIA_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/codec/byte_reader.h"
#include "platform/codec/demuxer.h"
#include "platform/codec/media_types.h"

namespace codec_test {

std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// A resource in memory, with optional faults from a byte offset on.
class MemoryReader : public codec::ByteReader {
 public:
  enum class Fault { kNone, kError, kEndForever };

  explicit MemoryReader(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)) {}

  void set_seekable(bool seekable) { seekable_ = seekable; }
  void set_fault(Fault fault, int64_t at) {
    fault_ = fault;
    fault_at_ = at;
  }
  // Called before every read with the current position (may block).
  void set_read_hook(std::function<void(int64_t)> hook) {
    read_hook_ = std::move(hook);
  }
  int64_t reads() const { return reads_; }

  int Read(uint8_t* buf, int size) override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  bool IsSeekable() override { return seekable_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  bool seekable_ = true;
  Fault fault_ = Fault::kNone;
  int64_t fault_at_ = 0;
  int64_t reads_ = 0;
  std::function<void(int64_t)> read_hook_;
};

// Everything one full demux and decode pass saw.
struct DecodeResult {
  codec::Status end_status = codec::Status::kOk;  // of the demuxer
  int packets = 0;
  std::vector<int64_t> video_pts;
  std::vector<std::string> video_md5;  // NV12 bytes per frame
  int width = 0;
  int height = 0;
  std::vector<int64_t> audio_pts;
  int64_t audio_frames = 0;  // samples per channel
  int audio_rate = 0;
  int audio_channels = 0;
  int decode_errors = 0;
};

struct DecodeOptions {
  bool hash_video = false;
  int video_threads = 1;
  int audio_rate = 0;  // 0: the stream's own
  int audio_channels = 0;
  // Guard against a loop that never ends: a pass stops here and fails.
  int max_packets = 100000;
};

// Decodes the first video and first audio stream of |demuxer| to the end.
DecodeResult DecodeAll(codec::Demuxer* demuxer, const DecodeOptions& options);

}  // namespace codec_test

#endif  // TESTS_CODEC_TEST_MEDIA_H_
