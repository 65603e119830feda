// The decoder the session puts between a source stream and its stream sink:
// compressed IMFSamples in, decoded IMFSamples out (NV12 video in one
// IMF2DBuffer with luma pitch = width and chroma right after luma, or
// interleaved 32-bit float PCM). Single-threaded: the branch's pump thread
// drives it.
#ifndef PLATFORM_MF_MF_SAMPLE_DECODER_H_
#define PLATFORM_MF_MF_SAMPLE_DECODER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/codec/audio_decoder.h"
#include "platform/codec/media_types.h"
#include "platform/codec/video_decoder.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/com_util.h"

namespace mf {

class SampleDecoder {
 public:
  // Null with |error| set when the codec cannot be decoded.
  static std::unique_ptr<SampleDecoder> Create(const codec::StreamInfo& stream,
                                               std::string* error);
  ~SampleDecoder();

  bool is_video() const { return video_ != nullptr; }
  // The output format: frame size, or sample rate and channels. The frame
  // size is the container's until a decoded frame brings another.
  int width() const { return output_width_; }
  int height() const { return output_height_; }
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

 private:
  explicit SampleDecoder(const codec::StreamInfo& stream);
  // A tightly packed NV12 frame buffer of |width| x |height| whose
  // contiguous length is |size|: a pooled one nobody else holds any more, or
  // a new one. Null when none can be made.
  ComPtr<IMFMediaBuffer> TakeFrameBuffer(int width, int height, size_t size);
  // |packed| holds the frame's pixels already, or is null when they are in
  // frame.data.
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
    int width = 0;
    int height = 0;
  };
  std::vector<PooledBuffer> frame_buffers_;
  // Where output without a timestamp is placed: after the previous one.
  int64_t next_time_ = 0;
  int output_width_;
  int output_height_;
  bool format_changed_ = false;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SAMPLE_DECODER_H_
