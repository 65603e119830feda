/*
 * Loads fixtures, serves bytes from memory with faults on demand, and plays a demuxer through its
 * decoders into one result. DecodeAll pulls packets and passes each to Feed for the matching
 * stream, Feed sends it, and Drain collects the finished frames through a callback. Decoding
 * errors are counted instead of ending the run, so a test can judge damaged input by the totals.
 */
#include "tests/codec/test_media.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/codec/audio_decoder.h"
#include "platform/codec/video_decoder.h"
#include "tests/support/md5.h"

namespace codec_test {

using codec::Status;

std::string FixturePath(const std::string& name) {
  return std::string(NPM_FIXTURE_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector, which callers must check for themselves.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

int MemoryReader::Read(uint8_t* buf, int size) {
  ++reads_;
  // Runs before the fault check and the copy, with the position where the read starts, so a test
  // can block or observe a read before it has any effect.
  if (read_hook_)
    read_hook_(position_);
  if (fault_ != Fault::kNone && position_ >= fault_at_)
    return fault_ == Fault::kError ? -1 : 0;
  int64_t end = static_cast<int64_t>(bytes_.size());
  // Shortens the read that would cross the fault point. With the fault at 500, a read of 200 bytes
  // at 400 returns 100, and the next call meets the fault.
  if (fault_ != Fault::kNone)
    end = std::min(end, fault_at_);
  // Also covers a position past the end, which Seek accepts, and so keeps the copy length from
  // going negative.
  if (position_ >= end)
    return 0;
  int n = static_cast<int>(std::min<int64_t>(size, end - position_));
  std::memcpy(buf, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

int64_t MemoryReader::Seek(int64_t pos) {
  if (!seekable_ || pos < 0)
    return -1;
  position_ = pos;
  return pos;
}

int64_t MemoryReader::Size() {
  return static_cast<int64_t>(bytes_.size());
}

namespace {

template <typename Decoder, typename Frame, typename OnFrame>
void Drain(Decoder* decoder,
           Frame* frame,
           DecodeResult* result,
           OnFrame on_frame) {
  // Bounded: a decoder that keeps failing must not keep the test here.
  for (int errors = 0; errors < 1000;) {
    Status s = decoder->Receive(frame);
    if (s == Status::kOk) {
      on_frame(*frame);
      continue;
    }
    if (s == Status::kError) {
      ++result->decode_errors;
      ++errors;
      continue;
    }
    return;  // kAgain or kEnd
  }
}

// kAgain means the decoder is full, so its frames are taken out and the same packet is sent again.
// A packet that fails with kError is counted and dropped, and one still refused after 100 tries
// counts as one error.
template <typename Decoder, typename Frame, typename OnFrame>
void Feed(Decoder* decoder,
          const codec::Packet& packet,
          Frame* frame,
          DecodeResult* result,
          OnFrame on_frame) {
  for (int tries = 0; tries < 100; ++tries) {
    Status s = decoder->Send(packet);
    if (s == Status::kError)
      ++result->decode_errors;
    if (s != Status::kAgain) {
      Drain(decoder, frame, result, on_frame);
      return;
    }
    Drain(decoder, frame, result, on_frame);
  }
  ++result->decode_errors;
}

}  // namespace

DecodeResult DecodeAll(codec::Demuxer* demuxer, const DecodeOptions& options) {
  DecodeResult result;
  const int video = demuxer->FirstStream(codec::StreamKind::kVideo);
  const int audio = demuxer->FirstStream(codec::StreamKind::kAudio);
  std::unique_ptr<codec::VideoDecoder> vdec;
  std::unique_ptr<codec::AudioDecoder> adec;
  std::string error;
  if (video >= 0) {
    codec::VideoDecoderOptions vopt;
    vopt.threads = options.video_threads;
    // A decoder that cannot be created adds one error and stays null. Packets of its stream are
    // then skipped while the other stream still plays.
    vdec = codec::VideoDecoder::Create(demuxer->streams()[video], vopt, &error);
    if (!vdec)
      ++result.decode_errors;
  }
  if (audio >= 0) {
    codec::AudioDecoderOptions aopt;
    aopt.sample_rate = options.audio_rate;
    aopt.channels = options.audio_channels;
    adec = codec::AudioDecoder::Create(demuxer->streams()[audio], aopt, &error);
    if (!adec)
      ++result.decode_errors;
  }
  codec::VideoFrame vframe;
  codec::AudioFrame aframe;
  auto on_video = [&](const codec::VideoFrame& f) {
    result.video_pts.push_back(f.pts);
    result.width = f.width;
    result.height = f.height;
    if (options.hash_video)
      result.video_md5.push_back(Md5Hex(f.data.data(), f.data.size()));
  };
  auto on_audio = [&](const codec::AudioFrame& f) {
    result.audio_pts.push_back(f.pts);
    result.audio_frames += f.frames;
    result.audio_rate = f.sample_rate;
    result.audio_channels = f.channels;
  };
  codec::Packet packet;
  Status s;
  while ((s = demuxer->ReadPacket(&packet)) == Status::kOk) {
    // Leaving the loop here keeps s at kOk, so end_status tells a capped run from one that reached
    // kEnd or kError.
    if (++result.packets > options.max_packets)
      break;
    if (vdec && packet.stream_index == video)
      Feed(vdec.get(), packet, &vframe, &result, on_video);
    else if (adec && packet.stream_index == audio)
      Feed(adec.get(), packet, &aframe, &result, on_audio);
  }
  result.end_status = s;
  // Decoders hold back frames for reordering or delay, so without this flush the last ones would
  // be lost. It also runs after a read error, to count what was already sent.
  if (vdec && vdec->SendEndOfStream() == Status::kOk)
    Drain(vdec.get(), &vframe, &result, on_video);
  if (adec && adec->SendEndOfStream() == Status::kOk)
    Drain(adec.get(), &aframe, &result, on_audio);
  return result;
}

}  // namespace codec_test
