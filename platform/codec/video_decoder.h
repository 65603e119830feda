#ifndef PLATFORM_CODEC_VIDEO_DECODER_H_
#define PLATFORM_CODEC_VIDEO_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/codec/media_types.h"

namespace codec {

struct VideoDecoderOptions {
  // Decoder threads. 1 keeps output and timing deterministic; 0 lets the
  // decoder pick one per core.
  int threads = 1;
};

// Decodes one video stream to NV12 frames (see VideoFrame for the layout).
// Send/Receive follow the usual push-pull model: after each Send, Receive
// until kAgain; after SendEndOfStream, Receive until kEnd. Single-threaded.
class VideoDecoder {
 public:
  static std::unique_ptr<VideoDecoder> Create(
      const StreamInfo& stream,
      const VideoDecoderOptions& options,
      std::string* error);
  ~VideoDecoder();

  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // kOk: accepted. kAgain: frames are waiting, Receive them first and send
  // again. kError: the packet was rejected as corrupt; the decoder stays
  // usable for the next packets.
  Status Send(const Packet& packet);
  Status SendEndOfStream();
  // kOk with |frame| filled (its buffer is reused when large enough), kAgain
  // when more input is needed, kEnd after the last frame, kError on a
  // decoding failure.
  Status Receive(VideoFrame* frame);
  // Memory to pack a frame into: the luma plane at |luma|, rows
  // |luma_pitch| apart, and the interleaved chroma plane at |chroma|, rows
  // |chroma_pitch| apart. Each pitch holds at least the tightly packed row.
  struct PackPlanes {
    uint8_t* luma = nullptr;
    int luma_pitch = 0;
    uint8_t* chroma = nullptr;
    int chroma_pitch = 0;
  };
  // Where a frame's pixels go instead of frame->data: called with the
  // frame's geometry filled in (tightly packed pitches); returns the planes
  // to pack into, or planes with a null luma to pack into frame->data as
  // usual. Lets the caller decode straight into its own (reused, padded)
  // buffers.
  using PackTarget = std::function<PackPlanes(const VideoFrame& frame)>;
  // As Receive; when |target| supplies memory, frame->data is left empty and
  // the frame's pitches are the target's.
  Status Receive(VideoFrame* frame, const PackTarget& target);
  // Drops all buffered data (after a seek); the decoder accepts new input.
  void Flush();

  const std::string& last_error() const { return last_error_; }

 private:
  struct State;

  explicit VideoDecoder(std::unique_ptr<State> state);
  bool Convert(VideoFrame* out, const PackTarget* target);

  std::unique_ptr<State> state_;
  std::string last_error_;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_VIDEO_DECODER_H_
