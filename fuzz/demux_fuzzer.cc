// The codec engine over arbitrary bytes taken as a media file: open, read
// packets, decode the first video and audio streams, seek once, drain. Every
// call must come back with a status; frames that come out must be
// consistent with their stated layout. The work per input is bounded in
// packets and frames, so a file that claims to be endless still ends.
//
// The last byte of the input also picks the type hint, whether the reader
// can seek, and the audio output format, so one seed covers several paths.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/byte_reader.h"
#include "platform/codec/demuxer.h"
#include "platform/codec/media_types.h"
#include "platform/codec/video_decoder.h"

namespace {

constexpr int kMaxPackets = 300;
constexpr int kMaxVideoFrames = 30;
constexpr int kMaxAudioFrames = 60;
// Pictures larger than this are not decoded: their allocations, not our
// code, would be what the fuzzer measures.
constexpr int64_t kMaxPixels = 4096 * 2304;

class MemoryReader : public codec::ByteReader {
 public:
  MemoryReader(const uint8_t* data, size_t size, bool seekable)
      : data_(data), size_(static_cast<int64_t>(size)), seekable_(seekable) {}

  int Read(uint8_t* buf, int size) override {
    FUZZ_CHECK(size > 0);
    const int64_t n = std::min<int64_t>(size, size_ - position_);
    if (n <= 0)
      return 0;
    memcpy(buf, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int>(n);
  }
  int64_t Seek(int64_t pos) override {
    FUZZ_CHECK(seekable_);
    if (pos < 0 || pos > size_)
      return -1;
    position_ = pos;
    return pos;
  }
  int64_t Size() override { return seekable_ ? size_ : -1; }
  bool IsSeekable() override { return seekable_; }

 private:
  const uint8_t* const data_;
  const int64_t size_;
  const bool seekable_;
  int64_t position_ = 0;
};

bool IsStatus(codec::Status status) {
  switch (status) {
    case codec::Status::kOk:
    case codec::Status::kAgain:
    case codec::Status::kEnd:
    case codec::Status::kError:
      return true;
  }
  return false;
}

class Session {
 public:
  explicit Session(codec::Demuxer* demuxer, uint8_t options)
      : demuxer_(demuxer) {
    const int video = demuxer->FirstStream(codec::StreamKind::kVideo);
    const int audio = demuxer->FirstStream(codec::StreamKind::kAudio);
    FUZZ_CHECK(video >= 0 || audio >= 0);
    std::string error;
    if (video >= 0) {
      const codec::StreamInfo& info = demuxer->streams()[video];
      FUZZ_CHECK(info.index == video && info.width > 0 && info.height > 0);
      if (int64_t{info.width} * info.height <= kMaxPixels) {
        video_index_ = video;
        video_ = codec::VideoDecoder::Create(info, {}, &error);
      }
    }
    if (audio >= 0) {
      const codec::StreamInfo& info = demuxer->streams()[audio];
      FUZZ_CHECK(info.index == audio && info.sample_rate > 0 &&
                 info.channels > 0);
      codec::AudioDecoderOptions audio_options;
      if (options & 0x10) {
        audio_options.sample_rate = 48000;
        audio_options.channels = 2;
      }
      audio_index_ = audio;
      audio_ = codec::AudioDecoder::Create(info, audio_options, &error);
      if (audio_) {
        FUZZ_CHECK(audio_->sample_rate() > 0 && audio_->channels() > 0);
        if (options & 0x10)
          FUZZ_CHECK(audio_->sample_rate() == 48000 && audio_->channels() == 2);
      }
    }
  }

  // Reads and decodes until the end, an error or the packet budget.
  void Pump(int packets) {
    for (int i = 0; i < packets && packets_ < kMaxPackets; ++i) {
      codec::Packet packet;
      const codec::Status status = demuxer_->ReadPacket(&packet);
      FUZZ_CHECK(IsStatus(status) && status != codec::Status::kAgain);
      if (status != codec::Status::kOk)
        return;
      ++packets_;
      FUZZ_CHECK(packet.stream_index >= 0 &&
                 packet.stream_index <
                     static_cast<int>(demuxer_->streams().size()));
      FUZZ_CHECK(packet.size() == 0 || packet.data() != nullptr);
      if (packet.stream_index == video_index_ && video_ &&
          video_frames_ < kMaxVideoFrames) {
        SendVideo(packet);
      } else if (packet.stream_index == audio_index_ && audio_ &&
                 audio_frames_ < kMaxAudioFrames) {
        SendAudio(packet);
      }
    }
  }

  void Flush() {
    if (video_)
      video_->Flush();
    if (audio_)
      audio_->Flush();
  }

