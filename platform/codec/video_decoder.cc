#include "platform/codec/video_decoder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/codec/codec_config.h"
#include "platform/codec/ffmpeg_internal.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <libyuv/planar_functions.h>

namespace codec {

namespace {

// Bytes after a plane's last row that the decoders' vector loads may read:
// FFmpeg's own pool leaves 16 plus its widest stride alignment (64).
constexpr size_t kOverread = 16 + 64;
// The widest vector alignment the decoders assume of a plane.
constexpr size_t kDataAlign = 64;

bool IsPlanar420(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// The pictures lent to one decoder and not yet given back, so that a frame
// can be told to be one of them.
struct LentPictures;

// One picture the caller's allocator lent: three planes, each an AVBuffer
// whose release counts down; the last gives the picture back.
struct LentPicture {
  LentPictures* registry = nullptr;
  VideoDecoder::PictureAllocator* allocator = nullptr;
  void* opaque = nullptr;
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
  std::atomic<int> planes{3};
};

struct LentPictures {
  std::mutex lock;  // frame threads may lend and release concurrently
  std::set<const void*> live;
  VideoDecoder::PictureAllocator* allocator = nullptr;

  bool Contains(const void* picture) {
    std::lock_guard<std::mutex> hold(lock);
    return live.count(picture) != 0;
  }
};

void ReleasePlane(void* holder, uint8_t* /*data*/) {
  auto* lent = static_cast<LentPicture*>(holder);
  if (lent->planes.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  {
    std::lock_guard<std::mutex> hold(lent->registry->lock);
    lent->registry->live.erase(lent);
  }
  lent->allocator->Release(lent->opaque);
  delete lent;
}

// get_buffer2: planar 4:2:0 pictures go into the allocator's memory when it
// has memory that meets the decoder's alignment and padding; everything else
// into FFmpeg's own.
int LendPicture(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* registry = static_cast<LentPictures*>(context->opaque);
  if (!registry || !registry->allocator || !IsPlanar420(frame->format) ||
      !(context->codec->capabilities & AV_CODEC_CAP_DR1) || frame->width <= 0 ||
      frame->height <= 0) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  int width = frame->width;
  int height = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(context, &width, &height, align);
  VideoDecoder::PictureAllocator::Request request;
  request.width = frame->width;
  request.height = frame->height;
  request.visible_width = context->width;
  request.visible_height = context->height;
  request.min_pitch[0] = width;
  request.min_pitch[1] = request.min_pitch[2] = (width + 1) / 2;
  request.rows[0] = height;
  request.rows[1] = request.rows[2] = (height + 1) / 2;
  for (int i = 0; i < 3; ++i)
    request.pitch_align[i] = align[i] > 0 ? align[i] : 1;
  request.overread = kOverread;
  request.data_align = kDataAlign;
  VideoDecoder::PictureAllocator::Picture picture;
  if (!registry->allocator->Allocate(request, &picture))
    return avcodec_default_get_buffer2(context, frame, flags);
  bool fits = true;
  for (int i = 0; i < 3; ++i) {
    fits = fits && picture.data[i] &&
           picture.pitch[i] >= request.min_pitch[i] &&
           picture.pitch[i] % request.pitch_align[i] == 0 &&
           reinterpret_cast<uintptr_t>(picture.data[i]) % kDataAlign == 0;
  }
  if (!fits) {
    registry->allocator->Release(picture.opaque);
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  auto* lent = new LentPicture;
  lent->registry = registry;
  lent->allocator = registry->allocator;
  lent->opaque = picture.opaque;
  {
    std::lock_guard<std::mutex> hold(registry->lock);
    registry->live.insert(lent);
  }
  for (int i = 0; i < 3; ++i) {
    lent->data[i] = picture.data[i];
    const size_t size =
        static_cast<size_t>(picture.pitch[i]) * request.rows[i] + kOverread;
    frame->buf[i] =
        av_buffer_create(picture.data[i], size, ReleasePlane, lent, 0);
    if (!frame->buf[i]) {
      // The planes made so far give the picture back as they go; those
      // never made count down here.
      for (int k = i; k < 3; ++k)
        ReleasePlane(lent, nullptr);
      for (int k = 0; k < i; ++k)
        av_buffer_unref(&frame->buf[k]);
      return avcodec_default_get_buffer2(context, frame, flags);
    }
    frame->data[i] = picture.data[i];
    frame->linesize[i] = picture.pitch[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace

struct VideoDecoder::State {
  ~State() {
    // Gives back every lent picture while the registry still exists.
    av_frame_free(&handed);
    avcodec_free_context(&context);
    av_frame_free(&frame);
    sws_freeContext(scaler);
  }

  LentPictures lent;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* handed = nullptr;  // the lent picture ReceivePicture gave last
  SwsContext* scaler = nullptr;
  AVRational frame_rate = {0, 1};
  bool ended = false;
};

std::unique_ptr<VideoDecoder> VideoDecoder::Create(
    const StreamInfo& stream,
    const VideoDecoderOptions& options,
    std::string* error) {
  InitFfmpegOnce();
  auto fail = [error](const std::string& why) {
    if (error)
      *error = why;
    return nullptr;
  };
  if (!stream.config || stream.config->kind() != StreamKind::kVideo)
    return fail("not a video stream");
  const CodecConfig::Impl& config = stream.config->impl();
  const AVCodec* codec = avcodec_find_decoder(config.parameters->codec_id);
  if (!codec)
    return fail("no decoder for " + stream.codec_name);
  auto state = std::make_unique<State>();
  state->context = avcodec_alloc_context3(codec);
  state->frame = av_frame_alloc();
  state->handed = av_frame_alloc();
  if (!state->context || !state->frame || !state->handed)
    return fail("out of memory");
  if (avcodec_parameters_to_context(state->context, config.parameters) < 0)
    return fail("bad codec parameters");
  // Packets carry 100-ns times; frames come back in the same unit.
  state->context->pkt_timebase = kTimeBase100ns;
  state->context->thread_count = options.threads < 0 ? 1 : options.threads;
  if (options.threads == 1)
    state->context->thread_type = 0;
  state->frame_rate = config.frame_rate;
  int ret = avcodec_open2(state->context, codec, nullptr);
  if (ret < 0)
    return fail("cannot open decoder: " + AvErrorString(ret));
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(state)));
}

VideoDecoder::VideoDecoder(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

VideoDecoder::~VideoDecoder() = default;

Status VideoDecoder::Send(const Packet& packet) {
  return SendPacketToDecoder(state_->context, packet, /*set_key_flag=*/true,
                             state_->ended, &last_error_);
}

Status VideoDecoder::SendEndOfStream() {
  return SendEndToDecoder(state_->context, &state_->ended, &last_error_);
}

Status VideoDecoder::Receive(VideoFrame* out) {
  return Receive(out, PackTarget());
}

void VideoDecoder::SetPictureAllocator(PictureAllocator* allocator) {
  state_->lent.allocator = allocator;
  state_->context->opaque = &state_->lent;
  state_->context->get_buffer2 = &LendPicture;
}

Status VideoDecoder::Receive(VideoFrame* out, const PackTarget& target) {
  return ReceiveImpl(out, target, nullptr);
}

Status VideoDecoder::ReceivePicture(VideoFrame* out,
                                    const PackTarget& target,
                                    void** picture) {
  *picture = nullptr;
  return ReceiveImpl(out, target, picture);
}

Status VideoDecoder::ReceiveImpl(VideoFrame* out,
                                 const PackTarget& target,
                                 void** picture) {
  // The picture handed out last is the caller's until it asks again.
  av_frame_unref(state_->handed);
  int ret = avcodec_receive_frame(state_->context, state_->frame);
  if (ret == AVERROR(EAGAIN))
    return Status::kAgain;
  if (ret == AVERROR_EOF)
    return Status::kEnd;
  if (ret < 0) {
    last_error_ = "decode error: " + AvErrorString(ret);
    return Status::kError;
  }
  AVFrame* frame = state_->frame;
  // A lent picture is handed over as it lies, unless cropping moved its
  // planes off the memory that was lent.
  const LentPicture* lent = nullptr;
  if (picture && frame->buf[0] && IsPlanar420(frame->format) &&
      frame->width > 0 && frame->height > 0) {
    const void* holder = av_buffer_get_opaque(frame->buf[0]);
    if (state_->lent.Contains(holder)) {
      lent = static_cast<const LentPicture*>(holder);
      for (int i = 0; i < 3 && lent; ++i) {
        if (frame->data[i] != lent->data[i])
          lent = nullptr;
      }
    }
  }
  bool ok;
  if (lent) {
    out->width = frame->width;
    out->height = frame->height;
    out->luma_pitch = frame->linesize[0];
    out->chroma_pitch = frame->linesize[1];
    out->data.clear();
    *picture = lent->opaque;
    ok = true;
  } else {
    ok = Convert(out, target ? &target : nullptr);
  }
  out->pts = frame->best_effort_timestamp == AV_NOPTS_VALUE
                 ? kNoTimestamp
                 : frame->best_effort_timestamp;
  out->duration = frame->pkt_duration;
  if (out->duration <= 0 && state_->frame_rate.num > 0)
    out->duration = av_rescale(kUnitsPerSecond, state_->frame_rate.den,
                               state_->frame_rate.num);
  out->keyframe = frame->key_frame != 0;
  if (lent)
    av_frame_move_ref(state_->handed, frame);
  else
    av_frame_unref(frame);
  return ok ? Status::kOk : Status::kError;
}

bool VideoDecoder::Convert(VideoFrame* out, const PackTarget* target) {
  AVFrame* f = state_->frame;
  const int w = f->width;
  const int h = f->height;
  if (w <= 0 || h <= 0) {
    last_error_ = "frame without size";
    return false;
  }
  const int cw = (w + 1) / 2;  // chroma samples per row
  const int ch = (h + 1) / 2;
  out->width = w;
  out->height = h;
  out->luma_pitch = w;
  out->chroma_pitch = 2 * cw;
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t size = luma + static_cast<size_t>(out->chroma_pitch) * ch;
  PackPlanes planes;
  if (target)
    planes = (*target)(*out);
  if (planes.luma && planes.chroma && planes.luma_pitch >= w &&
      planes.chroma_pitch >= out->chroma_pitch) {
    out->data.clear();
    out->luma_pitch = planes.luma_pitch;
    out->chroma_pitch = planes.chroma_pitch;
  } else {
    out->data.resize(size);
    planes.luma = out->data.data();
    planes.luma_pitch = out->luma_pitch;
    planes.chroma = planes.luma + luma;
    planes.chroma_pitch = out->chroma_pitch;
  }
  uint8_t* const y = planes.luma;
  uint8_t* const uv = planes.chroma;

  // The decoders' usual output needs no conversion, only packing: libyuv's
  // row kernels do that at memory speed.
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_NV12) {
    libyuv::CopyPlane(f->data[0], f->linesize[0], y, planes.luma_pitch, w, h);
    if (f->format == AV_PIX_FMT_NV12) {
      libyuv::CopyPlane(f->data[1], f->linesize[1], uv, planes.chroma_pitch,
                        2 * cw, ch);
    } else {
      libyuv::MergeUVPlane(f->data[1], f->linesize[1], f->data[2],
                           f->linesize[2], uv, planes.chroma_pitch, cw, ch);
    }
    return true;
  }

  // Any other layout goes through swscale, with the same default filter as
  // the ffmpeg command so results compare.
  state_->scaler = sws_getCachedContext(
      state_->scaler, w, h, static_cast<AVPixelFormat>(f->format), w, h,
      AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!state_->scaler) {
    last_error_ = "unsupported pixel format";
    return false;
  }
  uint8_t* dst[4] = {y, uv, nullptr, nullptr};
  int pitches[4] = {planes.luma_pitch, planes.chroma_pitch, 0, 0};
  int rows =
      sws_scale(state_->scaler, f->data, f->linesize, 0, h, dst, pitches);
  if (rows <= 0) {
    last_error_ = "pixel conversion failed";
    return false;
  }
  return true;
}

void VideoDecoder::Flush() {
  av_frame_unref(state_->handed);
  avcodec_flush_buffers(state_->context);
  state_->ended = false;
}

void CopyPlane(const uint8_t* src,
               int src_pitch,
               uint8_t* dst,
               int dst_pitch,
               int width,
               int rows) {
  libyuv::CopyPlane(src, src_pitch, dst, dst_pitch, width, rows);
}

void InterleaveChroma(const uint8_t* u,
                      int u_pitch,
                      const uint8_t* v,
                      int v_pitch,
                      uint8_t* uv,
                      int uv_pitch,
                      int width,
                      int rows) {
  libyuv::MergeUVPlane(u, u_pitch, v, v_pitch, uv, uv_pitch, width, rows);
}

}  // namespace codec
