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
  // Memory a caller lends the decoder for its planar 4:2:0 pictures, so
  // the decoder writes each picture once, straight into the caller's
  // buffers. Called on the decoding thread.
  class PictureAllocator {
   public:
    // What the decoder needs of one picture's planes (0 luma, 1 and 2
    // chroma): rows of at least min_pitch bytes whose pitch is a multiple
    // of pitch_align, rows rows, and overread readable bytes after the last
    // row; every plane starts on a data_align boundary.
    struct Request {
      int width = 0;  // the picture as decoded (coded size)
      int height = 0;
      int visible_width = 0;  // the picture as shown
      int visible_height = 0;
      int min_pitch[3] = {0, 0, 0};
      int pitch_align[3] = {1, 1, 1};
      int rows[3] = {0, 0, 0};
      size_t overread = 0;
      size_t data_align = 1;
    };
    struct Picture {
      uint8_t* data[3] = {nullptr, nullptr, nullptr};
      int pitch[3] = {0, 0, 0};
      void* opaque = nullptr;  // the caller's name for it
    };
    // Fills |picture| and returns true, or false to let the decoder use
    // its own memory for this picture.
    virtual bool Allocate(const Request& request, Picture* picture) = 0;
    // The decoder has let go of the picture |opaque| names (once for every
    // successful Allocate); it never writes it again after handing it out.
    virtual void Release(void* opaque) = 0;

   protected:
    virtual ~PictureAllocator() = default;
  };
  // Lends the decoder |allocator| (not owned; it must outlive the decoder).
  // Before the first Send.
  void SetPictureAllocator(PictureAllocator* allocator);
  // As Receive(frame, target), but a picture decoded into the allocator's
  // memory is not packed: *picture names it (its planes are where
  // Allocate put them, its geometry is in |frame|) and frame->data is left
  // empty. Other pictures are packed as Receive does, *picture null.
  Status ReceivePicture(VideoFrame* frame,
                        const PackTarget& target,
                        void** picture);
  // Drops all buffered data (after a seek); the decoder accepts new input.
  void Flush();

  const std::string& last_error() const { return last_error_; }

 private:
  struct State;

  explicit VideoDecoder(std::unique_ptr<State> state);
  bool Convert(VideoFrame* out, const PackTarget* target);
  Status ReceiveImpl(VideoFrame* out, const PackTarget& target, void** picture);

  std::unique_ptr<State> state_;
  std::string last_error_;
};

// Plane copies at memory speed for callers that hold decoded planes: |rows|
// rows of |width| bytes; and |rows| rows of |width| U, V pairs interleaved.
void CopyPlane(const uint8_t* src,
               int src_pitch,
               uint8_t* dst,
               int dst_pitch,
               int width,
               int rows);
void InterleaveChroma(const uint8_t* u,
                      int u_pitch,
                      const uint8_t* v,
                      int v_pitch,
                      uint8_t* uv,
                      int uv_pitch,
                      int width,
                      int rows);

}  // namespace codec

#endif  // PLATFORM_CODEC_VIDEO_DECODER_H_
