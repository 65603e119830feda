// Every fixture format demuxes and decodes to the end; the NV12 output equals
// an independent decode by the ffmpeg command; seeking lands on keyframes.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/demuxer.h"
#include "platform/codec/file_byte_reader.h"
#include "platform/codec/video_decoder.h"
#include "tests/codec/test_media.h"
#include "tests/support/md5.h"

namespace codec_test {
namespace {

using codec::Status;
using codec::StreamKind;

constexpr int64_t kSecond = codec::kUnitsPerSecond;

// Members are destroyed in reverse order, so the demuxer goes before the reader whose raw pointer
// it was given. Keep the reader declared first.
struct OpenedFile {
  std::unique_ptr<codec::FileByteReader> reader;
  std::unique_ptr<codec::Demuxer> demuxer;
};

// Failures are recorded with EXPECT and leave demuxer null, because ASSERT cannot be used in a
// function that returns a value. Callers therefore assert on demuxer before using it.
OpenedFile OpenFixture(const std::string& name, const std::string& hint = "") {
  OpenedFile f;
  std::string error;
  f.reader = codec::FileByteReader::Open(FixturePath(name), &error);
  EXPECT_TRUE(f.reader) << error;
  if (f.reader) {
    f.demuxer = codec::Demuxer::Open(f.reader.get(), hint, &error);
    EXPECT_TRUE(f.demuxer) << name << ": " << error;
  }
  return f;
}

// The cases cover empty input and, with 80 characters, a message longer than one 64-byte MD5
// block. The frame comparisons further down rest on this hash being right.
TEST(Md5Test, KnownVectors) {
  struct {
    std::string text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        Md5Hex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()),
        c.md5)
        << c.text;
  }
}

