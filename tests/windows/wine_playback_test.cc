// npmedia_plugin.dll in the Windows host, playing through the system's own
// media framework: Media Foundation, or DirectShow when mf.dll cannot be
// bound (the test's environment says which it must be). Every frame read
// from the shared sections must be a frame of the ffmpeg command's decode,
// made on the build machine, in order and to the last; a seek goes on from
// its target; rate 2.0 plays twice as fast as a second element beside it.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/media_modules.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

struct Clip {
  const char* name;
  const char* mime_type;
  int width;
  int height;
};

// H.264/AAC in MP4 and VP9/Opus in WebM; 50 frames each, 25 per second.
const Clip kClips[] = {
    {"av.mp4", "video/mp4", 320, 240},
    {"vp9_opus.webm", "video/webm", 320, 240},
};

void PrintTo(const Clip& clip, std::ostream* out) {
  *out << clip.name;
}

std::string ClipName(const ::testing::TestParamInfo<Clip>& info) {
  std::string name = info.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
  return name;
}

// The framework the entry's environment asks for; empty when it names none.
std::string ExpectedBackEnd() {
  const char* name = getenv("NPM_EXPECT_BACK_END");
  return name ? name : "";
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WinePlaybackTest : public PluginTest,
                         public ::testing::WithParamInterface<Clip> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DecodeReferenceVideo(FixturePath(GetParam().name),
                                     GetParam().width, GetParam().height,
                                     /*keep_frames=*/false, &reference_));
    ASSERT_EQ(reference_.md5.size(), 50u);
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
  }

  host::MediaElement* NewSharedElement(const Clip& clip, Recorder* recorder) {
    host::MediaElement* element =
        NewElement(clip.mime_type, FileUrl(FixturePath(clip.name)),
                   host::SurfaceMode::kSharedSurfaces, recorder);
    if (element)
      element->SetWindow(clip.width, clip.height);
    return element;
  }

  std::vector<int> Indices(const Recorder& recorder, size_t from = 0) const {
    return ReferenceIndices(reference_, recorder, from);
  }
  int LatestIndex(const Recorder& recorder) const {
    return LatestReferenceIndex(reference_, recorder);
  }

  void ExpectBackEnd() {
    const std::string expected = ExpectedBackEnd();
    if (!expected.empty()) {
      EXPECT_EQ(host::MediaBackEndInUse(), expected);
    }
  }

  ReferenceVideo reference_;
};

TEST_P(WinePlaybackTest, EveryFrameIsTheReferenceDecodeInOrderToTheLast) {
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element = NewSharedElement(GetParam(), &recorder);
  ASSERT_NE(element, nullptr);
  element->Play();
  ASSERT_TRUE(element->WaitForInitialized(kTimeout));
  ASSERT_TRUE(element->stats().initialized_success)
      << element->stats().last_failure;
  ExpectBackEnd();
  int32_t width = 0, height = 0;
  element->GetVideoSize(&width, &height);
  EXPECT_EQ(width, GetParam().width);
  EXPECT_EQ(height, GetParam().height);
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference_.md5.back(), kTimeout))
      << "the last frame never arrived; latest reference frame "
      << LatestIndex(recorder);

  const std::vector<int> indices = Indices(recorder);
  const int altered =
      static_cast<int>(std::count(indices.begin(), indices.end(), -1));
  int distinct = 0, out_of_order = 0, last = -1;
  for (int index : indices) {
    if (index < 0)
      continue;
    if (index < last)
      ++out_of_order;
    else if (index > last)
      ++distinct;
    last = std::max(last, index);
  }
  const host::ElementStats stats = element->stats();
  printf(
      "[ frames   ] %s: %zu read, %d distinct of %zu, %d stale, %d "
      "presented\n",
      GetParam().name, indices.size(), distinct, reference_.md5.size(),
      stats.frames_stale, stats.frames_presented);
  EXPECT_EQ(altered, 0) << "frames that are no frame of the reference decode";
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(stats.frames_unreadable, 0);
  EXPECT_EQ(stats.calls_off_plugin_thread, 0);
  // The sections are attached once the plug-in reports the video's size; a
  // few first frames may have been painted before.
  EXPECT_GE(distinct * 10, static_cast<int>(reference_.md5.size()) * 8)
      << "too many frames skipped";
}

