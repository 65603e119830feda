// The containers and codecs the platform plays, through the real plug-in in
// the browser host: clips made by the ffmpeg command at test time play to
// their last frame; an MP4 whose index follows its media data plays when
// served without a length; playlists, concat lists and codecs the platform
// has no decoder for fail as initialized (false).
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/e2e/e2e_support.h"
#include "tests/host/http_test_server.h"

namespace e2e {
namespace {

// Tests here make their media in a temporary directory, hand the browser host a URL for it and
// judge the run by what the element and its statistics report. MakeClip turns a list of encoder
// options into a two-second clip, so another format needs little more than another FormatCase.
// PlaysToTheLastFrame first decodes the same file with the ffmpeg command, then waits for the
// plug-in to paint that last picture; FailsToInitialise checks the opposite outcome. The null
// audio output and the directory are set up before a test body runs, and the browser is started
// once the media exists.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Null means the file could not be opened; an empty file gives an empty vector instead, so callers
// test the pointer and not the size.
std::shared_ptr<const std::vector<uint8_t>> ReadWholeFile(
    const std::string& path) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file)
    return nullptr;
  uint8_t buffer[1 << 16];
  size_t n;
  // Appends whatever each read returned, not the whole buffer: a file of 150000 bytes arrives as
  // 65536, 65536 and 18928 bytes, and the next read returns 0 and ends the loop.
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "we");
  if (!file)
    return false;
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, because buffered text may reach the disk only here.
  return fclose(file) == 0 && written;
}

class FormatsTest : public PluginTest {
 protected:
  // A failed assertion in SetUp makes gtest skip the test body, so the tests can use dir_ without
  // checking it.
  void SetUp() override {
    SetAudioOutput("null");
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }

  // A 2 s 320x240 clip with a tone, encoded with `codecs` into `name`.
  std::string MakeClip(const std::string& name,
                       const std::vector<std::string>& codecs) {
    const std::string path = dir_.path() + "/" + name;
    // The sources are generated, so no input file is needed: 2 s at 25 frames per second gives 50
    // pictures, the number the frame checks below are built on. The size must stay equal to kWidth
    // and kHeight, which the reference decode and the window use. The bitexact flag and the
    // dropped metadata keep details of the ffmpeg build out of the file.
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-threads",
        "1",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=320x240:rate=25:duration=2",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=48000:duration=2",
        "-fflags",
        "+bitexact",
        "-map_metadata",
        "-1"};
    // ffmpeg applies options to the next file named, so these must stand after both inputs and
    // before the output path. That is also why callers can pass options such as -vn or -frames:v
    // here.
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(path);
    std::string out;
    // An empty string stands for a failed command; callers must check for it before they use the
    // path.
    return RunCommand(args, &out) ? path : std::string();
  }

  // Plays `src` and waits until the last frame of the ffmpeg command's own
  // decode of `path` was painted and the time reached the end.
  void PlaysToTheLastFrame(const std::string& path,
                           const std::string& mime_type,
                           const std::string& src,
                           const host::BrowserOptions& options = {}) {
    ReferenceVideo reference;
    // Decoding the reference before the browser starts makes a broken clip fail here, apart from
    // the plug-in.
    ASSERT_TRUE(DecodeReferenceVideo(path, kWidth, kHeight,
                                     /*keep_frames=*/true, &reference));
    // 45 leaves room for a few pictures fewer than the 50 generated, and it guarantees that
    // frames.back() below has an element to return.
    ASSERT_GE(reference.frames.size(), 45u);
    // An ASSERT inside a helper returns from that helper alone; the wrapper ends this function as
    // well when the browser did not start.
    ASSERT_NO_FATAL_FAILURE(StartBrowser(options));
    Recorder& recorder = *NewRecorder();
    // The expected picture is registered before the element exists, so a matching paint cannot
    // slip by before the recorder knows what to look for.
    recorder.WatchPaintsFor(
        ExpectedBgra(reference.frames.back(), kWidth, kHeight));
    host::MediaElement* element =
        NewElement(mime_type, src, host::SurfaceMode::kPaint, &recorder);
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
    element->Play();
    ASSERT_TRUE(element->WaitForInitialized(kTimeout));
    ASSERT_TRUE(element->stats().initialized_success);
    EXPECT_TRUE(element->HasVideo());
    EXPECT_TRUE(element->HasAudio());
    const float duration = element->GetDuration();
    // The tolerance allows for containers that round timestamps and for audio frames that do not
    // end exactly at 2 s.
    EXPECT_NEAR(duration, 2.0f, 0.15f);
    ASSERT_TRUE(recorder.WaitForMatchingPaint(kTimeout))
        << "the last frame was never painted; at " << element->GetCurrentTime();
    // Painting the last frame does not prove that the clock runs on to the end, so the time is
    // checked separately. With a duration of 2.0 s it has to reach 1.85 s.
    ASSERT_TRUE(WaitForTime(element, duration - 0.15f, kTimeout))
        << "time stopped at " << element->GetCurrentTime();
    const host::ElementStats stats = element->stats();
    printf("[ format   ] %s: %d frames announced of %zu, duration %.2f s\n",
           mime_type.c_str(), stats.invalidations, reference.frames.size(),
           duration);
    // At least nine tenths of the frames must be announced, written with integers to avoid
    // rounding: for 50 frames the right side is 450, so 45 invalidations pass and 44 fail.
    EXPECT_GE(stats.invalidations * 10,
              static_cast<int>(reference.frames.size()) * 9);
    EXPECT_EQ(stats.calls_off_plugin_thread, 0);
  }

  // Loads `src` and expects initialized (false), once.
  void FailsToInitialise(const std::string& mime_type, const std::string& src) {
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    host::MediaElement* element = NewElement(mime_type, src);
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
    element->Play();
    // This waits for the initialized call whatever its argument; the result is read from the
    // statistics afterwards. A plug-in that stays silent therefore fails here, and one that
    // reports success fails below.
    ASSERT_TRUE(element->WaitForInitialized(kTimeout));
    const host::ElementStats stats = element->stats();
    EXPECT_FALSE(stats.initialized_success);
    // A refusal must be reported exactly once, and with nothing presented or invalidated along the
    // way.
    EXPECT_EQ(stats.initialized_calls, 1);
    EXPECT_EQ(stats.frames_presented, 0);
    EXPECT_EQ(stats.invalidations, 0);
    EXPECT_EQ(stats.calls_off_plugin_thread, 0);
  }

  // gtest builds a new fixture for each test, so fixed names such as "clip.ts" do not collide
  // between tests.
  base::ScopedTempDir dir_;
};