// One fixture with what it must yield. The hint may be a MIME type, a short format name or empty,
// and the counts and rates are 0 where the stream is absent.
struct FormatCase {
  const char* file;
  const char* hint;
  const char* video_codec;  // null: no video stream
  const char* audio_codec;  // null: no audio stream
  int video_frames;
  int audio_rate;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, DemuxesAndDecodesToTheEnd) {
  const FormatCase& c = GetParam();
  OpenedFile f = OpenFixture(c.file, c.hint);
  ASSERT_TRUE(f.demuxer);
  codec::Demuxer* d = f.demuxer.get();

  // Streams of other kinds are left out. The comparison is ordered and exact, so video must come
  // before audio and a second stream of either kind fails the test.
  std::vector<std::string> kinds;
  for (const codec::StreamInfo& s : d->streams()) {
    if (s.kind == StreamKind::kVideo)
      kinds.push_back("video:" + s.codec_name);
    else if (s.kind == StreamKind::kAudio)
      kinds.push_back("audio:" + s.codec_name);
  }
  std::vector<std::string> expected;
  if (c.video_codec)
    expected.push_back(std::string("video:") + c.video_codec);
  if (c.audio_codec)
    expected.push_back(std::string("audio:") + c.audio_codec);
  EXPECT_THAT(kinds, ::testing::ElementsAreArray(expected));
  // 2 s of media, give or take codec padding.
  EXPECT_GT(d->duration(), 19 * kSecond / 10);
  EXPECT_LT(d->duration(), 21 * kSecond / 10);

  // A negative index means that there is no such stream, as with audio-only fixtures. The list
  // comparison above has already caught a stream that should have been there.
  int v = d->FirstStream(StreamKind::kVideo);
  if (v >= 0) {
    const codec::StreamInfo& s = d->streams()[v];
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    // Multiplying by 1.0 forces a floating-point division, so a rate such as 30000/1001 would not
    // be cut to a whole number and hidden.
    EXPECT_EQ(s.frame_rate_num * 1.0 / s.frame_rate_den, 25.0);
  }
  int a = d->FirstStream(StreamKind::kAudio);
  if (a >= 0) {
    EXPECT_EQ(d->streams()[a].sample_rate, c.audio_rate);
    EXPECT_EQ(d->streams()[a].channels, 2);
  }

  DecodeResult r = DecodeAll(d, {});
  EXPECT_EQ(r.end_status, Status::kEnd);
  EXPECT_EQ(r.decode_errors, 0);
  EXPECT_EQ(static_cast<int>(r.video_pts.size()), c.video_frames);
  // Strictly rising times show that frames come out in display order, without duplicates, even if
  // the codec stores them in another order.
  for (size_t i = 1; i < r.video_pts.size(); ++i)
    EXPECT_GT(r.video_pts[i], r.video_pts[i - 1]) << "video frame " << i;
  if (!r.video_pts.empty()) {
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    // 25 fps: the last frame starts 49 frame periods after the first.
    EXPECT_NEAR(r.video_pts.back() - r.video_pts.front(), 49 * kSecond / 25,
                kSecond / 1000);
  }
  if (c.audio_codec) {
    EXPECT_EQ(r.audio_rate, c.audio_rate);
    EXPECT_EQ(r.audio_channels, 2);
    // Allows 1.95 to 2.10 seconds of sound to make room for codec padding. At 48000 Hz that means
    // more than 93600 and fewer than 100800 frames per channel.
    EXPECT_GT(r.audio_frames, c.audio_rate * 195 / 100);
    EXPECT_LT(r.audio_frames, c.audio_rate * 210 / 100);
    for (size_t i = 1; i < r.audio_pts.size(); ++i)
      EXPECT_GT(r.audio_pts[i], r.audio_pts[i - 1]) << "audio frame " << i;
  } else {
    EXPECT_EQ(r.audio_frames, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    FormatTest,
    ::testing::Values(
        FormatCase{"av.mp4", "video/mp4", "h264", "aac", 50, 48000},
        FormatCase{"video.mp4", "", "h264", nullptr, 50, 0},
        FormatCase{"video444.mp4", "mp4", "h264", nullptr, 50, 0},
        FormatCase{"vp8_vorbis.webm", "video/webm", "vp8", "vorbis", 50, 44100},
        FormatCase{"vp9_opus.webm", "", "vp9", "opus", 50, 48000},
        FormatCase{"tone.mp3", "audio/mpeg", nullptr, "mp3", 0, 44100},
        FormatCase{"tone.ogg", "ogg", nullptr, "vorbis", 0, 44100},
        FormatCase{"tone.wav", "audio/wav", nullptr, "pcm_s16le", 0, 48000}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "av.mp4" becomes "av_mp4".
      // The cast matters because isalnum is undefined for negative char values.
      std::string name = info.param.file;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      }
      return name;
    });

// Frame hashes of the ffmpeg command's own NV12 decode, in output order.
std::vector<std::string> FfmpegFrameMd5(const std::string& path) {
  // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, which would
  // shift the hashes against ours. Its error output is discarded, so a failed run shows up as too
  // few hashes.
  std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path +
                    "' -map 0:v:0 -fps_mode passthrough -pix_fmt nv12 "
                    "-f framemd5 - 2>/dev/null";
  std::vector<std::string> hashes;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe)
    return hashes;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    // The framemd5 format starts with header lines marked by '#', which carry no frame hash.
    if (line[0] == '#')
      continue;
    std::string s(line);
    // The hash is the last comma-separated field. A line ending in ", 115200, ab12" and a newline
    // gives " ab12" plus the newline here, and trimming both ends leaves "ab12".
    size_t comma = s.find_last_of(',');
    if (comma == std::string::npos)
      continue;
    std::string hash = s.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(" \t"));
    // With nothing but blanks left, find_last_not_of returns npos, and adding 1 wraps to 0, so the
    // whole string is erased.
    hash.erase(hash.find_last_not_of(" \t\r\n") + 1);
    hashes.push_back(hash);
  }
  pclose(pipe);
  return hashes;
}

class Nv12Test : public ::testing::TestWithParam<const char*> {};

