#include "platform/codec/demuxer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/codec/codec_config.h"
#include "platform/codec/ffmpeg_internal.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace codec {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Containers we play: those the platform's own sources read (MP4 and its
// relatives, ASF, AVI, MPEG-2 transport and program streams, MP3, ADTS AAC,
// WAV, FLAC) and WebM/Matroska and Ogg. Anything else (playlists, concat
// lists, image sequences, manifests) could make FFmpeg open further
// resources on its own, which data from the network must never be able to
// do.
constexpr char kFormatWhitelist[] =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mp3,ogg,wav,aac,flac,asf,avi,"
    "mpegts,mpeg";
// No protocol at all: every byte comes through our reader.
constexpr char kProtocolWhitelist[] = "none";
// Demuxers that return EAGAIN keep doing so only for live sources; this
// bounds the retries of one ReadPacket.
constexpr int kMaxAgainRetries = 1000;

// A MIME type or an extension to the extension FFmpeg's probing knows.
std::string HintToExtension(const std::string& hint) {
  std::string h;
  for (char c : hint) {
    if (c == ';' || c == ' ')
      break;
    h.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  struct Mapping {
    const char* mime;
    const char* ext;
  };
  static const Mapping kMimes[] = {
      {"video/mp4", "mp4"},
      {"audio/mp4", "mp4"},
      {"video/quicktime", "mov"},
      {"audio/x-m4a", "m4a"},
      {"video/x-m4v", "mp4"},
      {"video/webm", "webm"},
      {"audio/webm", "webm"},
      {"video/x-matroska", "mkv"},
      {"audio/x-matroska", "mka"},
      {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},
      {"audio/ogg", "ogg"},
      {"video/ogg", "ogg"},
      {"application/ogg", "ogg"},
      {"audio/opus", "ogg"},
      {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},
      {"audio/wave", "wav"},
      {"audio/vnd.wave", "wav"},
      {"audio/aac", "aac"},
      {"audio/aacp", "aac"},
      {"audio/flac", "flac"},
      {"audio/x-flac", "flac"},
      {"video/3gpp", "3gp"},
      {"audio/3gpp", "3gp"},
      {"video/3gpp2", "3g2"},
      {"audio/3gpp2", "3g2"},
      {"audio/m4a", "m4a"},
      {"video/mp2t", "ts"},
      {"video/vnd.dlna.mpeg-tts", "ts"},
      {"video/mpeg", "mpg"},
      {"video/mp2p", "mpg"},
      {"video/x-msvideo", "avi"},
      {"video/avi", "avi"},
      {"video/msvideo", "avi"},
      {"video/x-ms-wmv", "wmv"},
      {"video/x-ms-asf", "asf"},
      {"audio/x-ms-wma", "wma"},
      {"application/vnd.ms-asf", "asf"},
  };
  for (const Mapping& m : kMimes) {
    if (h == m.mime)
      return m.ext;
  }
  if (!h.empty() && h[0] == '.')
    h.erase(0, 1);
  if (h.empty() || h.size() > 8)
    return std::string();
  for (char c : h) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return std::string();
  }
  return h;
}

// The demuxer to force when probing by content failed.
const char* ExtensionToFormat(const std::string& ext) {
  struct Mapping {
    const char* ext;
    const char* format;
  };
  static const Mapping kFormats[] = {
      {"mp4", "mp4"},      {"m4a", "mp4"},       {"m4v", "mp4"},
      {"mov", "mp4"},      {"webm", "matroska"}, {"mkv", "matroska"},
      {"mka", "matroska"}, {"mp3", "mp3"},       {"ogg", "ogg"},
      {"oga", "ogg"},      {"opus", "ogg"},      {"wav", "wav"},
      {"aac", "aac"},      {"flac", "flac"},     {"3gp", "mp4"},
      {"3g2", "mp4"},      {"ts", "mpegts"},     {"m2ts", "mpegts"},
      {"mts", "mpegts"},   {"mpg", "mpeg"},      {"mpeg", "mpeg"},
      {"vob", "mpeg"},     {"avi", "avi"},       {"asf", "asf"},
      {"wmv", "asf"},      {"wma", "asf"},
  };
  for (const Mapping& m : kFormats) {
    if (ext == m.ext)
      return m.format;
  }
  return nullptr;
}

