// Playing the fixtures through the real plug-in in the browser host: the
// frames the host receives against the ffmpeg command's own decode, time
// and buffering reports, the first frame without auto-start, and audio-only
// media.
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "platform/base/waitable_event.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class PlaybackTest : public PluginTest {
 protected:
  void SetUp() override { SetAudioOutput("null"); }
};

// Shared-surface mode: every frame read from a section, in order, must be a
// frame of the reference decode, each new one later than the one before. A
// frame whose sequence number did not advance (the host read a section that
// had meanwhile been written again) is stale; a new sequence number over an
// older picture means the plug-in found the section's mutex held and kept
// the previous contents. Both are skips, counted, not corruption.
TEST_F(PlaybackTest, SharedSurfaceFramesEqualTheReferenceDecodeInOrder) {
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath("av.mp4"), kWidth, kHeight,
                                   /*keep_frames=*/false, &reference));
  ASSERT_EQ(reference.md5.size(), 50u);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")),
                 host::SurfaceMode::kSharedSurfaces, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  int32_t width = 0, height = 0;
  element->GetVideoSize(&width, &height);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference.md5.back(), kTimeout))
      << "the last frame never arrived";

  const std::vector<Recorder::Frame> frames = recorder.frames();
  const host::ElementStats stats = element->stats();
  int altered = 0, stale = 0, kept_by_mutex = 0, distinct = 0;
  int last_index = -1, first_index = -1;
  uint32_t last_sequence = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Recorder::Frame& frame = frames[i];
    if (i > 0) {
      EXPECT_GE(static_cast<int32_t>(frame.sequence - last_sequence), 0)
          << "sequence went back at frame " << i;
    }
    last_sequence = frame.sequence;
    if (frame.stale) {
      ++stale;
      continue;
    }
    auto it = reference.index_of.find(frame.md5);
    if (it == reference.index_of.end()) {
      ++altered;
      ADD_FAILURE() << "frame " << i << " (sequence " << frame.sequence
                    << ") is no frame of the reference decode";
      continue;
    }
    if (it->second <= last_index) {
      ++kept_by_mutex;
      continue;
    }
    if (first_index < 0)
      first_index = it->second;
    last_index = it->second;
    ++distinct;
  }
  const int expected = static_cast<int>(reference.md5.size()) - first_index;
  printf(
      "[ shared   ] %zu frames read, %d distinct of %d from reference frame "
      "%d; %d stale, %d kept under a held mutex, %d unreadable, %d altered; "
      "%d frames painted before the sections were attached\n",
      frames.size(), distinct, expected, first_index, stale, kept_by_mutex,
      stats.frames_unreadable, altered, stats.invalidations);
  EXPECT_EQ(altered, 0);
  EXPECT_EQ(stale, stats.frames_stale);
  EXPECT_EQ(stats.frames_unreadable, 0);
  EXPECT_EQ(stats.frames_read, static_cast<int>(frames.size()));
  EXPECT_EQ(last_index, static_cast<int>(reference.md5.size()) - 1);
  // The sections are attached once the plug-in reported ready; only the
  // first few frames may have gone to the window before that.
  EXPECT_GE(first_index, 0);
  EXPECT_LE(first_index, 12);
  EXPECT_GE(distinct * 10, expected * 9) << "too many frames skipped";
  EXPECT_LE((stale + kept_by_mutex) * 10, expected) << "too many skips";
  EXPECT_EQ(stats.calls_off_plugin_thread, 0);
}