// Compares our frames with the command-line decode one by one, in output order, so a wrong pixel,
// a lost frame or a swapped pair shows up at its index.
TEST_P(Nv12Test, FramesEqualTheFfmpegCommandsDecode) {
  std::vector<std::string> reference = FfmpegFrameMd5(FixturePath(GetParam()));
  // Without this check, an ffmpeg that could not run would give an empty reference and leave
  // nothing to compare.
  ASSERT_EQ(reference.size(), 50u);
  OpenedFile f = OpenFixture(GetParam());
  ASSERT_TRUE(f.demuxer);
  DecodeOptions options;
  options.hash_video = true;
  DecodeResult r = DecodeAll(f.demuxer.get(), options);
  ASSERT_EQ(r.video_md5.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i)
    EXPECT_EQ(r.video_md5[i], reference[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         Nv12Test,
                         ::testing::Values("av.mp4",
                                           "video444.mp4",
                                           "vp8_vorbis.webm",
                                           "vp9_opus.webm"));

// Decodes the file twice, with the default thread setting and with four threads, since frame
// threading may delay output but must not change pixels, order or times.
TEST(VideoDecoderTest, ThreadedDecodingGivesTheSameFrames) {
  DecodeOptions options;
  options.hash_video = true;
  OpenedFile single = OpenFixture("av.mp4");
  ASSERT_TRUE(single.demuxer);
  DecodeResult one = DecodeAll(single.demuxer.get(), options);
  options.video_threads = 4;
  OpenedFile threaded = OpenFixture("av.mp4");
  ASSERT_TRUE(threaded.demuxer);
  DecodeResult four = DecodeAll(threaded.demuxer.get(), options);
  // Two empty results would compare equal, so the count is pinned first.
  ASSERT_EQ(one.video_md5.size(), 50u);
  EXPECT_EQ(four.video_md5, one.video_md5);
  EXPECT_EQ(four.video_pts, one.video_pts);
}

// NV12 stores a full luma plane and then one half-height plane of interleaved chroma. For 320x240
// that is 76800 + 38400 = 115200 bytes, with no padding at the ends of rows.
TEST(Nv12LayoutTest, ChromaFollowsLumaWithPitchEqualToWidth) {
  OpenedFile f = OpenFixture("video.mp4");
  ASSERT_TRUE(f.demuxer);
  const codec::StreamInfo& s = f.demuxer->streams()[0];
  std::string error;
  auto decoder = codec::VideoDecoder::Create(s, {}, &error);
  ASSERT_TRUE(decoder) << error;
  codec::Packet p;
  codec::VideoFrame frame;
  Status got = Status::kAgain;
  // A decoder may want several packets before it gives a frame, so kAgain keeps the loop going.
  // The status is tested first, so no further packet is read once a frame has arrived.
  while (got != Status::kOk && f.demuxer->ReadPacket(&p) == Status::kOk) {
    ASSERT_EQ(decoder->Send(p), Status::kOk);
    got = decoder->Receive(&frame);
  }
  ASSERT_EQ(got, Status::kOk);
  EXPECT_EQ(frame.luma_pitch, 320);
  EXPECT_EQ(frame.chroma_pitch, 320);
  EXPECT_EQ(frame.data.size(), 320u * 240 * 3 / 2);
  EXPECT_EQ(frame.chroma(), frame.data.data() + 320 * 240);
  EXPECT_EQ(frame.pts, 0);
  EXPECT_EQ(frame.duration, kSecond / 25);
  EXPECT_TRUE(frame.keyframe);
}

struct SeekCase {
  const char* file;
  double seconds;
};

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

// Seeks and looks at the first video packet, then seeks again and decodes to the end. The frame
// count must match the landing point, which ties the demuxer's position to what the decoder can
// really show.
TEST_P(SeekTest, LandsOnAKeyframeAtOrBeforeAndDecodingContinues) {
  OpenedFile f = OpenFixture(GetParam().file);
  ASSERT_TRUE(f.demuxer);
  codec::Demuxer* d = f.demuxer.get();
  // Read a little first so the seek really moves back or forth.
  codec::Packet p;
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(d->ReadPacket(&p), Status::kOk);

  const int64_t target = static_cast<int64_t>(GetParam().seconds * kSecond);
  ASSERT_TRUE(d->Seek(target)) << d->last_error();
  const int v = d->FirstStream(StreamKind::kVideo);
  codec::Packet first;
  // Audio and video packets are interleaved, so audio may come first after a seek and is skipped
  // here.
  do {
    ASSERT_EQ(d->ReadPacket(&first), Status::kOk);
  } while (first.stream_index != v);
  EXPECT_TRUE(first.keyframe);
  // For a target of 1.3 s, keyframes at 0.96 s and 1.44 s surround it. The landing must be 0.96 s,
  // which lies above the lower bound of 1.3 - 0.48 = 0.82 s.
  EXPECT_LE(first.pts, target);
  // Keyframes come every 12 frames at 25 fps.
  EXPECT_GT(first.pts, target - 12 * kSecond / 25);

  // Decoding from there goes on to the end with every later frame.
  ASSERT_TRUE(d->Seek(target));
  // The packets read above are gone from the stream, so the second seek is needed to hand the
  // decoder its keyframe.
  DecodeResult r = DecodeAll(d, {});
  EXPECT_EQ(r.end_status, Status::kEnd);
  EXPECT_EQ(r.decode_errors, 0);
  ASSERT_FALSE(r.video_pts.empty());
  EXPECT_EQ(r.video_pts.front(), first.pts);
  const int64_t frame = kSecond / 25;
  // Adding half a frame rounds the landing time to the nearest frame number, which absorbs
  // container timestamps that are slightly off. A landing at 0.96 s is frame 24, so 50 - 24 = 26
  // frames must follow.
  EXPECT_EQ(static_cast<int64_t>(r.video_pts.size()),
            50 - (first.pts + frame / 2) / frame);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         SeekTest,
                         ::testing::Values(SeekCase{"av.mp4", 0.0},
                                           SeekCase{"av.mp4", 0.5},
                                           SeekCase{"av.mp4", 1.3},
                                           SeekCase{"av.mp4", 1.96},
                                           SeekCase{"vp8_vorbis.webm", 1.1},
                                           SeekCase{"vp9_opus.webm", 0.7}));

TEST(AudioSeekTest, AudioOnlyFilesSeekAtOrBeforeTheTarget) {
  // WAV and MP3 seek to within a few packets of the target; Ogg only to the
  // page that holds it (in this small file, possibly the first). Decoding
  // always goes on to the end from there.
  struct {
    const char* file;
    int64_t tolerance;  // how far before the target a landing may be
  } cases[] = {{"tone.wav", kSecond / 10},
               {"tone.mp3", kSecond / 10},
               {"tone.ogg", 2 * kSecond}};
  const int64_t target = kSecond;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedFile f = OpenFixture(c.file);
    ASSERT_TRUE(f.demuxer);
    ASSERT_TRUE(f.demuxer->Seek(target)) << f.demuxer->last_error();
    codec::Packet p;
    ASSERT_EQ(f.demuxer->ReadPacket(&p), Status::kOk);
    // MP3 estimates from its bit rate, so it may land a little after.
    EXPECT_LE(p.pts, target + kSecond / 20);
    EXPECT_GE(p.pts, target - c.tolerance);
    // Reading p moved the demuxer on by a packet, so it goes back to the same target before the
    // full decode is measured against p.pts.
    ASSERT_TRUE(f.demuxer->Seek(target));
    DecodeResult r = DecodeAll(f.demuxer.get(), {});
    EXPECT_EQ(r.end_status, Status::kEnd);
    EXPECT_EQ(r.decode_errors, 0);
    ASSERT_FALSE(r.audio_pts.empty());
    // Decoders may drop priming samples at the very start.
    EXPECT_GE(r.audio_pts.front(), p.pts);
    EXPECT_LE(r.audio_pts.front(), p.pts + kSecond / 20);
    const int rate = f.demuxer->streams()[0].sample_rate;
    // A landing at exactly 1 s in a 48000 Hz file leaves 48000 frames. The tolerance of rate / 20
    // allows 2400 more or fewer, which is 50 ms.
    const int64_t expected =
        (2 * kSecond - p.pts) * rate / kSecond;  // from the landing to the end
    EXPECT_NEAR(r.audio_frames, expected, rate / 20);
  }
}

// Output must follow the requested rate and channel count, not those of the file. The frame bounds
// use the requested rate too: av.mp4 at 22050 Hz has to give between 42997 and 46305 frames, both
// ends excluded.
TEST(AudioDecoderTest, ResamplesAndRemixesOnRequest) {
  struct {
    const char* file;
    int rate;
    int channels;
  } cases[] = {
      {"tone.wav", 44100, 1}, {"av.mp4", 22050, 2}, {"tone.ogg", 48000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedFile f = OpenFixture(c.file);
    ASSERT_TRUE(f.demuxer);
    DecodeOptions options;
    options.audio_rate = c.rate;
    options.audio_channels = c.channels;
    DecodeResult r = DecodeAll(f.demuxer.get(), options);
    EXPECT_EQ(r.decode_errors, 0);
    EXPECT_EQ(r.audio_rate, c.rate);
    EXPECT_EQ(r.audio_channels, c.channels);
    EXPECT_GT(r.audio_frames, c.rate * 195 / 100);
    EXPECT_LT(r.audio_frames, c.rate * 210 / 100);
    for (size_t i = 1; i < r.audio_pts.size(); ++i)
      EXPECT_GT(r.audio_pts[i], r.audio_pts[i - 1]);
  }
}

// Compares decoded floats with the raw bytes of the file, so a wrong scale, byte order or channel
// order is noticed without a second decoder.
TEST(AudioDecoderTest, WavSamplesMatchTheSource) {
  // The WAV fixture is a 440 Hz sine in 16-bit PCM; float output keeps every
  // sample at value / 32768.
  std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("tone.wav"));
  // A plain PCM WAV header takes 44 bytes, so a file no longer than that holds no sound.
  ASSERT_GT(bytes.size(), 44u);
  OpenedFile f = OpenFixture("tone.wav");
  ASSERT_TRUE(f.demuxer);
  std::string error;
  auto decoder =
      codec::AudioDecoder::Create(f.demuxer->streams()[0], {}, &error);
  ASSERT_TRUE(decoder) << error;
  codec::Packet p;
  codec::AudioFrame frame;
  std::vector<float> all;
  while (f.demuxer->ReadPacket(&p) == Status::kOk) {
    ASSERT_EQ(decoder->Send(p), Status::kOk);
    // One packet may give several frames, so the decoder is emptied before the next Send.
    while (decoder->Receive(&frame) == Status::kOk)
      all.insert(all.end(), frame.samples.begin(), frame.samples.end());
  }
  // Samples are the last 2 s * 48000 * 2 channels * 2 bytes of the file.
  const size_t count = 48000 * 2 * 2;
  ASSERT_EQ(all.size(), count);
  // Counting back from the end avoids parsing the header, but it needs a fixture whose sample data
  // is the last thing in the file.
  const uint8_t* pcm = bytes.data() + bytes.size() - count * 2;
  // The step is odd, so the checked samples alternate between the left and right channel. It keeps
  // the work to 193 comparisons spread over the whole file.
  for (size_t i = 0; i < count; i += 997) {
    // Samples are little-endian. Bytes 00 80 make 0x8000, which the cast turns into -32768 and the
    // division into -1.0.
    int16_t v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    ASSERT_FLOAT_EQ(all[i], v / 32768.0f) << "sample " << i;
  }
}

}  // namespace
}  // namespace codec_test
