#ifndef PLATFORM_CODEC_FFMPEG_INTERNAL_H_
#define PLATFORM_CODEC_FFMPEG_INTERNAL_H_

// Private to platform/codec: the one place FFmpeg types meet ours.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <string>

#include "platform/codec/codec_config.h"
#include "platform/codec/media_types.h"

namespace codec {

inline constexpr AVRational kTimeBase100ns = {
    1, static_cast<int>(kUnitsPerSecond)};

// Stream time |ts| in |tb| to 100-ns units; kNoTimestamp stays unknown.
int64_t To100ns(int64_t ts, AVRational tb);
// The reverse; kNoTimestamp maps to AV_NOPTS_VALUE.
int64_t From100ns(int64_t t, AVRational tb);

std::string AvErrorString(int err);

// Feeds one of our packets (times in 100-ns units) to a decoder. With
// set_key_flag the packet's keyframe flag replaces FFmpeg's. Empty packets
// are skipped; input after the end is an error.
Status SendPacketToDecoder(AVCodecContext* context,
                           const Packet& packet,
                           bool set_key_flag,
                           bool ended,
                           std::string* error);
// Tells a decoder the input has ended (once; *ended records it).
Status SendEndToDecoder(AVCodecContext* context,
                        bool* ended,
                        std::string* error);

// Silences FFmpeg's own logging once per process: the system logs nothing.
void InitFfmpegOnce();

struct CodecConfig::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  AVCodecParameters* parameters = nullptr;
  AVRational time_base = {0, 1};
  AVRational frame_rate = {0, 1};
};

struct PacketBuffer {
  PacketBuffer();
  ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  AVPacket* packet = nullptr;  // owns data and side data; times unused
};

}  // namespace codec

#endif  // PLATFORM_CODEC_FFMPEG_INTERNAL_H_