// A host that falls behind: its plug-in thread is held while a third of a
// second of audio (and so of video) goes out, so the frame announcements
// queue up and most of them find their section already written again. Those
// reads are stale, counted as such, and none of them shows a damaged frame.
TEST_F(PlaybackTest, SectionsReadLateAreCountedStaleAndNeverDamaged) {
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath("av.mp4"), kWidth, kHeight,
                                   /*keep_frames=*/false, &reference));
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string capture = dir.path() + "/capture.wav";
  SetAudioOutput("wav:" + capture);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")),
                 host::SurfaceMode::kSharedSurfaces, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForSharedFrames(5, kTimeout));

  auto file_size = [&] {
    struct stat info;
    return stat(capture.c_str(), &info) == 0
               ? static_cast<int64_t>(info.st_size)
               : int64_t{0};
  };
  // 0.33 s of 48 kHz stereo float samples.
  constexpr int64_t kAudioBytes = 48000 * 2 * 4 / 3;
  auto held = std::make_shared<base::WaitableEvent>(
      base::WaitableEvent::ResetPolicy::kManual);
  auto audio_went_on = std::make_shared<bool>(false);
  browser_->plugin_runner()->PostTask(
      FROM_HERE_WITH_LABEL("e2e::HoldPluginThread"),
      [file_size, held, audio_went_on] {
        const int64_t start = file_size();
        const base::TimeTicks deadline =
            base::TimeTicks::Now() + base::TimeDelta::FromSeconds(20);
        while (file_size() < start + kAudioBytes &&
               base::TimeTicks::Now() < deadline) {
          const timespec pause = {0, 5 * 1000 * 1000};
          nanosleep(&pause, nullptr);
        }
        *audio_went_on = file_size() >= start + kAudioBytes;
        held->Signal();
      });
  ASSERT_TRUE(held->TimedWait(kTimeout));
  ASSERT_TRUE(*audio_went_on) << "the audio did not go on while the host "
                                 "thread was held";
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference.md5.back(), kTimeout));

  const std::vector<Recorder::Frame> frames = recorder.frames();
  const host::ElementStats stats = element->stats();
  int stale = 0, altered = 0, older = 0, last_index = -1;
  for (const Recorder::Frame& frame : frames) {
    auto it = reference.index_of.find(frame.md5);
    if (it == reference.index_of.end()) {
      ++altered;
      continue;
    }
    if (frame.stale) {
      ++stale;
      continue;
    }
    if (it->second <= last_index)
      ++older;
    last_index = std::max(last_index, it->second);
  }
  printf(
      "[ late     ] %zu frames read after falling behind: %d stale, %d "
      "older than the one before, %d altered; %d announced\n",
      frames.size(), stale, older, altered, stats.frames_presented);
  EXPECT_EQ(altered, 0);
  EXPECT_GE(stale, 1);
  EXPECT_EQ(stats.frames_stale, stale);
  EXPECT_EQ(stats.frames_presented,
            stats.frames_read + stats.frames_unreadable);
}

// Paint mode, with the download slower than real time so the buffered
// ranges can be seen growing: time reports advance, the buffered
// range ends below the duration while bytes are missing and is [0, duration]
// once all are in, and the pixels painted at the end are the last decoded
// frame converted to BGRA.
TEST_F(PlaybackTest, PaintsTheLastFrameAndReportsTimeAndBuffering) {
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath("av.mp4"), kWidth, kHeight,
                                   /*keep_frames=*/true, &reference));
  const std::vector<uint8_t> last =
      ExpectedBgra(reference.frames.back(), kWidth, kHeight);
  const std::vector<uint8_t> before_last = ExpectedBgra(
      reference.frames[reference.frames.size() - 2], kWidth, kHeight);
  ASSERT_NE(last, before_last);

  FILE* file = fopen(FixturePath("av.mp4").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  fseek(file, 0, SEEK_END);
  const int64_t file_size = ftell(file);
  fclose(file);
  host::BrowserOptions options;
  // The whole file in about 4 s, half as fast as it plays: the pipeline
  // starts before the last bytes are in.
  options.bandwidth_limit = file_size / 4;
  ASSERT_NO_FATAL_FAILURE(StartBrowser(options));
  Recorder& recorder = *NewRecorder();
  recorder.WatchPaintsFor(last);
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")),
                 host::SurfaceMode::kPaint, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  EXPECT_TRUE(element->HasVideo());
  EXPECT_TRUE(element->HasAudio());
  const float duration = element->GetDuration();
  EXPECT_NEAR(duration, 2.0f, 0.1f);

  ASSERT_TRUE(recorder.WaitForMatchingPaint(kTimeout))
      << "the last frame was never painted";
  ASSERT_TRUE(WaitForTime(element, duration - 0.1f, kTimeout))
      << "time stopped at " << element->GetCurrentTime();
  ASSERT_TRUE(WaitForCondition(
      element, [&] { return element->GetBytesLoaded() == file_size; },
      kTimeout));
  // After the end: the window still shows the last frame.
  element->Paint();
  host::PixelSnapshot snapshot;
  ASSERT_TRUE(element->Snapshot(&snapshot));
  ASSERT_EQ(snapshot.width, kWidth);
  ASSERT_EQ(snapshot.height, kHeight);
  EXPECT_EQ(FirstDifferentPixel(snapshot.bgra, last), -1);

  const host::ElementStats stats = element->stats();
  const std::vector<Recorder::TimeSample> samples = recorder.time_samples();
  int partial = 0;
  float previous_time = 0, previous_end = 0;
  for (const Recorder::TimeSample& sample : samples) {
    EXPECT_GE(sample.current_time, previous_time);
    previous_time = sample.current_time;
    EXPECT_EQ(sample.total_bytes, file_size);
    if (sample.ranges.empty())
      continue;  // before the duration was known
    ASSERT_EQ(sample.ranges.size(), 1u);
    EXPECT_EQ(sample.ranges[0].start, 0.0f);
    EXPECT_GE(sample.ranges[0].end, previous_end);
    previous_end = sample.ranges[0].end;
    if (sample.bytes_loaded < file_size) {
      ++partial;
      EXPECT_LT(sample.ranges[0].end, duration);
    }
  }
  printf(
      "[ paint    ] %d frames announced, %d paints, %d timeupdates (%d while "
      "bytes were missing), last time %.3f of %.3f\n",
      stats.invalidations, stats.paints, stats.timeupdates, partial,
      element->GetCurrentTime(), duration);
  EXPECT_GE(stats.timeupdates, 2);
  EXPECT_GE(partial, 1) << "no report while the download was running";
  ASSERT_FALSE(samples.empty());
  EXPECT_GT(samples.back().current_time, samples.front().current_time);
  EXPECT_GE(stats.invalidations * 10,
            static_cast<int>(reference.frames.size()) * 9);
  EXPECT_GE(stats.paints, 1);
  EXPECT_EQ(stats.frames_presented, 0);

  const std::vector<NPMediaTimeRange> ranges = element->GetBufferedRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, 0.0f);
  EXPECT_FLOAT_EQ(ranges[0].end, duration);
}

