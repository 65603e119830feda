// The decoder the session puts between a source stream and its stream sink:
// compressed IMFSamples in, decoded IMFSamples out (NV12 video in one
// IMF2DBuffer laid out as the platform's decoders lay theirs out, see
// layout(); or interleaved 32-bit float PCM). Single-threaded: the branch's
// pump thread drives it.
#ifndef PLATFORM_MF_MF_SAMPLE_DECODER_H_
#define PLATFORM_MF_MF_SAMPLE_DECODER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/codec/audio_decoder.h"
#include "platform/codec/media_types.h"
#include "platform/codec/video_decoder.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/media_type_util.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class SampleDecoder final : private codec::VideoDecoder::PictureAllocator {
 public:
  // Null with |error| set when the codec cannot be decoded.
  static std::unique_ptr<SampleDecoder> Create(const codec::StreamInfo& stream,
                                               std::string* error);
  ~SampleDecoder();

  // Test control: decoders created from now on pack their frames tightly
  // (pitch = width rounded up to even, no padding rows) instead of padding
  // them as the platform's decoders do.
  static void SetTightVideoFrames(bool tight);
  // Video frames handed out since the module was loaded: decoded in place,
  // and decoded apart and packed into a frame buffer.
  static void VideoFrameCounts(int64_t* in_place, int64_t* packed);

  // How the decoders lay frames out: H.264, HEVC and the other macroblock
  // codecs code whole 16 x 16 macroblocks (1080 -> 1088) in rows aligned to
  // 128 bytes; VP8 and VP9 frames are as wide as libvpx allocates them: the
  // width rounded up to 16 (VP8) or 8 (VP9) and a 32-pixel border on each
  // side inside the pitch, aligned to 128. The luma plane is as tall as the
  // decoder writes and reads it: the coded height rounded up to 32, two
  // more rows and one for vector loads past its end (1080 -> 1092), so the
  // decoder can decode into the frame itself.
  static Nv12Layout LayoutFor(const std::string& codec_name,
                              int width,
                              int height,
                              bool tight);

  bool is_video() const { return video_ != nullptr; }
  // The output format: the frame layout (visible size, coded size, pitch),
  // or sample rate and channels. The layout is made from the container's
  // frame size until a decoded frame brings another.
  const Nv12Layout& layout() const { return layout_; }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  int frame_rate_num() const { return stream_.frame_rate_num; }
  int frame_rate_den() const { return stream_.frame_rate_den; }
  int sample_rate() const;
  int channels() const;

  // As codec::VideoDecoder: kOk, kAgain (receive first), kError (the
  // sample was rejected; the decoder goes on).
  codec::Status Send(IMFSample* sample);
  codec::Status SendEndOfStream();
  // kOk with |*out| set, kAgain, kEnd after the last output, kError.
  codec::Status Receive(IMFSample** out);
  // True once after Receive gave the first frame of a new size, as a
  // decoder reports MF_E_TRANSFORM_STREAM_CHANGE: width() and height() now
  // give it, and the frame must not reach a sink before that sink has
  // taken the new output type.
  bool TakeFormatChange();
  void Flush();
  // The codec's reason for its last kError ("" when none).
  const std::string& last_error() const;

 private:
  explicit SampleDecoder(const codec::StreamInfo& stream);

  // A frame buffer the decoder decodes into: the luma plane in place, the
  // chroma planes beside it until the picture is handed out and they are
  // interleaved into the buffer's chroma plane. Reused once the decoder has
  // let go of it and no sample holds the buffer any more.
  struct LentFrame {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;  // the buffer's memory, locked while lent
    Nv12Layout layout;
    uint8_t* chroma = nullptr;  // U plane, then V plane (aligned_alloc)
    size_t chroma_plane_bytes = 0;
    int chroma_pitch = 0;
    int chroma_rows = 0;
    bool lent = false;         // the decoder holds it
    bool interleaved = false;  // its chroma is in the buffer since lent
    ~LentFrame();
  };
  // codec::VideoDecoder::PictureAllocator
  bool Allocate(const Request& request, Picture* picture) override;
  void Release(void* opaque) override;
  // The buffer of a frame the decoder decoded in place (its chroma
  // interleaved now), or a copy in a buffer of |layout| when that is not
  // the frame's. Null when no buffer can be had.
  ComPtr<IMFMediaBuffer> FinishLentFrame(LentFrame* frame,
                                         const codec::VideoFrame& geometry,
                                         const Nv12Layout& layout);
  // An NV12 frame buffer of |layout|: with |pooled|, a pooled one nobody
  // else holds any more; else (or when there is none) a new one with its
  // padding filled, pooled when |pooled|. Null when none can be made.
  ComPtr<IMFMediaBuffer> TakeFrameBuffer(const Nv12Layout& layout, bool pooled);
  // |packed| holds the frame's pixels.
  HRESULT WrapVideo(const codec::VideoFrame& frame,
                    IMFMediaBuffer* packed,
                    IMFSample** out);
  HRESULT WrapAudio(const codec::AudioFrame& frame, IMFSample** out);

  const codec::StreamInfo stream_;
  std::unique_ptr<codec::VideoDecoder> video_;
  std::unique_ptr<codec::AudioDecoder> audio_;
  codec::VideoFrame video_frame_;
  codec::AudioFrame audio_frame_;
  // Frame buffers handed out before; one is reused once the sink has let go
  // of it, which spares a frame-sized allocation (and its page faults) per
  // frame.
  struct PooledBuffer {
    ComPtr<IMFMediaBuffer> buffer;
    Nv12Layout layout;
  };
  std::vector<PooledBuffer> frame_buffers_;
  std::vector<std::unique_ptr<LentFrame>> lent_frames_;
  // Where output without a timestamp is placed: after the previous one.
  int64_t next_time_ = 0;
  // Fixed at creation from the test control.
  bool tight_ = false;
  Nv12Layout layout_;
  bool format_changed_ = false;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SAMPLE_DECODER_H_
