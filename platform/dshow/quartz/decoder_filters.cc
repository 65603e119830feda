/*
 * Drives a codec decoder inside each of two filters, turning compressed samples into NV12 pictures
 * or interleaved PCM. The input connection comes first: it creates the decoder from the stream
 * description behind the media type, and the output types and their checks are then derived from
 * that. While streaming, a sample becomes a packet, SendPacket feeds it to the decoder, and
 * DeliverFramesLocked pulls out what is ready and pushes it downstream. An error count and a
 * first-after-flush flag carry over between calls, and a flush resets both. Methods ending in
 * Locked take no lock themselves, while connecting and disconnecting swap the decoder under
 * streaming_lock_.
 */
#include "platform/dshow/quartz/decoder_filters.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "platform/dshow/quartz/codec_stream.h"

namespace quartz {

namespace {

// Consecutive packets refused by the codec before the stream counts as
// broken.
constexpr int kMaxDecodeErrors = 25;
// The characters N, V, 1, 2 from the lowest byte up: 0x4E, 0x56, 0x31, 0x32.
constexpr DWORD kNv12FourCC = 0x3231564E;

// Times go over in DirectShow's 100 ns units without conversion, so a decoded pts can be put back
// on an output sample as it is. A sample without times leaves pts at the packet's default.
codec::Packet PacketFrom(IMediaSample* sample) {
  codec::Packet packet;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  LONG n = sample->GetActualDataLength();
  if (p && n > 0)
    packet.SetData(p, static_cast<size_t>(n));
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime can succeed with a start alone (VFW_S_NO_STOP_TIME), so the duration needs exactly
  // S_OK. Start 400000 and stop 800000 give a duration of 400000, which is 40 ms.
  HRESULT hr = sample->GetTime(&start, &stop);
  if (SUCCEEDED(hr)) {
    packet.pts = start;
    if (hr == S_OK && stop > start)
      packet.duration = stop - start;
  }
  // IsSyncPoint says no with S_FALSE, which is a success code, so the test must be against S_OK.
  packet.keyframe = sample->IsSyncPoint() == S_OK;
  return packet;
}

// The result points into the format block of |mt| and lives no longer than it does. The size check
// comes before the cast, so callers may read each WAVEFORMATEX field once they have a non-null
// pointer.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* mt) {
  if (mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
}

void PcmMediaType(int rate, int channels, bool is_float, MediaType* mt) {
  mt->Clear();
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<WORD>(channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(rate);
  wfx.wBitsPerSample = is_float ? 32 : 16;
  // Bytes for one sample of all channels. 16-bit stereo gives 2 * 16 / 8 = 4, and at 48000 Hz the
  // next line makes that 192000 bytes a second.
  wfx.nBlockAlign = static_cast<WORD>(channels * wfx.wBitsPerSample / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
  AM_MEDIA_TYPE* t = mt->get();
  t->majortype = MEDIATYPE_Audio;
  t->subtype = is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  t->bFixedSizeSamples = TRUE;
  t->lSampleSize = wfx.nBlockAlign;
  t->formattype = FORMAT_WaveFormatEx;
  mt->SetFormat(&wfx, sizeof(wfx));
}

}  // namespace

// NV12 in DirectShow has one stride for both planes, given as biWidth; the
// picture is rcSource. An odd width needs an even stride for its chroma.
int Nv12Stride(int width) {
  // 853 becomes 854, while 854 stays as it is.
  return width + (width & 1);
}

// The buffer size follows the same formula as OutputBuffers and the size checks in
// DeliverFramesLocked; change them together, or samples will be too small for the type they carry.
void Nv12MediaType(int width, int height, REFERENCE_TIME frame, MediaType* mt) {
  mt->Clear();
  const int stride = Nv12Stride(width);
  VIDEOINFOHEADER vih = {};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frame;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = stride;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 12;
  vih.bmiHeader.biCompression = kNv12FourCC;
  // Chroma has half the rows, rounded up. For 853 x 481 the stride is 854, luma takes 854 * 481 =
  // 410774 bytes, chroma 854 * 241 = 205814, together 616588.
  vih.bmiHeader.biSizeImage =
      static_cast<DWORD>(stride * height + stride * ((height + 1) / 2));
  AM_MEDIA_TYPE* t = mt->get();
  t->majortype = MEDIATYPE_Video;
  t->subtype = MEDIASUBTYPE_NV12;
  t->bFixedSizeSamples = TRUE;
  t->bTemporalCompression = FALSE;
  t->lSampleSize = vih.bmiHeader.biSizeImage;
  t->formattype = FORMAT_VideoInfo;
  mt->SetFormat(&vih, sizeof(vih));
}

// ---------------------------------------------------------------------------
// VideoDecoderFilter
// ---------------------------------------------------------------------------

VideoDecoderFilter::VideoDecoderFilter()
    : TransformFilter(CLSID_QuartzVideoDecoder) {}

VideoDecoderFilter::~VideoDecoderFilter() = default;

// Subtype and format block alone are not enough: the type must also lead to a codec stream, since
// the decoder is built from that. Its width and height must be positive because the output type
// and buffer size are computed from them.
HRESULT VideoDecoderFilter::CheckInputType(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype != MEDIATYPE_Video)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->subtype != MEDIASUBTYPE_AVC1 && mt->subtype != MEDIASUBTYPE_H264 &&
      mt->subtype != MEDIASUBTYPE_VP80 && mt->subtype != MEDIASUBTYPE_VP90)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->formattype != FORMAT_VideoInfo &&
      mt->formattype != FORMAT_VideoInfo2 &&
      mt->formattype != FORMAT_MPEG2Video)
    return VFW_E_TYPE_NOT_ACCEPTED;
  ComPtr<IQuartzCodecStream> s = CodecStreamOf(mt);
  if (!s || s->Stream().kind != codec::StreamKind::kVideo ||
      s->Stream().width <= 0 || s->Stream().height <= 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// The decoder is created before the lock is taken, so a failure leaves the filter's state as it
// was and the lock is held just for the swap.
HRESULT VideoDecoderFilter::OnInputConnected(const AM_MEDIA_TYPE* mt) {
  ComPtr<IQuartzCodecStream> s = CodecStreamOf(mt);
  if (!s)
    return VFW_E_TYPE_NOT_ACCEPTED;
  std::string error;
  codec::VideoDecoderOptions options;
  options.threads = 1;
  auto decoder = codec::VideoDecoder::Create(s->Stream(), options, &error);
  if (!decoder)
    return VFW_E_UNSUPPORTED_VIDEO;
  std::lock_guard<std::mutex> hold(streaming_lock_);
  stream_ = s->Stream();
  decoder_ = std::move(decoder);
  width_ = stream_.width;
  height_ = stream_.height;
  return S_OK;
}

// With the decoder gone, ProcessLocked answers VFW_E_NOT_CONNECTED and DrainLocked does nothing.
void VideoDecoderFilter::OnInputDisconnected() {
  std::lock_guard<std::mutex> hold(streaming_lock_);
  decoder_.reset();
}

HRESULT VideoDecoderFilter::CheckOutputType(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_NV12 ||
      mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  // The width compared is the stride, so a picture 853 wide needs biWidth 854. The sign of
  // biHeight is ignored, as YUV formats are top-down with either sign.
  if (vih->bmiHeader.biWidth != Nv12Stride(width_) ||
      std::abs(vih->bmiHeader.biHeight) != height_)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT VideoDecoderFilter::GetOutputType(int n, MediaType* mt) {
  if (n < 0)
    return E_INVALIDARG;
  // There is one output type. VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with
  // S_OK to know that |mt| was filled.
  if (n > 0)
    return VFW_S_NO_MORE_ITEMS;
  REFERENCE_TIME frame = 0;
  if (stream_.frame_rate_num > 0 && stream_.frame_rate_den > 0) {
    // Frame time in 100 ns units, truncated: 30000/1001 frames a second gives 333666. A stream
    // without a usable rate keeps 0.
    frame = static_cast<REFERENCE_TIME>(10000000.0 * stream_.frame_rate_den /
                                        stream_.frame_rate_num);
  }
  Nv12MediaType(width_, height_, frame, mt);
  return S_OK;
}

// One buffer holds one whole picture at the connected size; 1920 x 1080 needs 1920 * 1080 + 1920 *
// 540 = 3110400 bytes. A later, larger picture has to fit the same buffers or DeliverFramesLocked
// refuses it.
void VideoDecoderFilter::OutputBuffers(ALLOCATOR_PROPERTIES* props) {
  const int stride = Nv12Stride(width_);
  props->cbBuffer = stride * height_ + stride * ((height_ + 1) / 2);
  props->cBuffers = 3;
  props->cbAlign = 16;
  props->cbPrefix = 0;
}

namespace {

// Sends one packet to |decoder|, delivering its frames whenever it asks for
// room. A refused packet is skipped; a run of kMaxDecodeErrors of them stops
// the stream (|stream_error|), as a decoder that gives up does.
template <typename Decoder, typename Deliver, typename StreamErrorFn>
HRESULT SendPacket(Decoder* decoder,
                   const codec::Packet& packet,
                   int* errors,
                   Deliver deliver,
                   StreamErrorFn stream_error) {
  // kAgain means the packet was not taken, so the same packet is sent again after deliver() has
  // emptied the decoder. The limit keeps a decoder that never makes room from holding the thread
  // here.
  for (int tries = 0; tries < 64; ++tries) {
    const codec::Status st = decoder->Send(packet);
    if (st == codec::Status::kAgain) {
      HRESULT hr = deliver();
      if (FAILED(hr))
        return hr;
      continue;
    }
    if (st == codec::Status::kError) {
      // The first 24 refusals in a row return S_OK, so upstream keeps sending; the 25th reports
      // the error and fails.
      if (++*errors >= kMaxDecodeErrors) {
        stream_error();
        return VFW_E_RUNTIME_ERROR;
      }
      return S_OK;
    }
    *errors = 0;
    break;
  }
  // One packet can release several frames or none, so whatever is ready goes out before the next
  // packet arrives.
  return deliver();
}

}  // namespace

HRESULT VideoDecoderFilter::ProcessLocked(IMediaSample* sample) {
  if (!decoder_)
    return VFW_E_NOT_CONNECTED;
  // Data after a gap must not be decoded against older pictures. Until a frame has gone out after
  // a flush the decoder is not flushed a second time.
  if (sample->IsDiscontinuity() == S_OK && !first_after_flush_) {
    decoder_->Flush();
  }
  return SendPacket(
      decoder_.get(), PacketFrom(sample), &errors_,
      [this] { return DeliverFramesLocked(); },
      [this] { StreamError(VFW_E_INVALID_FILE_FORMAT); });
}

// Receive calls |target| once it knows the picture's size, and the decoder then writes straight
// into the sample obtained there. When |target| returns empty planes the frame stays in frame_'s
// own memory and is copied below. The loop ends when the decoder wants more input or has reached
// its end.
HRESULT VideoDecoderFilter::DeliverFramesLocked() {
  for (;;) {
    // Declared inside the loop so that each turn gives up its sample before asking the allocator
    // for another.
    ComPtr<IMediaSample> out;
    // The callback can return nothing but planes, so an allocator failure is carried out through
    // this variable and read after Receive.
    HRESULT get_hr = S_OK;
    codec::VideoDecoder::PackTarget target =
        [&](const codec::VideoFrame& f) -> codec::VideoDecoder::PackPlanes {
      codec::VideoDecoder::PackPlanes planes;
      get_hr = output()->GetDeliveryBuffer(out.ReleaseAndGetAddressOf());
      if (FAILED(get_hr) || !out)
        return planes;
      // NV12 at the media type's one stride.
      const size_t stride = static_cast<size_t>(Nv12Stride(f.width));
      const size_t size = stride * f.height + stride * ((f.height + 1) / 2);
      // A picture of another size must not be written yet, as downstream has not agreed to it. The
      // sample is kept in |out| for the copy further down.
      if (f.width != width_ || f.height != height_ ||
          size > static_cast<size_t>(out->GetSize()))
        return planes;
      BYTE* p = nullptr;
      out->GetPointer(&p);
      planes.luma = p;
      planes.luma_pitch = static_cast<int>(stride);
      // The chroma plane starts right after the last luma row, at stride * height.
      planes.chroma = p + stride * f.height;
      planes.chroma_pitch = static_cast<int>(stride);
      return planes;
    };
    codec::Status st = decoder_->Receive(&frame_, target);
    if (st == codec::Status::kAgain || st == codec::Status::kEnd)
      return S_OK;
    if (st == codec::Status::kError) {
      if (++errors_ >= kMaxDecodeErrors) {
        StreamError(VFW_E_INVALID_FILE_FORMAT);
        return VFW_E_RUNTIME_ERROR;
      }
      continue;
    }
    // Checked before |out|, so that the caller sees the allocator's own error rather than
    // E_UNEXPECTED.
    if (FAILED(get_hr))
      return get_hr;
    if (!out)
      return E_UNEXPECTED;
    if (frame_.width != width_ || frame_.height != height_) {
      // A new size: the renderer must accept it on the fly.
      MediaType mt;
      Nv12MediaType(frame_.width, frame_.height, 0, &mt);
      ComPtr<IPin> peer = output()->peer();
      const size_t stride = static_cast<size_t>(Nv12Stride(frame_.width));
      const size_t chroma_rows = static_cast<size_t>((frame_.height + 1) / 2);
      const size_t size = stride * frame_.height + stride * chroma_rows;
      // QueryAccept refuses with S_FALSE, hence the comparison with S_OK. The sample still has the
      // size agreed at connection: with 1280 x 720 buffers of 1382400 bytes, 640 x 360 needs
      // 345600 and fits, while 1920 x 1080 needs 3110400 and ends the stream, unless the allocator
      // gave larger buffers.
      if (!peer || peer->QueryAccept(mt.get()) != S_OK ||
          size > static_cast<size_t>(out->GetSize())) {
        StreamError(VFW_E_TYPE_NOT_ACCEPTED);
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      // From here on, frames of this size pass the check in |target| and are decoded directly into
      // the sample again.
      width_ = frame_.width;
      height_ = frame_.height;
      out->SetMediaType(mt.get());
      BYTE* p = nullptr;
      out->GetPointer(&p);
      // The frame came packed at its own pitches; the sample has one stride.
      const uint8_t* luma = frame_.data.data();
      const uint8_t* chroma = frame_.chroma();
      for (int row = 0; row < frame_.height; ++row) {
        memcpy(p + row * stride,
               luma + static_cast<size_t>(row) * frame_.luma_pitch,
               static_cast<size_t>(frame_.width));
      }
      for (size_t row = 0; row < chroma_rows; ++row) {
        memcpy(p + stride * frame_.height + row * stride,
               chroma + row * static_cast<size_t>(frame_.chroma_pitch),
               static_cast<size_t>(frame_.chroma_pitch));
      }
      out->SetActualDataLength(static_cast<LONG>(size));
    } else {
      const int chroma_pitch = frame_.chroma_pitch;
      out->SetActualDataLength(static_cast<LONG>(
          frame_.luma_size() +
          static_cast<size_t>(chroma_pitch) * ((frame_.height + 1) / 2)));
    }
    // first_after_flush_ is left alone here, so the discontinuity mark goes to the first frame
    // that is really delivered.
    if (frame_.pts != codec::kNoTimestamp && frame_.pts < 0)
      continue;  // preroll before the segment's start
    if (frame_.pts != codec::kNoTimestamp) {
      REFERENCE_TIME start = frame_.pts;
      // Keeps stop after start when the duration is unknown: start 400000 with duration 0 gives
      // stop 400001.
      REFERENCE_TIME stop = start + std::max<int64_t>(1, frame_.duration);
      out->SetTime(&start, &stop);
    }
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(first_after_flush_ ? TRUE : FALSE);
    first_after_flush_ = false;
    HRESULT hr = output()->Deliver(out.Get());
    if (FAILED(hr))
      return hr;
  }
}

// Order matters: the end-of-stream mark makes the decoder release the frames it holds back, they
// are delivered, and the flush then readies it for packets of a later stream. The flush happens
// even if delivery failed, and the delivery result is returned.
HRESULT VideoDecoderFilter::DrainLocked() {
  if (!decoder_)
    return S_OK;
  decoder_->SendEndOfStream();
  HRESULT hr = DeliverFramesLocked();
  decoder_->Flush();
  return hr;
}

// Old errors must not count against the data that follows, and the next delivered frame has to be
// marked as a discontinuity.
void VideoDecoderFilter::FlushLocked() {
  if (decoder_)
    decoder_->Flush();
  errors_ = 0;
  first_after_flush_ = true;
}

// ---------------------------------------------------------------------------
// AudioDecoderFilter
// ---------------------------------------------------------------------------

AudioDecoderFilter::AudioDecoderFilter()
    : TransformFilter(CLSID_QuartzAudioDecoder) {}

AudioDecoderFilter::~AudioDecoderFilter() = default;

HRESULT AudioDecoderFilter::CheckInputType(const AM_MEDIA_TYPE* mt) {
  if (mt->majortype != MEDIATYPE_Audio || !WaveFormat(mt))
    return VFW_E_TYPE_NOT_ACCEPTED;
  ComPtr<IQuartzCodecStream> s = CodecStreamOf(mt);
  if (!s || s->Stream().kind != codec::StreamKind::kAudio)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Plain PCM needs no decoder; the renderer takes it directly.
  if (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AudioDecoderFilter::OnInputConnected(const AM_MEDIA_TYPE* mt) {
  ComPtr<IQuartzCodecStream> s = CodecStreamOf(mt);
  if (!s)
    return VFW_E_TYPE_NOT_ACCEPTED;
  std::string error;
  codec::AudioDecoderOptions options;
  auto decoder = codec::AudioDecoder::Create(s->Stream(), options, &error);
  if (!decoder)
    return VFW_E_UNSUPPORTED_AUDIO;
  std::lock_guard<std::mutex> hold(streaming_lock_);
  stream_ = s->Stream();
  decoder_ = std::move(decoder);
  return S_OK;
}

void AudioDecoderFilter::OnInputDisconnected() {
  std::lock_guard<std::mutex> hold(streaming_lock_);
  decoder_.reset();
}

// Rate and channel count are compared with the decoder's values, not the input type's, so without
// a decoder no type passes.
HRESULT AudioDecoderFilter::CheckOutputType(const AM_MEDIA_TYPE* mt) {
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  if (mt->majortype != MEDIATYPE_Audio || !wfx || !decoder_)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Subtype, format tag and sample width must agree. A WAVE_FORMAT_EXTENSIBLE block fails here
  // even if it describes the same samples.
  const bool is_float = mt->subtype == MEDIASUBTYPE_IEEE_FLOAT &&
                        wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT &&
                        wfx->wBitsPerSample == 32;
  const bool is_pcm16 = mt->subtype == MEDIASUBTYPE_PCM &&
                        wfx->wFormatTag == WAVE_FORMAT_PCM &&
                        wfx->wBitsPerSample == 16;
  if ((!is_float && !is_pcm16) ||
      wfx->nSamplesPerSec != static_cast<DWORD>(decoder_->sample_rate()) ||
      wfx->nChannels != decoder_->channels())
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT AudioDecoderFilter::GetOutputType(int n, MediaType* mt) {
  if (n < 0)
    return E_INVALIDARG;
  // Index 0 is float and index 1 is 16-bit PCM, so a caller that goes through them in order meets
  // float first.
  if (n > 1 || !decoder_)
    return VFW_S_NO_MORE_ITEMS;
  PcmMediaType(decoder_->sample_rate(), decoder_->channels(), n == 0, mt);
  return S_OK;
}

void AudioDecoderFilter::OutputBuffers(ALLOCATOR_PROPERTIES* props) {
  // Not tied to the codec's frame size, since DeliverPcmLocked splits long frames. At 8 bytes per
  // stereo float frame one buffer holds 8192 frames.
  props->cbBuffer = 64 * 1024;
  props->cBuffers = 8;
  props->cbAlign = 1;
  props->cbPrefix = 0;
}

HRESULT AudioDecoderFilter::ProcessLocked(IMediaSample* sample) {
  if (!decoder_)
    return VFW_E_NOT_CONNECTED;
  return SendPacket(
      decoder_.get(), PacketFrom(sample), &errors_,
      [this] { return DeliverFramesLocked(); },
      [this] { StreamError(VFW_E_INVALID_FILE_FORMAT); });
}

HRESULT AudioDecoderFilter::DeliverFramesLocked() {
  for (;;) {
    codec::Status st = decoder_->Receive(&frame_);
    if (st == codec::Status::kAgain || st == codec::Status::kEnd)
      return S_OK;
    if (st == codec::Status::kError) {
      if (++errors_ >= kMaxDecodeErrors) {
        StreamError(VFW_E_INVALID_FILE_FORMAT);
        return VFW_E_RUNTIME_ERROR;
      }
      continue;
    }
    HRESULT hr = DeliverPcmLocked(frame_);
    if (FAILED(hr))
      return hr;
  }
}

// Trims what lies before the segment's start, then cuts the rest into as many samples as the
// buffers require, converting to 16 bits if that was the agreed type. Empty or malformed frames
// count as success and deliver nothing.
HRESULT AudioDecoderFilter::DeliverPcmLocked(const codec::AudioFrame& frame) {
  const int channels = frame.channels;
  const int rate = frame.sample_rate;
  if (channels <= 0 || rate <= 0 || frame.frames <= 0)
    return S_OK;
  // The rate is a divisor below, so zero or a negative value falls back to normal speed.
  const double seg_rate = input()->rate() > 0 ? input()->rate() : 1.0;
  int first = 0;
  REFERENCE_TIME pts = frame.pts;
  if (pts != codec::kNoTimestamp && pts < 0) {
    // Drop the part before the segment's start (sample times are scaled by
    // the rate; sample counts are not).
    const double skip = -static_cast<double>(pts) * seg_rate * rate / 1e7;
    first =
        static_cast<int>(std::min<double>(frame.frames, std::llround(skip)));
    if (first >= frame.frames)
      return S_OK;
    // The first sample kept lies at the segment's start.
    pts = 0;
  }
  const bool is_float =
      output()->connection_type()->subtype == MEDIASUBTYPE_IEEE_FLOAT;
  const int bytes_per_frame = channels * (is_float ? 4 : 2);
  int done = first;
  while (done < frame.frames) {
    ComPtr<IMediaSample> out;
    HRESULT hr = output()->GetDeliveryBuffer(out.GetAddressOf());
    if (FAILED(hr))
      return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    const int room = out->GetSize() / bytes_per_frame;
    const int n = std::min(room, frame.frames - done);
    // A buffer too small for even one frame would leave |done| unchanged and the loop endless.
    if (n <= 0)
      return VFW_E_BUFFER_OVERFLOW;
    const float* src =
        frame.samples.data() + static_cast<size_t>(done) * channels;
    if (is_float) {
      memcpy(p, src, static_cast<size_t>(n) * bytes_per_frame);
    } else {
      auto* dst = reinterpret_cast<int16_t*>(p);
      for (int i = 0; i < n * channels; ++i) {
        // Clamping must come before scaling: 1.2 would become about 39320, beyond the int16_t
        // range.
        float v = std::clamp(src[i], -1.0f, 1.0f);
        dst[i] = static_cast<int16_t>(std::lrint(v * 32767.0f));
      }
    }
    out->SetActualDataLength(n * bytes_per_frame);
    if (pts != codec::kNoTimestamp) {
      // Both times are computed from the frame offset rather than added up, so rounding does not
      // build up and each stop equals the next start. At 48000 Hz and rate 1, 10000 frames split
      // at 8192 give 0 to 1706666 and 1706666 to 2083333, relative to |pts|.
      REFERENCE_TIME start = pts + static_cast<REFERENCE_TIME>(
                                       (done - first) * 1e7 / rate / seg_rate);
      REFERENCE_TIME stop =
          pts + static_cast<REFERENCE_TIME>((done - first + n) * 1e7 / rate /
                                            seg_rate);
      out->SetTime(&start, &stop);
    }
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(first_after_flush_ ? TRUE : FALSE);
    first_after_flush_ = false;
    hr = output()->Deliver(out.Get());
    if (FAILED(hr))
      return hr;
    done += n;
  }
  return S_OK;
}

// Same order as for video: mark the end, deliver what was held back, then flush so the decoder
// takes packets again.
HRESULT AudioDecoderFilter::DrainLocked() {
  if (!decoder_)
    return S_OK;
  decoder_->SendEndOfStream();
  HRESULT hr = DeliverFramesLocked();
  decoder_->Flush();
  return hr;
}

void AudioDecoderFilter::FlushLocked() {
  if (decoder_)
    decoder_->Flush();
  errors_ = 0;
  first_after_flush_ = true;
}

}  // namespace quartz