// A download at an eighth of the playing speed: the clock waits for the
// bytes instead of running on. Every report keeps the time and the buffered
// range near what the loaded bytes hold (the fixture's bytes follow its time
// to within 0.2 s), never past the duration, and playback still ends once
// everything is in.
TEST_F(PlaybackTest, AtATrickleTheClockWaitsForTheBytes) {
  FILE* file = fopen(FixturePath("av.mp4").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  fseek(file, 0, SEEK_END);
  const int64_t file_size = ftell(file);
  fclose(file);
  host::BrowserOptions options;
  options.bandwidth_limit = file_size / 16;  // 16 s for a 2 s clip
  ASSERT_NO_FATAL_FAILURE(StartBrowser(options));
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")),
                 host::SurfaceMode::kPaint, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  const float duration = element->GetDuration();
  ASSERT_NEAR(duration, 2.0f, 0.1f);
  ASSERT_TRUE(WaitForCondition(
      element, [&] { return element->GetBytesLoaded() == file_size; },
      base::TimeDelta::FromSeconds(60)));
  ASSERT_TRUE(WaitForTime(element, duration, kTimeout))
      << "time stopped at " << element->GetCurrentTime();

  int partial = 0;
  for (const Recorder::TimeSample& sample : recorder.time_samples()) {
    EXPECT_LE(sample.current_time, duration);
    if (sample.bytes_loaded >= file_size)
      continue;
    ++partial;
    // What the loaded bytes hold, with slack for the sampling of the
    // reports and the pause's reaction time.
    const double held =
        duration * static_cast<double>(sample.bytes_loaded) / file_size;
    EXPECT_LE(sample.current_time, held + 0.75)
        << sample.bytes_loaded << " of " << file_size << " bytes";
    if (!sample.ranges.empty()) {
      EXPECT_LE(sample.ranges.back().end, held + 0.5)
          << sample.bytes_loaded << " of " << file_size << " bytes";
    }
  }
  printf("[ trickle  ] %d reports while bytes were missing\n", partial);
  EXPECT_GE(partial, 8);
}

// Without auto-start, loading shows the first frame and the media stays at
// 0 while another element plays for a second; Play then starts it.
TEST_F(PlaybackTest, WithoutAutoStartShowsTheFirstFrameAndStaysAtZero) {
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath("av.mp4"), kWidth, kHeight,
                                   /*keep_frames=*/true, &reference));
  const std::vector<uint8_t> first =
      ExpectedBgra(reference.frames.front(), kWidth, kHeight);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  recorder.WatchPaintsFor(first);
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")),
                 host::SurfaceMode::kPaint, &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->SetAutoStart(false);
  element->SetPreload(1);
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  ASSERT_TRUE(recorder.WaitForMatchingPaint(kTimeout))
      << "the first frame was never painted";

  // A second element's playback is the clock.
  host::MediaElement* witness =
      NewElement("video/mp4", FileUrl(FixturePath("video.mp4")));
  ASSERT_NE(witness, nullptr);
  ASSERT_TRUE(witness->SetWindow(kWidth, kHeight));
  witness->Play();
  ASSERT_TRUE(WaitForTime(witness, 1.0f, kTimeout));

  const host::ElementStats stats = element->stats();
  printf("[ no start ] %d frames announced while loaded and not playing\n",
         stats.invalidations);
  EXPECT_EQ(element->GetCurrentTime(), 0.0f);
  EXPECT_LE(stats.invalidations, 2);
  host::PixelSnapshot snapshot;
  ASSERT_TRUE(element->Snapshot(&snapshot));
  EXPECT_EQ(FirstDifferentPixel(snapshot.bgra, first), -1);

  element->Play();
  EXPECT_TRUE(WaitForTime(element, 0.5f, kTimeout));
  EXPECT_GT(element->stats().invalidations, stats.invalidations);
}

