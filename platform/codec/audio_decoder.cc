#include "platform/codec/audio_decoder.h"

#include "platform/codec/codec_config.h"
#include "platform/codec/ffmpeg_internal.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace codec {

namespace {

constexpr int kMaxChannels = 32;
constexpr int kMaxSampleRate = 768000;

}  // namespace

struct AudioDecoder::State {
  ~State() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    swr_free(&resampler);
    av_channel_layout_uninit(&in_layout);
  }

  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  // What |resampler| was set up for.
  AVChannelLayout in_layout = {};
  int in_format = -1;
  int in_rate = 0;
  // Times of resampled output are counted from the first input time, since
  // output samples no longer line up with input frames.
  int64_t base_pts = kNoTimestamp;
  int64_t counted_frames = 0;
  bool ended = false;
  bool resampler_drained = false;
};

std::unique_ptr<AudioDecoder> AudioDecoder::Create(
    const StreamInfo& stream,
    const AudioDecoderOptions& options,
    std::string* error) {
  InitFfmpegOnce();
  auto fail = [error](const std::string& why) {
    if (error)
      *error = why;
    return nullptr;
  };
  if (!stream.config || stream.config->kind() != StreamKind::kAudio)
    return fail("not an audio stream");
  const CodecConfig::Impl& config = stream.config->impl();
  const int rate = options.sample_rate > 0 ? options.sample_rate
                                           : config.parameters->sample_rate;
  const int channels = options.channels > 0
                           ? options.channels
                           : config.parameters->ch_layout.nb_channels;
  if (rate <= 0 || rate > kMaxSampleRate || channels <= 0 ||
      channels > kMaxChannels)
    return fail("unsupported output format");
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
  state->context->pkt_timebase = kTimeBase100ns;
  state->context->thread_count = options.threads <= 0 ? 0 : options.threads;
  int ret = avcodec_open2(state->context, codec, nullptr);
  if (ret < 0)
    return fail("cannot open decoder: " + AvErrorString(ret));
  return std::unique_ptr<AudioDecoder>(
      new AudioDecoder(std::move(state), rate, channels));
}

AudioDecoder::AudioDecoder(std::unique_ptr<State> state, int rate, int channels)
    : state_(std::move(state)), out_rate_(rate), out_channels_(channels) {}

AudioDecoder::~AudioDecoder() = default;

Status AudioDecoder::Send(const Packet& packet) {
  return SendPacketToDecoder(state_->context, packet, /*set_key_flag=*/false,
                             state_->ended, &last_error_);
}

Status AudioDecoder::SendEndOfStream() {
  return SendEndToDecoder(state_->context, &state_->ended, &last_error_);
}

Status AudioDecoder::Receive(AudioFrame* out) {
  for (;;) {
    int ret = avcodec_receive_frame(state_->context, state_->frame);
    if (ret == AVERROR(EAGAIN))
      return Status::kAgain;
    if (ret == AVERROR_EOF) {
      // Hand out what the resampler still holds, once.
      if (state_->resampler && !state_->resampler_drained) {
        state_->resampler_drained = true;
        Status s = Convert(out, /*draining=*/true);
        if (s != Status::kOk || out->frames > 0)
          return s;
      }
      return Status::kEnd;
    }
    if (ret < 0) {
      last_error_ = "decode error: " + AvErrorString(ret);
      return Status::kError;
    }
    Status s = Convert(out, /*draining=*/false);
    av_frame_unref(state_->frame);
    if (s == Status::kOk && out->frames == 0)
      continue;  // the resampler kept everything for now
    return s;
  }
}

Status AudioDecoder::Convert(AudioFrame* out, bool draining) {
  State& st = *state_;
  AVFrame* f = st.frame;
  if (!draining) {
    if (f->sample_rate <= 0 || f->sample_rate > kMaxSampleRate ||
        f->nb_samples < 0 || f->ch_layout.nb_channels <= 0 ||
        f->ch_layout.nb_channels > kMaxChannels) {
      last_error_ = "bad audio frame";
      return Status::kError;
    }
    AVChannelLayout in_layout = {};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in_layout, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0)
      return Status::kError;
    if (!st.resampler || st.in_format != f->format ||
        st.in_rate != f->sample_rate ||
        av_channel_layout_compare(&st.in_layout, &in_layout) != 0) {
      swr_free(&st.resampler);
      // Same channel count: keep the layout so nothing is remixed.
      AVChannelLayout out_layout = {};
      if (in_layout.nb_channels == out_channels_)
        av_channel_layout_copy(&out_layout, &in_layout);
      else
        av_channel_layout_default(&out_layout, out_channels_);
      int ret = swr_alloc_set_opts2(
          &st.resampler, &out_layout, AV_SAMPLE_FMT_FLT, out_rate_, &in_layout,
          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&out_layout);
      if (ret < 0 || swr_init(st.resampler) < 0) {
        swr_free(&st.resampler);
        av_channel_layout_uninit(&in_layout);
        last_error_ = "cannot convert this audio format";
        return Status::kError;
      }
      av_channel_layout_uninit(&st.in_layout);
      st.in_layout = in_layout;
      in_layout = {};
      st.in_format = f->format;
      st.in_rate = f->sample_rate;
    }
    av_channel_layout_uninit(&in_layout);
  }

  const int in_samples = draining ? 0 : f->nb_samples;
  const int capacity = swr_get_out_samples(st.resampler, in_samples);
  if (capacity < 0) {
    last_error_ = "resampler failure";
    return Status::kError;
  }
  out->samples.resize(static_cast<size_t>(capacity) * out_channels_);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out->samples.data());
  int n = swr_convert(
      st.resampler, &dst, capacity,
      draining ? nullptr : const_cast<const uint8_t**>(f->extended_data),
      in_samples);
  if (n < 0) {
    last_error_ = "resampler failure";
    return Status::kError;
  }
  out->samples.resize(static_cast<size_t>(n) * out_channels_);
  out->frames = n;
  out->sample_rate = out_rate_;
  out->channels = out_channels_;
  out->duration = av_rescale(n, kUnitsPerSecond, out_rate_);

  const int64_t in_pts = draining ? AV_NOPTS_VALUE : f->best_effort_timestamp;
  if (!draining && st.in_rate == out_rate_ && in_pts != AV_NOPTS_VALUE) {
    // No resampling delay: the frame's own time holds.
    out->pts = in_pts;
    st.base_pts = in_pts;
    st.counted_frames = n;
  } else {
    if (st.base_pts == kNoTimestamp)
      st.base_pts = in_pts == AV_NOPTS_VALUE ? 0 : in_pts;
    out->pts =
        st.base_pts + av_rescale(st.counted_frames, kUnitsPerSecond, out_rate_);
    st.counted_frames += n;
  }
  return Status::kOk;
}

void AudioDecoder::Flush() {
  avcodec_flush_buffers(state_->context);
  swr_free(&state_->resampler);
  av_channel_layout_uninit(&state_->in_layout);
  state_->in_format = -1;
  state_->in_rate = 0;
  state_->base_pts = kNoTimestamp;
  state_->counted_frames = 0;
  state_->ended = false;
  state_->resampler_drained = false;
}

}  // namespace codec
