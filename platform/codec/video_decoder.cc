#include "platform/codec/video_decoder.h"

#include <cstring>

#include "platform/codec/codec_config.h"
#include "platform/codec/ffmpeg_internal.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <libyuv/planar_functions.h>

namespace codec {

struct VideoDecoder::State {
  ~State() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    sws_freeContext(scaler);
  }

  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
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
  if (!state->context || !state->frame)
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

Status VideoDecoder::Receive(VideoFrame* out, const PackTarget& target) {
  int ret = avcodec_receive_frame(state_->context, state_->frame);
  if (ret == AVERROR(EAGAIN))
    return Status::kAgain;
  if (ret == AVERROR_EOF)
    return Status::kEnd;
  if (ret < 0) {
    last_error_ = "decode error: " + AvErrorString(ret);
    return Status::kError;
  }
  bool ok = Convert(out, target ? &target : nullptr);
  AVFrame* frame = state_->frame;
  out->pts = frame->best_effort_timestamp == AV_NOPTS_VALUE
                 ? kNoTimestamp
                 : frame->best_effort_timestamp;
  out->duration = frame->pkt_duration;
  if (out->duration <= 0 && state_->frame_rate.num > 0)
    out->duration = av_rescale(kUnitsPerSecond, state_->frame_rate.den,
                               state_->frame_rate.num);
  out->keyframe = frame->key_frame != 0;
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
  avcodec_flush_buffers(state_->context);
  state_->ended = false;
}

}  // namespace codec