int RefuseIoOpen(AVFormatContext*,
                 AVIOContext**,
                 const char*,
                 int,
                 AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct Demuxer::Io {
  ~Io() { Close(); }

  bool Create(ByteReader* r, std::atomic<bool>* abort_flag) {
    reader = r;
    aborted = abort_flag;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer)
      return false;
    avio =
        avio_alloc_context(buffer, kIoBufferSize, 0, this, &Io::ReadCb, nullptr,
                           reader->IsSeekable() ? &Io::SeekCb : nullptr);
    if (!avio) {
      av_free(buffer);
      return false;
    }
    return true;
  }

  void Close() {
    avformat_close_input(&format);
    if (avio) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
  }

  static int ReadCb(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<Io*>(opaque);
    if (io->aborted->load())
      return AVERROR_EXIT;
    int n = io->reader->Read(buf, size);
    if (n == 0)
      return AVERROR_EOF;
    if (n < 0 || n > size) {
      io->reader_failed = true;
      return AVERROR(EIO);
    }
    io->position += n;
    return n;
  }

  static int64_t SeekCb(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
      int64_t size = io->reader->Size();
      return size >= 0 ? size : AVERROR(ENOSYS);
    }
    if (io->aborted->load())
      return AVERROR_EXIT;
    int64_t target;
    switch (whence) {
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = io->position + offset;
        break;
      case SEEK_END: {
        int64_t size = io->reader->Size();
        if (size < 0)
          return AVERROR(ENOSYS);
        target = size + offset;
        break;
      }
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
      return AVERROR(EINVAL);
    int64_t result = io->reader->Seek(target);
    if (result < 0)
      return AVERROR(EIO);
    io->position = result;
    return result;
  }

  static int InterruptCb(void* opaque) {
    return static_cast<Io*>(opaque)->aborted->load() ? 1 : 0;
  }

  ByteReader* reader = nullptr;
  std::atomic<bool>* aborted = nullptr;
  AVIOContext* avio = nullptr;
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  int64_t position = 0;
  bool reader_failed = false;
};

Demuxer::Demuxer() = default;

Demuxer::~Demuxer() {
  if (io_)
    av_packet_free(&io_->packet);
}

std::unique_ptr<Demuxer> Demuxer::Open(ByteReader* reader,
                                       const std::string& hint,
                                       std::string* error) {
  InitFfmpegOnce();
  std::unique_ptr<Demuxer> demuxer(new Demuxer());
  if (!reader) {
    if (error)
      *error = "no reader";
    return nullptr;
  }
  if (!demuxer->OpenInternal(reader, hint)) {
    if (error)
      *error = demuxer->last_error_;
    return nullptr;
  }
  return demuxer;
}

bool Demuxer::OpenInternal(ByteReader* reader, const std::string& hint) {
  const std::string ext = HintToExtension(hint);
  const std::string url = "stream" + (ext.empty() ? "" : "." + ext);
  const AVInputFormat* forced = nullptr;
  int ret = 0;
  // First by content (the extension only weighs in weakly), then, for a
  // seekable resource, once more with the hinted format forced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      const char* name = ExtensionToFormat(ext);
      forced = name ? av_find_input_format(name) : nullptr;
      if (!forced || !reader->IsSeekable() || reader->Seek(0) != 0 ||
          aborted_.load())
        break;
    }
    io_ = std::make_unique<Io>();
    if (!io_->Create(reader, &aborted_)) {
      last_error_ = "out of memory";
      return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
      last_error_ = "out of memory";
      return false;
    }
    format->pb = io_->avio;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback.callback = &Io::InterruptCb;
    format->interrupt_callback.opaque = io_.get();
    format->format_whitelist = av_strdup(kFormatWhitelist);
    format->protocol_whitelist = av_strdup(kProtocolWhitelist);
    format->io_open = &RefuseIoOpen;
    ret = avformat_open_input(&format, url.c_str(), forced, nullptr);
    if (ret >= 0) {
      io_->format = format;
      break;
    }
    // avformat_open_input freed |format| but not our I/O context.
    io_.reset();
  }
  if (!io_ || !io_->format) {
    last_error_ = aborted_.load() ? "aborted"
                                  : "unrecognised or damaged container: " +
                                        AvErrorString(ret);
    return false;
  }
  AVFormatContext* format = io_->format;
  io_->packet = av_packet_alloc();
  if (!io_->packet) {
    last_error_ = "out of memory";
    return false;
  }

  // Stream probing may open decoders: keep them single-threaded.
  const unsigned count = format->nb_streams;
  std::vector<AVDictionary*> options(std::max(1u, count), nullptr);
  for (unsigned i = 0; i < count; ++i)
    av_dict_set(&options[i], "threads", "1", 0);
  ret = avformat_find_stream_info(format, count ? options.data() : nullptr);
  for (AVDictionary*& d : options)
    av_dict_free(&d);
  if (aborted_.load()) {
    last_error_ = "aborted";
    return false;
  }

  format_name_ = format->iformat->name;
  // A duration too long for 100-ns units (a damaged or hostile header)
  // counts as unknown, like a missing one.
  duration_ = To100ns(format->duration, AVRational{1, AV_TIME_BASE});
  if (duration_ == kNoTimestamp || duration_ < 0)
    duration_ = -1;
  start_time_ = To100ns(format->start_time, AVRational{1, AV_TIME_BASE});
  CollectStreams();
  if (FirstStream(StreamKind::kVideo) < 0 &&
      FirstStream(StreamKind::kAudio) < 0) {
    last_error_ = ret < 0 ? "no playable stream: " + AvErrorString(ret)
                          : "no playable stream";
    return false;
  }
  return true;
}