// One row of a parameterized test. The extension in `file` makes ffmpeg choose the container,
// `mime_type` is what the element is told, and `codecs` are output options for MakeClip. `name`
// becomes part of the test name, so it must be unique within its suite and hold only letters and
// digits.
struct FormatCase {
  const char* name;
  const char* file;
  const char* mime_type;
  std::vector<std::string> codecs;
};

// Key frames are at most 12 frames apart, and up to two B-frames in a row make the decoding order
// differ from the display order. The encoder is held to one thread so that its output does not
// depend on the number of cores.
const std::vector<std::string> kH264 = {
    "-c:v",         "libx264",
    "-preset",      "veryfast",
    "-pix_fmt",     "yuv420p",
    "-g",           "12",
    "-bf",          "2",
    "-x264-params", "threads=1:lookahead-threads=1:sliced-threads=0"};

// `video` is taken by value, so appending the audio options leaves the shared kH264 list
// unchanged.
std::vector<std::string> With(std::vector<std::string> video,
                              const std::vector<std::string>& audio) {
  video.insert(video.end(), audio.begin(), audio.end());
  return video;
}

class PlatformFormatTest : public FormatsTest,
                           public ::testing::WithParamInterface<FormatCase> {};

// Both suites below run this body with their own rows; a row needs a video and an audio track,
// since the helper expects both.
TEST_P(PlatformFormatTest, PlaysToTheLastFrame) {
  const FormatCase& c = GetParam();
  const std::string path = MakeClip(c.file, c.codecs);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
  PlaysToTheLastFrame(path, c.mime_type, FileUrl(path));
}

