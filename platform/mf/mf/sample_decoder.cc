#include "platform/mf/mf/sample_decoder.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf/private_guids.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kFourCcNv12 = 0x3231564E;
// Enough for the frames queued in a sink ahead of the clock; when all are
// still held, frames get buffers of their own.
constexpr size_t kMaxPooledFrameBuffers = 6;
// What padding holds: nothing a decoder promises. Zero bytes show as green
// where a reader strays outside the picture.
constexpr BYTE kPaddingByte = 0;
// libvpx's frame border on each side, in pixels, inside the pitch.
constexpr int kVpxBorder = 32;
// Pitches are multiples of this, so that half of one (the decoder's chroma
// rows) still meets the widest vector alignment a decoder asks for.
constexpr int kPitchAlign = 128;
// Buffers the decoder decodes into that nobody holds, kept for reuse.
constexpr size_t kMaxFreeLentFrames = 4;
constexpr size_t kPlaneAlign = 64;

std::atomic<bool> g_tight_video_frames{false};
std::atomic<int64_t> g_frames_in_place{0};
std::atomic<int64_t> g_frames_packed{0};

int RoundUp(int value, int multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// True when |buffer| has no reference but the caller's. The count's release
// ordering makes the last holder's accesses visible to the caller.
bool HeldOnlyByCaller(IMFMediaBuffer* buffer) {
  buffer->AddRef();
  return buffer->Release() == 1;
}

HRESULT CopyToNewBuffer(const void* data, size_t size, IMFMediaBuffer** out) {
  if (size == 0 || size > std::numeric_limits<DWORD>::max())
    return E_INVALIDARG;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(size),
                                    buffer.ReleaseAndGetAddressOf());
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
    // Tight frames have no room for what the decoder writes beyond the
    // picture; those are decoded apart and packed.
    if (!decoder->tight_)
      decoder->video_->SetPictureAllocator(decoder.get());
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
    : stream_(stream), tight_(g_tight_video_frames.load()) {
  if (stream.kind == codec::StreamKind::kVideo)
    layout_ = LayoutFor(stream.codec_name, stream.width, stream.height, tight_);
}

void SampleDecoder::VideoFrameCounts(int64_t* in_place, int64_t* packed) {
  *in_place = g_frames_in_place.load(std::memory_order_relaxed);
  *packed = g_frames_packed.load(std::memory_order_relaxed);
}

void SampleDecoder::SetTightVideoFrames(bool tight) {
  g_tight_video_frames.store(tight);
}

Nv12Layout SampleDecoder::LayoutFor(const std::string& codec_name,
                                    int width,
                                    int height,
                                    bool tight) {
  Nv12Layout layout;
  layout.width = width;
  layout.height = height;
  if (width <= 0 || height <= 0 || width > 0x4000 || height > 0x4000)
    return layout;  // no frame of that size is made
  if (tight) {
    layout.coded_width = width;
    layout.coded_height = height;
    // Both planes share the pitch: a row of chroma pairs needs it even.
    layout.pitch = RoundUp(width, 2);
    return layout;
  }
  int coded_height;
  if (codec_name == "vp9" || codec_name == "vp8") {
    const int align = codec_name == "vp9" ? 8 : 16;
    layout.coded_width = RoundUp(width, align);
    coded_height = RoundUp(height, align);
    layout.pitch = RoundUp(layout.coded_width + 2 * kVpxBorder, kPitchAlign);
  } else {
    layout.coded_width = RoundUp(width, 16);
    coded_height = RoundUp(height, 16);
    layout.pitch = RoundUp(layout.coded_width, kPitchAlign);
  }
  layout.coded_height = RoundUp(RoundUp(coded_height, 32) + 2 + 1, 2);
  return layout;
}

const std::string& SampleDecoder::last_error() const {
  return video_ ? video_->last_error() : audio_->last_error();
}

bool SampleDecoder::TakeFormatChange() {
  const bool changed = format_changed_;
  format_changed_ = false;
  return changed;
}

SampleDecoder::~SampleDecoder() {
  // The decoder gives its lent frames back as it goes.
  video_.reset();
}

SampleDecoder::LentFrame::~LentFrame() {
  free(chroma);
}

bool SampleDecoder::Allocate(const Request& request, Picture* picture) {
  // Frames are lent in the layout of the picture's own size, so that every
  // picture of one size has the same pitch (decoders predict from earlier
  // pictures at the current one's pitch); a size whose layout does not meet
  // the decoder's needs is decoded apart, all of its pictures.
  const Nv12Layout layout = LayoutFor(stream_.codec_name, request.visible_width,
                                      request.visible_height, tight_);
  if (tight_ || layout.pitch <= 0 || layout.coded_height <= 0 ||
      layout.pitch < request.min_pitch[0] ||
      layout.pitch % request.pitch_align[0] != 0 ||
      static_cast<uint64_t>(layout.pitch) * request.rows[0] + request.overread >
          static_cast<uint64_t>(layout.pitch) * layout.coded_height) {
    return false;
  }
  const int chroma_pitch = layout.pitch / 2;
  if (chroma_pitch < request.min_pitch[1] ||
      chroma_pitch < request.min_pitch[2] ||
      chroma_pitch % request.pitch_align[1] != 0 ||
      chroma_pitch % request.pitch_align[2] != 0 ||
      request.data_align > kPlaneAlign) {
    return false;
  }
  const int chroma_rows = std::max(request.rows[1], request.rows[2]);
  const size_t plane_bytes = (static_cast<size_t>(chroma_pitch) * chroma_rows +
                              request.overread + kPlaneAlign - 1) /
                             kPlaneAlign * kPlaneAlign;
  LentFrame* frame = nullptr;
  size_t free_frames = 0;
  for (auto it = lent_frames_.begin(); it != lent_frames_.end();) {
    LentFrame* f = it->get();
    const bool idle = !f->lent && HeldOnlyByCaller(f->buffer.Get());
    const bool fits = f->layout == layout && f->chroma_pitch == chroma_pitch &&
                      f->chroma_rows == chroma_rows;
    if (idle && (!fits || (frame && free_frames >= kMaxFreeLentFrames))) {
      it = lent_frames_.erase(it);
      continue;
    }
    if (idle && fits && !frame)
      frame = f;
    else if (idle)
      ++free_frames;
    ++it;
  }
  if (!frame) {
    auto made = std::make_unique<LentFrame>();
    made->layout = layout;
    made->chroma_pitch = chroma_pitch;
    made->chroma_rows = chroma_rows;
    made->chroma_plane_bytes = plane_bytes;
    made->chroma =
        static_cast<uint8_t*>(aligned_alloc(kPlaneAlign, 2 * plane_bytes));
    made->buffer = TakeFrameBuffer(layout, /*pooled=*/false);
    if (!made->chroma || !made->buffer)
      return false;
    // Rows past the picture are never shown; they start out zero rather
    // than as whatever the allocator left.
    memset(made->chroma, 0, 2 * plane_bytes);
    frame = made.get();
    lent_frames_.push_back(std::move(made));
  }
  BYTE* data = nullptr;
  if (FAILED(frame->buffer->Lock(&data, nullptr, nullptr)))
    return false;
  if (reinterpret_cast<uintptr_t>(data) % kPlaneAlign != 0) {
    frame->buffer->Unlock();
    return false;
  }
  frame->data = data;
  frame->lent = true;
  frame->interleaved = false;
  picture->data[0] = data;
  picture->pitch[0] = layout.pitch;
  picture->data[1] = frame->chroma;
  picture->data[2] = frame->chroma + plane_bytes;
  picture->pitch[1] = picture->pitch[2] = chroma_pitch;
  picture->opaque = frame;
  return true;
}

void SampleDecoder::Release(void* opaque) {
  auto* frame = static_cast<LentFrame*>(opaque);
  frame->lent = false;
  frame->data = nullptr;
  frame->buffer->Unlock();
}

ComPtr<IMFMediaBuffer> SampleDecoder::FinishLentFrame(
    LentFrame* frame,
    const codec::VideoFrame& geometry,
    const Nv12Layout& layout) {
  const int width = geometry.width;
  const int height = geometry.height;
  const int chroma_width = (width + 1) / 2;
  const int chroma_rows = (height + 1) / 2;
  const uint8_t* u = frame->chroma;
  const uint8_t* v = frame->chroma + frame->chroma_plane_bytes;
  if (frame->layout == layout) {
    // A picture shown again (a repeated frame) is already complete, and a
    // sink may be reading it.
    if (!frame->interleaved) {
      codec::InterleaveChroma(
          u, frame->chroma_pitch, v, frame->chroma_pitch,
          frame->data + static_cast<size_t>(layout.pitch) * layout.coded_height,
          layout.pitch, chroma_width, chroma_rows);
      frame->interleaved = true;
    }
    frame->buffer->SetCurrentLength(static_cast<DWORD>(layout.FrameBytes()));
    return frame->buffer;
  }
  // Decoded before the stream changed its size: packed into a frame of its
  // own layout.
  ComPtr<IMFMediaBuffer> buffer = TakeFrameBuffer(layout, /*pooled=*/true);
  BYTE* data = nullptr;
  if (!buffer || FAILED(buffer->Lock(&data, nullptr, nullptr)))
    return nullptr;
  codec::CopyPlane(frame->data, frame->layout.pitch, data, layout.pitch, width,
                   height);
  codec::InterleaveChroma(
      u, frame->chroma_pitch, v, frame->chroma_pitch,
      data + static_cast<size_t>(layout.pitch) * layout.coded_height,
      layout.pitch, chroma_width, chroma_rows);
  buffer->Unlock();
  return buffer;
}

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
  if (FAILED(
          sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf())))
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
    ComPtr<IMFMediaBuffer> packed;
    Nv12Layout layout;
    const codec::VideoDecoder::PackTarget target =
        [this, &packed, &layout](const codec::VideoFrame& frame) {
          codec::VideoDecoder::PackPlanes planes;
          layout =
              LayoutFor(stream_.codec_name, frame.width, frame.height, tight_);
          packed = TakeFrameBuffer(layout, /*pooled=*/true);
          BYTE* data = nullptr;
          if (packed && FAILED(packed->Lock(&data, nullptr, nullptr)))
            packed.Reset();
          if (!packed)
            return planes;
          planes.luma = data;
          planes.luma_pitch = layout.pitch;
          planes.chroma =
              data + static_cast<size_t>(layout.pitch) * layout.coded_height;
          planes.chroma_pitch = layout.pitch;
          return planes;
        };
    void* picture = nullptr;
    status = video_->ReceivePicture(&video_frame_, target, &picture);
    if (packed)
      packed->Unlock();
    if (status != codec::Status::kOk)
      return status;
    if (picture) {
      layout = LayoutFor(stream_.codec_name, video_frame_.width,
                         video_frame_.height, tight_);
      packed = FinishLentFrame(static_cast<LentFrame*>(picture), video_frame_,
                               layout);
    }
    // A frame that got no buffer of its layout cannot be handed out.
    if (!packed)
      return codec::Status::kError;
    (picture && layout == static_cast<LentFrame*>(picture)->layout
         ? g_frames_in_place
         : g_frames_packed)
        .fetch_add(1, std::memory_order_relaxed);
    hr = WrapVideo(video_frame_, packed.Get(), out);
    // The stream changed its picture size mid-way (a new sequence header).
    if (SUCCEEDED(hr) && layout != layout_) {
      layout_ = layout;
      format_changed_ = true;
    }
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