TEST_P(WinePlaybackTest, SeekWhilePlayingGoesOnFromTheTarget) {
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element = NewSharedElement(GetParam(), &recorder);
  ASSERT_NE(element, nullptr);
  element->Play();
  ASSERT_TRUE(WaitForTime(element, 0.2f, kTimeout));
  ExpectBackEnd();
  const size_t frames_before = recorder.frames().size();
  const base::TimeTicks asked = base::TimeTicks::Now();
  element->SeekToSecond(1.2f);
  ASSERT_TRUE(WaitForCondition(
      element, [&] { return !element->IsSeeking(); }, kTimeout))
      << "the seek never finished";
  const base::TimeDelta seek_time = base::TimeTicks::Now() - asked;
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference_.md5.back(), kTimeout))
      << "the last frame never arrived after the seek";
  printf("[ seek     ] %s: done after %lld ms, the last frame after %lld ms\n",
         GetParam().name, static_cast<long long>(seek_time.InMilliseconds()),
         static_cast<long long>(
             (base::TimeTicks::Now() - asked).InMilliseconds()));
  EXPECT_GE(element->GetCurrentTime(), 1.2f);
  // Frames already on their way when the seek was asked for may still
  // come; after the first frame at or past the target's keyframe (the
  // fixtures have one every 12 frames) nothing earlier does.
  const std::vector<int> after = Indices(recorder, frames_before);
  auto landed = std::find_if(after.begin(), after.end(),
                             [](int index) { return index >= 24; });
  ASSERT_NE(landed, after.end());
  EXPECT_LE(*landed, 31) << "the seek landed past its target";
  EXPECT_TRUE(std::is_sorted(landed, after.end()));
  EXPECT_EQ(std::count(after.begin(), after.end(), -1), 0);

  // A seek leaves nothing behind that holds up the instance's teardown: it
  // ends as promptly as one without a seek (the media thread's shutdown is
  // given up on only after 30 s).
  const base::TimeTicks closing = base::TimeTicks::Now();
  browser_.reset();
  const base::TimeDelta teardown = base::TimeTicks::Now() - closing;
  EXPECT_LT(teardown, base::TimeDelta::FromSeconds(10))
      << "teardown took " << teardown.InMilliseconds() << " ms";
}

TEST_P(WinePlaybackTest, RateTwoPlaysTwiceAsFastAsAnElementAtNormalSpeed) {
  Recorder& fast_recorder = *NewRecorder();
  Recorder& normal_recorder = *NewRecorder();
  host::MediaElement* fast = NewSharedElement(GetParam(), &fast_recorder);
  host::MediaElement* normal = NewSharedElement(GetParam(), &normal_recorder);
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(normal, nullptr);
  normal->Play();
  fast->Play();
  ASSERT_TRUE(WaitForCondition(
      fast,
      [&] {
        return LatestIndex(fast_recorder) >= 2 &&
               LatestIndex(normal_recorder) >= 2;
      },
      kTimeout));
  ExpectBackEnd();
  fast->SetRate(2.0f);
  const int fast_start = LatestIndex(fast_recorder);
  const int normal_start = LatestIndex(normal_recorder);
  ASSERT_TRUE(WaitForCondition(
      fast,
      [&] {
        return LatestIndex(fast_recorder) >= 45 ||
               LatestIndex(normal_recorder) >= 45;
      },
      kTimeout));
  const int fast_frames = LatestIndex(fast_recorder) - fast_start;
  const int normal_frames = LatestIndex(normal_recorder) - normal_start;
  printf("[ rate     ] %s: rate 2.0 %d frames while rate 1.0 %d\n",
         GetParam().name, fast_frames, normal_frames);
  ASSERT_GE(fast_frames, 10);
  if (RunningUnderWine() && ExpectedBackEnd() == "DirectShow") {
    // Wine gap: its filter graph's IMediaSeeking::SetRate answers S_OK and
    // changes nothing, so both elements play at the same speed. Asserted as
    // it stands: a Wine that mends it turns this red.
    EXPECT_LE(fast_frames * 4, normal_frames * 5)
        << "Wine's graph now honours the rate; check it like the others";
    return;
  }
  EXPECT_GE(fast_frames * 2, normal_frames * 3);
  EXPECT_LE(fast_frames, normal_frames * 3 + 3);
}

INSTANTIATE_TEST_SUITE_P(Clips,
                         WinePlaybackTest,
                         ::testing::ValuesIn(kClips),
                         ClipName);

}  // namespace
}  // namespace e2e