TEST_F(PlaybackTest, AudioOnlyMp3IsReportedReadyAndPlays) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element =
      NewElement("audio/mpeg", FileUrl(FixturePath("tone.mp3")),
                 host::SurfaceMode::kPaint, &recorder);
  ASSERT_NE(element, nullptr);
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  const host::ElementStats stats = element->stats();
  EXPECT_TRUE(stats.initialized_success);
  EXPECT_EQ(stats.initialized_calls, 1);
  EXPECT_TRUE(element->HasAudio());
  EXPECT_FALSE(element->HasVideo());
  int32_t width = -1, height = -1;
  element->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_NEAR(element->GetDuration(), 2.0f, 0.1f);
  EXPECT_TRUE(WaitForTime(element, 1.0f, kTimeout));
  EXPECT_GE(element->stats().timeupdates, 1);
  EXPECT_EQ(element->stats().invalidations, 0);
}

struct PaddedClip {
  const char* name;
  const char* mime;
  int width, height;
};

void PrintTo(const PaddedClip& clip, std::ostream* os) {
  *os << clip.name;
}

class PaddedFramesTest
    : public PluginTest,
      public ::testing::WithParamInterface<std::tuple<PaddedClip, bool>> {
 protected:
  void SetUp() override { SetAudioOutput("null"); }
};

// The decoders' frames are wider and taller than the picture (854 columns
// in 896-byte rows of a 864 x 480 frame; 321 x 241 in 416-byte rows of a
// 328 x 248 frame): through the host, the video size is the picture's, and
// every frame read from a section, or the last one painted, is the
// reference decode's picture exactly.
TEST_P(PaddedFramesTest, TheHostSeesExactlyTheVisiblePicture) {
  const PaddedClip& clip = std::get<0>(GetParam());
  const bool shared = std::get<1>(GetParam());
  ReferenceVideo reference;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath(clip.name), clip.width,
                                   clip.height, /*keep_frames=*/!shared,
                                   &reference));
  ASSERT_EQ(reference.md5.size(), 25u);
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  std::vector<uint8_t> last;
  if (!shared) {
    last = ExpectedBgra(reference.frames.back(), clip.width, clip.height);
    recorder.WatchPaintsFor(last);
  }
  host::MediaElement* element = NewElement(
      clip.mime, FileUrl(FixturePath(clip.name)),
      shared ? host::SurfaceMode::kSharedSurfaces : host::SurfaceMode::kPaint,
      &recorder);
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(clip.width, clip.height));
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success);
  int32_t width = 0, height = 0;
  element->GetVideoSize(&width, &height);
  EXPECT_EQ(width, clip.width);
  EXPECT_EQ(height, clip.height);
  if (shared) {
    ASSERT_TRUE(recorder.WaitForFrameMd5(reference.md5.back(), kTimeout))
        << "the last frame never arrived";
    int altered = 0, read = 0;
    for (const Recorder::Frame& frame : recorder.frames()) {
      if (frame.stale)
        continue;
      ++read;
      if (reference.index_of.count(frame.md5) == 0)
        ++altered;
    }
    EXPECT_EQ(altered, 0) << "of " << read << " frames read";
    EXPECT_GE(read, 1);
  } else {
    ASSERT_TRUE(recorder.WaitForMatchingPaint(kTimeout))
        << "the last frame was never painted";
    element->Paint();
    host::PixelSnapshot snapshot;
    ASSERT_TRUE(element->Snapshot(&snapshot));
    ASSERT_EQ(snapshot.width, clip.width);
    ASSERT_EQ(snapshot.height, clip.height);
    EXPECT_EQ(FirstDifferentPixel(snapshot.bgra, last), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    PaddedFramesTest,
    ::testing::Combine(::testing::Values(PaddedClip{"h264_854x480.mp4",
                                                    "video/mp4", 854, 480},
                                         PaddedClip{"vp9_321x241.webm",
                                                    "video/webm", 321, 241}),
                       ::testing::Bool()),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).name;
      for (char& c : name) {
        if (c == '.')
          c = '_';
      }
      return name + (std::get<1>(info.param) ? "_shared" : "_painted");
    });

}  // namespace
}  // namespace e2e