ComPtr<IMFMediaBuffer> SampleDecoder::TakeFrameBuffer(const Nv12Layout& layout,
                                                      bool pooled) {
  const uint64_t size = layout.FrameBytes();
  if (layout.pitch <= 0 || size == 0 || size > 0xFFFFFFFFu)
    return nullptr;
  for (auto it = frame_buffers_.begin();
       pooled && it != frame_buffers_.end();) {
    if (it->layout != layout) {
      it = frame_buffers_.erase(it);  // the stream changed size
      continue;
    }
    if (HeldOnlyByCaller(it->buffer.Get())) {
      it->buffer->SetCurrentLength(static_cast<DWORD>(size));
      return it->buffer;
    }
    ++it;
  }
  // A 2-D buffer as wide as the pitch: Lock2D gives that pitch, and the
  // chroma plane follows coded_height luma rows.
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(MFCreate2DMediaBuffer(layout.pitch, layout.coded_height,
                                   kFourCcNv12, FALSE,
                                   buffer.ReleaseAndGetAddressOf()))) {
    return nullptr;
  }
  ComPtr<IMF2DBuffer> two_d;
  buffer.As(&two_d);
  DWORD contiguous = 0;
  if (!two_d || FAILED(two_d->GetContiguousLength(&contiguous)) ||
      contiguous != size) {
    return nullptr;
  }
  // The decoder writes only the picture; the rest stays as filled here.
  BYTE* data = nullptr;
  if (FAILED(buffer->Lock(&data, nullptr, nullptr)))
    return nullptr;
  memset(data, kPaddingByte, contiguous);
  buffer->Unlock();
  buffer->SetCurrentLength(contiguous);
  if (pooled && frame_buffers_.size() < kMaxPooledFrameBuffers)
    frame_buffers_.push_back({buffer, layout});
  return buffer;
}

HRESULT SampleDecoder::WrapVideo(const codec::VideoFrame& frame,
                                 IMFMediaBuffer* packed,
                                 IMFSample** out) {
  ComPtr<IMFMediaBuffer> buffer(packed);
  if (!buffer)
    return E_POINTER;
  HRESULT hr;
  ComPtr<IMFSample> sample;
  hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  sample->AddBuffer(buffer.Get());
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
  HRESULT hr = CopyToNewBuffer(frame.samples.data(),
                               frame.samples.size() * sizeof(float),
                               buffer.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  ComPtr<IMFSample> sample;
  hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  sample->AddBuffer(buffer.Get());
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
