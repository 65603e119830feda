#include "platform/codec/media_types.h"

#include <cstring>
#include <mutex>

#include "platform/codec/ffmpeg_internal.h"

namespace codec {

const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kAgain:
      return "again";
    case Status::kEnd:
      return "end";
    case Status::kError:
      return "error";
  }
  return "?";
}

int64_t To100ns(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0)
    return kNoTimestamp;
  return av_rescale_q(ts, tb, kTimeBase100ns);
}

int64_t From100ns(int64_t t, AVRational tb) {
  if (t == kNoTimestamp || tb.num <= 0 || tb.den <= 0)
    return AV_NOPTS_VALUE;
  return av_rescale_q(t, kTimeBase100ns, tb);
}

std::string AvErrorString(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof(text));
  return text;
}

void InitFfmpegOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

CodecConfig::Impl::Impl() : parameters(avcodec_parameters_alloc()) {}

CodecConfig::Impl::~Impl() {
  avcodec_parameters_free(&parameters);
}

CodecConfig::CodecConfig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CodecConfig::~CodecConfig() = default;

StreamKind CodecConfig::kind() const {
  switch (impl_->parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return StreamKind::kVideo;
    case AVMEDIA_TYPE_AUDIO:
      return StreamKind::kAudio;
    default:
      return StreamKind::kOther;
  }
}

std::string CodecConfig::codec_name() const {
  return avcodec_get_name(impl_->parameters->codec_id);
}

PacketBuffer::PacketBuffer() : packet(av_packet_alloc()) {}

PacketBuffer::~PacketBuffer() {
  av_packet_free(&packet);
}

const uint8_t* Packet::data() const {
  return buffer && buffer->packet ? buffer->packet->data : nullptr;
}

size_t Packet::size() const {
  return buffer && buffer->packet ? static_cast<size_t>(buffer->packet->size)
                                  : 0;
}

void Packet::SetData(const uint8_t* data, size_t size) {
  auto copy = std::make_shared<PacketBuffer>();
  if (copy->packet && size <= static_cast<size_t>(INT32_MAX) &&
      av_new_packet(copy->packet, static_cast<int>(size)) == 0) {
    if (size)
      std::memcpy(copy->packet->data, data, size);
    buffer = std::move(copy);
  } else {
    buffer.reset();
  }
}

Status SendPacketToDecoder(AVCodecContext* context,
                           const Packet& packet,
                           bool set_key_flag,
                           bool ended,
                           std::string* error) {
  if (ended) {
    *error = "input after end of stream";
    return Status::kError;
  }
  if (!packet.buffer || !packet.buffer->packet || packet.size() == 0)
    return Status::kOk;  // nothing to decode
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_packet_ref(pkt, packet.buffer->packet) < 0) {
    av_packet_free(&pkt);
    *error = "out of memory";
    return Status::kError;
  }
  pkt->pts = packet.pts == kNoTimestamp ? AV_NOPTS_VALUE : packet.pts;
  pkt->dts = packet.dts == kNoTimestamp ? AV_NOPTS_VALUE : packet.dts;
  pkt->duration = packet.duration;
  pkt->time_base = kTimeBase100ns;
  if (set_key_flag) {
    pkt->flags = packet.keyframe ? (pkt->flags | AV_PKT_FLAG_KEY)
                                 : (pkt->flags & ~AV_PKT_FLAG_KEY);
  }
  const int ret = avcodec_send_packet(context, pkt);
  av_packet_free(&pkt);
  if (ret == AVERROR(EAGAIN))
    return Status::kAgain;
  if (ret < 0) {
    *error = "decode error: " + AvErrorString(ret);
    return Status::kError;
  }
  return Status::kOk;
}

Status SendEndToDecoder(AVCodecContext* context,
                        bool* ended,
                        std::string* error) {
  if (*ended)
    return Status::kOk;
  const int ret = avcodec_send_packet(context, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) {
    *error = "decode error: " + AvErrorString(ret);
    return Status::kError;
  }
  *ended = true;
  return Status::kOk;
}

}  // namespace codec
