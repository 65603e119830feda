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

class SampleDecoder {
 public:
  // Null with |error| set when the codec cannot be decoded.
  static std::unique_ptr<SampleDecoder> Create(const codec::StreamInfo& stream,
                                               std::string* error);
  ~SampleDecoder();

  // Test control: decoders created from now on pack their frames tightly
  // (pitch = width rounded up to even, no padding rows) instead of padding
  // them as the platform's decoders do.
  static void SetTightVideoFrames(bool tight);

  // How the platform's decoders lay frames out: H.264, HEVC and the other
  // macroblock codecs code whole 16 x 16 macroblocks (1080 rows -> 1088) in
  // rows aligned to 64 bytes; VP8 and VP9 frames are laid out as libvpx
  // allocates them: the size rounded up to 16 (VP8) or 8 (VP9), a 32-pixel
  // border on each side inside the pitch, the pitch aligned to 32.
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
  // An NV12 frame buffer of |layout|: a pooled one nobody else holds any
  // more, or a new one with its padding filled. Null when none can be made.
  ComPtr<IMFMediaBuffer> TakeFrameBuffer(const Nv12Layout& layout);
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
  // Where output without a timestamp is placed: after the previous one.
  int64_t next_time_ = 0;
  // Fixed at creation from the test control.
  bool tight_ = false;
  Nv12Layout layout_;
  bool format_changed_ = false;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SAMPLE_DECODER_H_
