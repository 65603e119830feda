// The module's decoder filters over the codec engine: video to NV12
// (FORMAT_VideoInfo, biCompression 'NV12') written straight into the
// downstream allocator's samples, audio to 32-bit float or 16-bit PCM.
// Sample times stay those of the segment; frames before its start (the
// preroll after a seek) are decoded but not delivered.
#ifndef PLATFORM_DSHOW_QUARTZ_DECODER_FILTERS_H_
#define PLATFORM_DSHOW_QUARTZ_DECODER_FILTERS_H_

#include <memory>
#include <vector>

#include "platform/codec/audio_decoder.h"
#include "platform/codec/video_decoder.h"
#include "platform/dshow/quartz/transform_filter.h"

namespace quartz {

// {99F5A6F5-A3C2-467D-BE15-6349A46FEC87}
DEFINE_GUID(CLSID_QuartzVideoDecoder,
            0x99F5A6F5,
            0xA3C2,
            0x467D,
            0xBE,
            0x15,
            0x63,
            0x49,
            0xA4,
            0x6F,
            0xEC,
            0x87);
// {D5578902-A632-4213-BF3F-97438B341991}
DEFINE_GUID(CLSID_QuartzAudioDecoder,
            0xD5578902,
            0xA632,
            0x4213,
            0xBF,
            0x3F,
            0x97,
            0x43,
            0x8B,
            0x34,
            0x19,
            0x91);

// NV12 with a VIDEOINFOHEADER for |width| x |height|.
void Nv12MediaType(int width, int height, REFERENCE_TIME frame, MediaType* mt);

class VideoDecoderFilter final : public TransformFilter {
 public:
  VideoDecoderFilter();

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckOutputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetOutputType(int n, MediaType* mt) override;
  HRESULT OnInputConnected(const AM_MEDIA_TYPE* mt) override;
  void OnInputDisconnected() override;
  void OutputBuffers(ALLOCATOR_PROPERTIES* props) override;
  HRESULT ProcessLocked(IMediaSample* sample) override;
  HRESULT DrainLocked() override;
  void FlushLocked() override;

 private:
  ~VideoDecoderFilter() override;
  HRESULT DeliverFramesLocked();

  codec::StreamInfo stream_;
  std::unique_ptr<codec::VideoDecoder> decoder_;
  int width_ = 0;  // of the connected output type
  int height_ = 0;
  int errors_ = 0;  // consecutive packets the codec refused
  codec::VideoFrame frame_;
};

class AudioDecoderFilter final : public TransformFilter {
 public:
  AudioDecoderFilter();

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckOutputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetOutputType(int n, MediaType* mt) override;
  HRESULT OnInputConnected(const AM_MEDIA_TYPE* mt) override;
  void OnInputDisconnected() override;
  void OutputBuffers(ALLOCATOR_PROPERTIES* props) override;
  HRESULT ProcessLocked(IMediaSample* sample) override;
  HRESULT DrainLocked() override;
  void FlushLocked() override;

 private:
  ~AudioDecoderFilter() override;
  HRESULT DeliverFramesLocked();
  HRESULT DeliverPcmLocked(const codec::AudioFrame& frame);

  codec::StreamInfo stream_;
  std::unique_ptr<codec::AudioDecoder> decoder_;
  int errors_ = 0;
  codec::AudioFrame frame_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_DECODER_FILTERS_H_