void Demuxer::CollectStreams() {
  AVFormatContext* format = io_->format;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* st = format->streams[i];
    AVCodecParameters* par = st->codecpar;
    StreamInfo info;
    info.index = static_cast<int>(i);
    info.codec_name = avcodec_get_name(par->codec_id);
    info.time_base_num = st->time_base.num;
    info.time_base_den = st->time_base.den;
    info.duration = To100ns(st->duration, st->time_base);
    if (info.duration == kNoTimestamp || info.duration < 0)
      info.duration = -1;
    info.start_time = To100ns(st->start_time, st->time_base);
    info.bit_rate = par->bit_rate;
    const bool decodable = avcodec_find_decoder(par->codec_id) != nullptr;
    const bool cover_art = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (decodable && !cover_art && par->codec_type == AVMEDIA_TYPE_VIDEO &&
        par->width > 0 && par->height > 0) {
      info.kind = StreamKind::kVideo;
      info.width = par->width;
      info.height = par->height;
      AVRational rate =
          st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) {
        info.frame_rate_num = rate.num;
        info.frame_rate_den = rate.den;
      }
      const char* pix =
          av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
      info.pixel_format = pix ? pix : "";
    } else if (decodable && par->codec_type == AVMEDIA_TYPE_AUDIO &&
               par->sample_rate > 0 && par->ch_layout.nb_channels > 0) {
      info.kind = StreamKind::kAudio;
      info.sample_rate = par->sample_rate;
      info.channels = par->ch_layout.nb_channels;
      const char* fmt =
          av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
      info.sample_format = fmt ? fmt : "";
    } else {
      // Subtitles, data, cover pictures, codecs we cannot decode.
      st->discard = AVDISCARD_ALL;
    }
    if (info.kind != StreamKind::kOther) {
      auto impl = std::make_unique<CodecConfig::Impl>();
      if (impl->parameters &&
          avcodec_parameters_copy(impl->parameters, par) >= 0) {
        impl->time_base = st->time_base;
        impl->frame_rate = AVRational{info.frame_rate_num, info.frame_rate_den};
        info.config = std::make_shared<const CodecConfig>(std::move(impl));
      } else {
        info.kind = StreamKind::kOther;
        st->discard = AVDISCARD_ALL;
      }
    }
    streams_.push_back(std::move(info));
  }
}

int Demuxer::FirstStream(StreamKind kind) const {
  for (const StreamInfo& s : streams_) {
    if (s.kind == kind)
      return s.index;
  }
  return -1;
}

Status Demuxer::ReadPacket(Packet* packet) {
  AVFormatContext* format = io_->format;
  AVPacket* pkt = io_->packet;
  int again = 0;
  for (;;) {
    int ret = av_read_frame(format, pkt);
    if (ret == AVERROR(EAGAIN) && ++again < kMaxAgainRetries &&
        !aborted_.load())
      continue;
    if (ret < 0) {
      if (aborted_.load()) {
        last_error_ = "aborted";
        return Status::kError;
      }
      if (io_->reader_failed) {
        last_error_ = "read error";
        return Status::kError;
      }
      if (ret == AVERROR_EOF || avio_feof(format->pb))
        return Status::kEnd;
      last_error_ = "demux error: " + AvErrorString(ret);
      return Status::kError;
    }
    const int index = pkt->stream_index;
    if (index < 0 || index >= static_cast<int>(streams_.size()) ||
        streams_[index].kind == StreamKind::kOther) {
      av_packet_unref(pkt);
      continue;
    }
    AVRational tb = format->streams[index]->time_base;
    Packet out;
    out.stream_index = index;
    out.pts = To100ns(pkt->pts, tb);
    out.dts = To100ns(pkt->dts, tb);
    out.duration = pkt->duration > 0 ? To100ns(pkt->duration, tb) : 0;
    out.position = pkt->pos;
    out.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    auto buffer = std::make_shared<PacketBuffer>();
    if (!buffer->packet) {
      av_packet_unref(pkt);
      last_error_ = "out of memory";
      return Status::kError;
    }
    av_packet_move_ref(buffer->packet, pkt);
    out.buffer = std::move(buffer);
    *packet = std::move(out);
    return Status::kOk;
  }
}

bool Demuxer::Seek(int64_t time) {
  if (aborted_.load() || !io_->reader->IsSeekable())
    return false;
  int index = FirstStream(StreamKind::kVideo);
  if (index < 0)
    index = FirstStream(StreamKind::kAudio);
  AVFormatContext* format = io_->format;
  AVRational tb = format->streams[index]->time_base;
  int64_t ts = From100ns(time == kNoTimestamp ? 0 : time, tb);
  io_->reader_failed = false;
  int ret = avformat_seek_file(format, index, INT64_MIN, ts, ts, 0);
  if (ret < 0)
    ret = av_seek_frame(format, index, ts, AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    last_error_ = "seek failed: " + AvErrorString(ret);
    return false;
  }
  return true;
}

}  // namespace codec
