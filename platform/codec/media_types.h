#ifndef PLATFORM_CODEC_MEDIA_TYPES_H_
#define PLATFORM_CODEC_MEDIA_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace codec {

// All media times of this library are signed counts of 100 ns.
constexpr int64_t kUnitsPerSecond = 10'000'000;
// A time that is not known.
constexpr int64_t kNoTimestamp = std::numeric_limits<int64_t>::min();

// Result of the demux and decode operations.
enum class Status {
  kOk,     // one item produced or accepted
  kAgain,  // decoder: needs more input (Receive) or must be drained (Send)
  kEnd,    // end of the data
  kError,  // bad data or a failing reader; see the object's last_error()
};

const char* StatusName(Status status);

enum class StreamKind { kVideo, kAudio, kOther };

class CodecConfig;

// One elementary stream of a container, as the demuxer found it.
struct StreamInfo {
  int index = -1;
  StreamKind kind = StreamKind::kOther;
  std::string codec_name;  // "h264", "aac", "vp9", ...
  int64_t duration = -1;   // -1 when unknown
  int64_t start_time = kNoTimestamp;
  int time_base_num = 0;  // the container's own unit of this stream
  int time_base_den = 1;
  int64_t bit_rate = 0;  // bits per second, 0 when unknown

  // Video.
  int width = 0;
  int height = 0;
  int frame_rate_num = 0;  // 0/1 when unknown
  int frame_rate_den = 1;
  std::string pixel_format;  // "yuv420p", ...

  // Audio.
  int sample_rate = 0;
  int channels = 0;
  std::string sample_format;  // "fltp", "s16", ...

  // What a decoder for this stream needs; shared and immutable.
  std::shared_ptr<const CodecConfig> config;
};

// The opaque compressed bytes of one packet.
struct PacketBuffer;

// One compressed packet. Copies share the bytes.
struct Packet {
  int stream_index = -1;
  int64_t pts = kNoTimestamp;
  int64_t dts = kNoTimestamp;
  int64_t duration = 0;
  int64_t position = -1;  // byte offset in the resource, -1 when unknown
  bool keyframe = false;
  std::shared_ptr<const PacketBuffer> buffer;

  const uint8_t* data() const;
  size_t size() const;
  // Replaces the bytes with a copy of |size| bytes at |data|.
  void SetData(const uint8_t* data, size_t size);
};

// A decoded picture in NV12: the luma plane (luma_pitch x height bytes) is
// followed at once by the interleaved chroma plane (chroma_pitch x
// (height + 1) / 2 bytes). luma_pitch is the width; chroma_pitch equals it for
// even widths (one more byte for odd ones).
struct VideoFrame {
  int width = 0;
  int height = 0;
  int luma_pitch = 0;
  int chroma_pitch = 0;
  int64_t pts = kNoTimestamp;
  int64_t duration = 0;
  bool keyframe = false;
  std::vector<uint8_t> data;

  size_t luma_size() const {
    return static_cast<size_t>(luma_pitch) * static_cast<size_t>(height);
  }
  const uint8_t* chroma() const { return data.data() + luma_size(); }
};

// Decoded audio as interleaved 32-bit float samples.
struct AudioFrame {
  int sample_rate = 0;
  int channels = 0;
  int frames = 0;  // samples per channel
  int64_t pts = kNoTimestamp;
  int64_t duration = 0;
  std::vector<float> samples;  // frames * channels values
};

}  // namespace codec

#endif  // PLATFORM_CODEC_MEDIA_TYPES_H_