  void Drain() {
    if (video_ && video_frames_ < kMaxVideoFrames) {
      FUZZ_CHECK(IsStatus(video_->SendEndOfStream()));
      ReceiveVideo();
    }
    if (audio_ && audio_frames_ < kMaxAudioFrames) {
      FUZZ_CHECK(IsStatus(audio_->SendEndOfStream()));
      ReceiveAudio();
    }
  }

 private:
  void SendVideo(const codec::Packet& packet) {
    // kAgain means frames wait: take them, then send again (bounded).
    for (int attempt = 0; attempt < 4; ++attempt) {
      const codec::Status status = video_->Send(packet);
      FUZZ_CHECK(IsStatus(status));
      ReceiveVideo();
      if (status != codec::Status::kAgain || video_frames_ >= kMaxVideoFrames)
        return;
    }
  }

  void SendAudio(const codec::Packet& packet) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const codec::Status status = audio_->Send(packet);
      FUZZ_CHECK(IsStatus(status));
      ReceiveAudio();
      if (status != codec::Status::kAgain || audio_frames_ >= kMaxAudioFrames)
        return;
    }
  }

  void ReceiveVideo() {
    while (video_frames_ < kMaxVideoFrames) {
      const codec::Status status = video_->Receive(&video_frame_);
      FUZZ_CHECK(IsStatus(status));
      if (status != codec::Status::kOk)
        return;
      ++video_frames_;
      const codec::VideoFrame& f = video_frame_;
      FUZZ_CHECK(f.width > 0 && f.height > 0);
      FUZZ_CHECK(f.luma_pitch >= f.width);
      FUZZ_CHECK(f.chroma_pitch >= f.width);
      const size_t needed =
          f.luma_size() + static_cast<size_t>(f.chroma_pitch) *
                              static_cast<size_t>((f.height + 1) / 2);
      FUZZ_CHECK(f.data.size() >= needed);
      // Touch the first and last byte of both planes.
      volatile uint8_t sink = f.data[0] ^ f.data[needed - 1] ^ f.chroma()[0];
      (void)sink;
    }
  }

  void ReceiveAudio() {
    while (audio_frames_ < kMaxAudioFrames) {
      const codec::Status status = audio_->Receive(&audio_frame_);
      FUZZ_CHECK(IsStatus(status));
      if (status != codec::Status::kOk)
        return;
      ++audio_frames_;
      const codec::AudioFrame& f = audio_frame_;
      FUZZ_CHECK(f.frames >= 0);
      FUZZ_CHECK(f.channels == audio_->channels());
      FUZZ_CHECK(f.sample_rate == audio_->sample_rate());
      FUZZ_CHECK(f.samples.size() == static_cast<size_t>(f.frames) *
                                         static_cast<size_t>(f.channels));
    }
  }

  codec::Demuxer* const demuxer_;
  int video_index_ = -1;
  int audio_index_ = -1;
  std::unique_ptr<codec::VideoDecoder> video_;
  std::unique_ptr<codec::AudioDecoder> audio_;
  codec::VideoFrame video_frame_;
  codec::AudioFrame audio_frame_;
  int packets_ = 0;
  int video_frames_ = 0;
  int audio_frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kHints[] = {
      "",
      "",
      "",
      "",
      "video/mp4",
      "video/webm",
      "audio/mpeg",
      "audio/ogg",
      "audio/wav",
      "audio/aac",
      "audio/flac",
      ".mkv",
      "video/x-unknown; codecs=\"x\"",
  };
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const std::string hint = kHints[(options & 0x0F) % std::size(kHints)];
  const bool seekable = (options & 0x20) == 0;

  MemoryReader reader(data, size, seekable);
  std::string error;
  std::unique_ptr<codec::Demuxer> demuxer =
      codec::Demuxer::Open(&reader, hint, &error);
  if (!demuxer) {
    // A refusal says why.
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!demuxer->format_name().empty());
  // Unknown is -1; a duration too long for 100-ns units also comes back as
  // kNoTimestamp.
  FUZZ_CHECK(demuxer->duration() >= -1 ||
             demuxer->duration() == codec::kNoTimestamp);

  Session session(demuxer.get(), options);
  session.Pump(kMaxPackets * 2 / 3);
  if (seekable) {
    // Back to the start, or to the middle when the length is known.
    const int64_t duration = demuxer->duration();
    const int64_t target = (options & 0x40) && duration > 0 ? duration / 2 : 0;
    if (demuxer->Seek(target))
      session.Flush();
  }
  session.Pump(kMaxPackets);
  session.Drain();
  return 0;
}
