#include "platform/mf/mf/sample_decoder.h"

#include <cstring>
#include <limits>

#include "platform/mf/mf/com_util.h"

namespace mf {
namespace {

constexpr DWORD kFourCcNv12 = 0x3231564E;

HRESULT CopyToNewBuffer(const void* data, size_t size, IMFMediaBuffer** out) {
  if (size == 0 || size > std::numeric_limits<DWORD>::max())
    return E_INVALIDARG;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), buffer.Receive());
  if (FAILED(hr))
    return hr;
  BYTE* dst = nullptr;
  DWORD max_length = 0;
  hr = buffer->Lock(&dst, &max_length, nullptr);
  if (FAILED(hr))
    return hr;
  if (max_length < size) {
    buffer->Unlock();
    return E_FAIL;
  }
  memcpy(dst, data, size);
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(size));
  *out = buffer.Detach();
  return S_OK;
}

}  // namespace

std::unique_ptr<SampleDecoder> SampleDecoder::Create(
    const codec::StreamInfo& stream,
    std::string* error) {
  std::unique_ptr<SampleDecoder> decoder(new SampleDecoder(stream));
  if (stream.kind == codec::StreamKind::kVideo) {
    if (stream.width <= 0 || stream.height <= 0) {
      *error = "video stream without a frame size";
      return nullptr;
    }
    codec::VideoDecoderOptions options;
    decoder->video_ = codec::VideoDecoder::Create(stream, options, error);
    if (!decoder->video_)
      return nullptr;
  } else if (stream.kind == codec::StreamKind::kAudio) {
    codec::AudioDecoderOptions options;
    decoder->audio_ = codec::AudioDecoder::Create(stream, options, error);
    if (!decoder->audio_)
      return nullptr;
  } else {
    *error = "not an audio or video stream";
    return nullptr;
  }
  return decoder;
}

SampleDecoder::SampleDecoder(const codec::StreamInfo& stream)
    : stream_(stream) {}

SampleDecoder::~SampleDecoder() = default;

int SampleDecoder::sample_rate() const {
  return audio_ ? audio_->sample_rate() : 0;
}

int SampleDecoder::channels() const {
  return audio_ ? audio_->channels() : 0;
}

codec::Status SampleDecoder::Send(IMFSample* sample) {
  if (!sample)
    return codec::Status::kError;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.Receive())))
    return codec::Status::kError;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&data, nullptr, &length)))
    return codec::Status::kError;
  codec::Packet packet;
  packet.SetData(data, length);
  buffer->Unlock();
  LONGLONG time = 0;
  if (SUCCEEDED(sample->GetSampleTime(&time)))
    packet.pts = time;
  UINT64 dts = 0;
  if (SUCCEEDED(sample->GetUINT64(kSampleDecodeTimestamp, &dts)))
    packet.dts = static_cast<int64_t>(dts);
  LONGLONG duration = 0;
  if (SUCCEEDED(sample->GetSampleDuration(&duration)))
    packet.duration = duration;
  packet.keyframe =
      MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0) != 0;
  return video_ ? video_->Send(packet) : audio_->Send(packet);
}

codec::Status SampleDecoder::SendEndOfStream() {
  return video_ ? video_->SendEndOfStream() : audio_->SendEndOfStream();
}

codec::Status SampleDecoder::Receive(IMFSample** out) {
  *out = nullptr;
  codec::Status status;
  HRESULT hr;
  if (video_) {
    status = video_->Receive(&video_frame_);
    if (status != codec::Status::kOk)
      return status;
    hr = WrapVideo(video_frame_, out);
  } else {
    status = audio_->Receive(&audio_frame_);
    if (status != codec::Status::kOk)
      return status;
    hr = WrapAudio(audio_frame_, out);
  }
  return SUCCEEDED(hr) ? codec::Status::kOk : codec::Status::kError;
}

void SampleDecoder::Flush() {
  if (video_)
    video_->Flush();
  else
    audio_->Flush();
}

HRESULT SampleDecoder::WrapVideo(const codec::VideoFrame& frame,
                                 IMFSample** out) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = E_FAIL;
  if (frame.luma_pitch == frame.width && frame.chroma_pitch == frame.width) {
    hr = MFCreate2DMediaBuffer(frame.width, frame.height, kFourCcNv12, FALSE,
                               buffer.Receive());
    if (SUCCEEDED(hr)) {
      ComPtr<IMF2DBuffer> two_d = buffer.As<IMF2DBuffer>();
      DWORD contiguous = 0;
      if (!two_d || FAILED(two_d->GetContiguousLength(&contiguous)) ||
          contiguous != frame.data.size() ||
          FAILED(two_d->ContiguousCopyFrom(frame.data.data(), contiguous))) {
        hr = E_FAIL;
      } else {
        buffer->SetCurrentLength(contiguous);
      }
    }
  }
  if (FAILED(hr)) {
    // Odd sizes keep the decoder's own packing in a plain buffer.
    buffer.Reset();
    hr =
        CopyToNewBuffer(frame.data.data(), frame.data.size(), buffer.Receive());
    if (FAILED(hr))
      return hr;
  }
  ComPtr<IMFSample> sample;
  hr = MFCreateSample(sample.Receive());
  if (FAILED(hr))
    return hr;
  sample->AddBuffer(buffer.get());
  int64_t time = frame.pts != codec::kNoTimestamp ? frame.pts : next_time_;
  sample->SetSampleTime(time);
  if (frame.duration > 0)
    sample->SetSampleDuration(frame.duration);
  if (frame.keyframe)
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
  next_time_ = time + (frame.duration > 0 ? frame.duration : 0);
  *out = sample.Detach();
  return S_OK;
}

HRESULT SampleDecoder::WrapAudio(const codec::AudioFrame& frame,
                                 IMFSample** out) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr =
      CopyToNewBuffer(frame.samples.data(),
                      frame.samples.size() * sizeof(float), buffer.Receive());
  if (FAILED(hr))
    return hr;
  ComPtr<IMFSample> sample;
  hr = MFCreateSample(sample.Receive());
  if (FAILED(hr))
    return hr;
  sample->AddBuffer(buffer.get());
  int64_t time = frame.pts != codec::kNoTimestamp ? frame.pts : next_time_;
  int64_t duration = frame.sample_rate > 0
                         ? static_cast<int64_t>(frame.frames) *
                               codec::kUnitsPerSecond / frame.sample_rate
                         : frame.duration;
  sample->SetSampleTime(time);
  sample->SetSampleDuration(duration);
  next_time_ = time + duration;
  *out = sample.Detach();
  return S_OK;
}

}  // namespace mf