// Codecs the Media Foundation stand-in decodes and the DirectShow one does
// not (MPEG-2, MPEG-4 Part 2, WMV, AC-3).
INSTANTIATE_TEST_SUITE_P(
    MediaFoundationContainers,
    PlatformFormatTest,
    ::testing::Values(
        FormatCase{"TsH264Ac3", "clip-ac3.ts", "video/mp2t",
                   With(kH264, {"-c:a", "ac3", "-b:a", "128k", "-ac", "2"})},
        FormatCase{"PsMpeg2Mp2",
                   "clip.mpg",
                   "video/mpeg",
                   {"-c:v", "mpeg2video", "-q:v", "3", "-g", "12", "-c:a",
                    "mp2", "-b:a", "128k", "-ac", "2"}},
        FormatCase{"AviMpeg4Mp3",
                   "clip.avi",
                   "video/x-msvideo",
                   {"-c:v", "mpeg4", "-q:v", "3", "-g", "12", "-c:a",
                    "libmp3lame", "-b:a", "128k", "-ac", "2"}},
        FormatCase{"AsfWmv2Wma",
                   "clip.wmv",
                   "video/x-ms-wmv",
                   {"-c:v", "wmv2", "-q:v", "3", "-g", "12", "-c:a", "wmav2",
                    "-b:a", "128k", "-ac", "2"}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      // The name ends the full test name, as in
      // MediaFoundationContainers/PlatformFormatTest.PlaysToTheLastFrame/TsH264Ac3, which lets a
      // filter pick out a single format.
      return std::string(info.param.name);
    });

// The formats both back ends play: MPEG-TS, a fragmented MP4 and WebM with
// VP8 and VP9.
INSTANTIATE_TEST_SUITE_P(
    Containers,
    PlatformFormatTest,
    ::testing::Values(
        FormatCase{"TsH264Aac", "clip.ts", "video/mp2t",
                   With(kH264, {"-c:a", "aac", "-b:a", "96k", "-ac", "2"})},
        FormatCase{"FragmentedMp4", "clip-frag.mp4", "video/mp4",
                   With(kH264,
                        {"-c:a", "aac", "-b:a", "96k", "-ac", "2", "-movflags",
                         "frag_keyframe+empty_moov"})},
        FormatCase{"WebmVp8Vorbis",
                   "clip-vp8.webm",
                   "video/webm",
                   {"-c:v", "libvpx", "-b:v", "400k", "-g", "12", "-c:a",
                    "libvorbis", "-ac", "2"}},
        FormatCase{"WebmVp9Opus",
                   "clip-vp9.webm",
                   "video/webm",
                   {"-c:v", "libvpx-vp9", "-b:v", "400k", "-g", "12", "-row-mt",
                    "0", "-deadline", "good", "-cpu-used", "5", "-c:a",
                    "libopus", "-ac", "2"}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      return std::string(info.param.name);
    });

// Media without video is ready once and plays to its end.
class AudioOnlyFormatTest : public FormatsTest,
                            public ::testing::WithParamInterface<FormatCase> {};

// There is no picture to compare, so the proof of playing is the clock: it must come within 0.15 s
// of the reported duration. The window is set all the same, and no frame may be presented in it.
TEST_P(AudioOnlyFormatTest, IsReadyAndPlaysToTheEnd) {
  const FormatCase& c = GetParam();
  const std::string path = MakeClip(c.file, c.codecs);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  host::MediaElement* element = NewElement(c.mime_type, FileUrl(path));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  EXPECT_FALSE(element->HasVideo());
  EXPECT_TRUE(element->HasAudio());
  const float duration = element->GetDuration();
  EXPECT_NEAR(duration, 2.0f, 0.15f);
  ASSERT_TRUE(WaitForTime(element, duration - 0.15f, kTimeout))
      << "time stopped at " << element->GetCurrentTime();
  const host::ElementStats stats = element->stats();
  EXPECT_EQ(stats.initialized_calls, 1);
  EXPECT_EQ(stats.frames_presented, 0);
  EXPECT_EQ(stats.calls_off_plugin_thread, 0);
}

// MakeClip feeds ffmpeg a picture source in any case, so -vn is needed in these rows; without it
// the .m4a file could get a video track and HasVideo would be true.
INSTANTIATE_TEST_SUITE_P(
    Codecs,
    AudioOnlyFormatTest,
    ::testing::Values(
        FormatCase{"Aac", "tone.m4a", "audio/mp4", {"-vn", "-c:a", "aac"}},
        FormatCase{"Mp3",
                   "tone.mp3",
                   "audio/mpeg",
                   {"-vn", "-c:a", "libmp3lame", "-b:a", "128k"}},
        FormatCase{"Opus",
                   "tone.opus",
                   "audio/ogg",
                   {"-vn", "-c:a", "libopus"}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      return std::string(info.param.name);
    });

// A clip of one frame shows that frame and ends.
TEST_F(FormatsTest, OneFrameClipShowsItsFrameAndEnds) {
  std::vector<std::string> codecs = kH264;
  // MakeClip adds these after its own inputs: the tone is dropped and encoding stops after one of
  // the 50 generated pictures.
  codecs.insert(codecs.end(), {"-an", "-frames:v", "1"});
  const std::string path = MakeClip("one-frame.mp4", codecs);
  ASSERT_FALSE(path.empty());
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(path, kWidth, kHeight,
                                   /*keep_frames=*/true, &reference));
  ASSERT_EQ(reference.frames.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  recorder.WatchPaintsFor(ExpectedBgra(reference.frames[0], kWidth, kHeight));
  host::MediaElement* element = NewElement(
      "video/mp4", FileUrl(path), host::SurfaceMode::kPaint, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  EXPECT_TRUE(element->HasVideo());
  ASSERT_TRUE(recorder.WaitForMatchingPaint(kTimeout))
      << "the frame was never painted";
  const float duration = element->GetDuration();
  // One picture at 25 frames per second lasts 0.04 s. The bounds accept other roundings but
  // neither a zero duration nor the 2 s of the source.
  EXPECT_GT(duration, 0.0f);
  EXPECT_LT(duration, 0.2f);
  // The full duration is the target here. Taking off 0.15 s as in the longer clips would give
  // about -0.11 s, which a clock still at zero has already passed.
  EXPECT_TRUE(WaitForTime(element, duration, kTimeout))
      << "time stopped at " << element->GetCurrentTime();
}

// Served without a Content-Length (the end of the connection ends the body),
// an MP4 whose index comes last is read to its end, and the reads that run
// past the end of the data get the bytes up to it. Throttled, those reads
// are waiting when the body ends.
class UnknownLengthTest : public FormatsTest,
                          public ::testing::WithParamInterface<int64_t> {};

TEST_P(UnknownLengthTest, Mp4WithItsIndexAtTheEndPlays) {
  // Without a faststart or fragment option ffmpeg writes the moov box, the index, after the mdat
  // box with the media data. The assertion on the two offsets below guards that layout, on which
  // the whole test depends.
  const std::string path =
      MakeClip("index-last.mp4",
               With(kH264, {"-c:a", "aac", "-b:a", "96k", "-ac", "2"}));
  ASSERT_FALSE(path.empty());
  std::shared_ptr<const std::vector<uint8_t>> body = ReadWholeFile(path);
  ASSERT_TRUE(body);
  const std::string bytes(body->begin(), body->end());
  ASSERT_GT(bytes.find("moov"), bytes.find("mdat")) << "index not at the end";
  host_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  host_test::HttpTestServer::Resource media;
  media.body = body;
  media.send_length = false;
  // With ranges off as well, the host cannot fetch the tail on its own; the index is reached only
  // by reading the body through.
  media.ranges = false;
  server.Add("/index-last.mp4", media);
  host::BrowserOptions options;
  // The server is a local of this function, so it keeps running until PlaysToTheLastFrame has
  // returned.
  options.bandwidth_limit = GetParam();
  PlaysToTheLastFrame(path, "video/mp4", server.Url("/index-last.mp4"),
                      options);
}

INSTANTIATE_TEST_SUITE_P(Bandwidths,
                         UnknownLengthTest,
                         ::testing::Values(0, 96 * 1024),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                           return info.param == 0 ? std::string("Unlimited")
                                                  : std::string("Throttled");
                         });

// Text that names another resource is no media: neither the list nor what
// it names is played.
TEST_F(FormatsTest, PlaylistsAndConcatListsAreRefused) {
  // The lists name a clip that really exists, so a refusal cannot come from a missing target.
  const std::string clip = MakeClip("named.ts", With(kH264, {"-c:a", "aac"}));
  ASSERT_FALSE(clip.empty());
  struct Case {
    const char* file;
    const char* mime_type;
    std::string text;
  };
  // The concat list is declared as video/mp2t, a type that plays in the tests above, so the type
  // alone does not explain its refusal.
  const Case cases[] = {
      {"list.m3u8", "application/vnd.apple.mpegurl",
       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" + clip +
           "\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "video/mp2t",
       "ffconcat version 1.0\nfile '" + clip + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.path() + "/" + c.file;
    ASSERT_TRUE(WriteTextFile(path, c.text));
    FailsToInitialise(c.mime_type, FileUrl(path));
    // Each round starts a browser of its own in FailsToInitialise, so the previous one is taken
    // down first.
    browser_.reset();
  }
}

// FFmpeg decodes FFV1, the platform does not: a Matroska file of it is
// refused cleanly.
TEST_F(FormatsTest, CodecWithoutAPlatformDecoderFailsCleanly) {
  // With -an the FFV1 video is the only track, so no audio track can make the load succeed.
  const std::string path = MakeClip("ffv1.mkv", {"-c:v", "ffv1", "-an"});
  ASSERT_FALSE(path.empty());
  FailsToInitialise("video/x-matroska", FileUrl(path));
}

}  // namespace
}  // namespace e2e
