// Driving playback through the media functions with the real plug-in:
// seeking both ways, pause and resume, rate 2.0, and volume and mute as
// they reach the audio output.
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/media_modules.h"
#include "platform/base/temp_dir.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class ControlTest : public PluginTest {
 protected:
  void SetUp() override {
    SetAudioOutput("null");
    ASSERT_TRUE(DecodeReferenceVideo(FixturePath("av.mp4"), kWidth, kHeight,
                                     /*keep_frames=*/false, &reference_));
  }

  std::vector<int> Indices(const Recorder& recorder, size_t from = 0) const {
    return ReferenceIndices(reference_, recorder, from);
  }
  int LatestIndex(const Recorder& recorder) const {
    return LatestReferenceIndex(reference_, recorder);
  }

  host::MediaElement* NewSharedElement(const std::string& fixture,
                                       Recorder* recorder) {
    host::MediaElement* element =
        NewElement("video/mp4", FileUrl(FixturePath(fixture)),
                   host::SurfaceMode::kSharedSurfaces, recorder);
    if (element)
      element->SetWindow(kWidth, kHeight);
    return element;
  }

  // Seeks and reads the current time in one task on the plug-in thread, so
  // no time report can come between. (Whether the seek is still pending by
  // then is not fixed: a short one may already be done.)
  float SeekAndReadTime(host::MediaElement* element, float seconds) {
    float time = -1;
    browser_->RunOnPluginThread([&] {
      element->SeekToSecond(seconds);
      time = element->GetCurrentTime();
    });
    return time;
  }

  ReferenceVideo reference_;
  std::string back_end_;  // the framework the volume test played through
};

TEST_F(ControlTest, SeeksForwardAndBackAndPlaysOnFromEachTarget) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element = NewSharedElement("av.mp4", &recorder);
  ASSERT_NE(element, nullptr);
  element->Play();
  ASSERT_TRUE(WaitForTime(element, 0.4f, kTimeout));

  // Forward to 1.5 s.
  const int at_forward = LatestIndex(recorder);
  const size_t frames_before_forward = recorder.frames().size();
  EXPECT_EQ(SeekAndReadTime(element, 1.5f), 1.5f);
  ASSERT_TRUE(WaitForCondition(
      element, [&] { return !element->IsSeeking(); }, kTimeout))
      << "the seek never finished";
  EXPECT_GE(element->GetCurrentTime(), 1.5f);
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference_.md5[40], kTimeout));
  std::vector<int> after_forward = Indices(recorder, frames_before_forward);
  // Frames already on their way may still come, but nothing between them
  // and the target's keyframe (the frames at 12-frame intervals are keys).
  int skipped_over = 0;
  for (int index : after_forward) {
    EXPECT_GE(index, 0) << "a frame that is no frame of the reference";
    if (index > at_forward + 8 && index < 36)
      ++skipped_over;
  }
  EXPECT_EQ(skipped_over, 0) << "frames between the position and the target";

  // Back to 0.4 s, then on to the end.
  const size_t frames_before_back = recorder.frames().size();
  EXPECT_EQ(SeekAndReadTime(element, 0.4f), 0.4f);
  ASSERT_TRUE(WaitForCondition(
      element, [&] { return !element->IsSeeking(); }, kTimeout));
  ASSERT_TRUE(WaitForCondition(
      element,
      [&] {
        std::vector<int> since = Indices(recorder, frames_before_back);
        return std::any_of(since.begin(), since.end(),
                           [](int i) { return i >= 0 && i <= 16; });
      },
      kTimeout))
      << "no frame near 0.4 s after seeking back";
  EXPECT_GE(element->GetCurrentTime(), 0.4f);
  ASSERT_TRUE(WaitForTime(element, 1.9f, kTimeout));
  std::vector<int> after_back = Indices(recorder, frames_before_back);
  ASSERT_FALSE(after_back.empty());
  EXPECT_EQ(after_back.back(), static_cast<int>(reference_.md5.size()) - 1);
  // From the frame near the target on, the frames go forward again.
  auto near_target = std::find_if(after_back.begin(), after_back.end(),
                                  [](int i) { return i >= 0 && i <= 16; });
  ASSERT_NE(near_target, after_back.end());
  EXPECT_TRUE(std::is_sorted(near_target, after_back.end()));
  printf(
      "[ seek     ] forward from frame %d: %zu frames, first %d; back: %zu "
      "frames, first near the target %d\n",
      at_forward, after_forward.size(),
      after_forward.empty() ? -1 : after_forward.front(), after_back.size(),
      *near_target);
}

// While paused no frame is presented and the time stands still for as long
// as a second element takes to play a second; Play resumes from there.
TEST_F(ControlTest, PauseHoldsTheFrameAndTimeAndPlayResumes) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  Recorder& recorder = *NewRecorder();
  host::MediaElement* element = NewSharedElement("av.mp4", &recorder);
  ASSERT_NE(element, nullptr);
  element->Play();
  ASSERT_TRUE(WaitForTime(element, 0.5f, kTimeout));
  element->Pause();

  host::MediaElement* witness =
      NewElement("video/mp4", FileUrl(FixturePath("video.mp4")));
  ASSERT_NE(witness, nullptr);
  ASSERT_TRUE(witness->SetWindow(kWidth, kHeight));
  witness->Play();
  ASSERT_TRUE(WaitForTime(witness, 0.9f, kTimeout));
  const float paused_at = element->GetCurrentTime();
  const int frames_at = element->stats().frames_presented;
  ASSERT_TRUE(WaitForTime(witness, 1.9f, kTimeout));
  EXPECT_EQ(element->GetCurrentTime(), paused_at);
  EXPECT_EQ(element->stats().frames_presented, frames_at);
  EXPECT_LT(paused_at, 1.5f);
  printf("[ pause    ] paused at %.3f s after %d frames\n", paused_at,
         frames_at);

  element->Play();
  ASSERT_TRUE(WaitForTime(element, paused_at + 0.4f, kTimeout));
  EXPECT_GT(element->stats().frames_presented, frames_at);
  ASSERT_TRUE(recorder.WaitForFrameMd5(reference_.md5.back(), kTimeout));
  // Paused and resumed, the frames still come in order, none missing twice.
  std::vector<int> indices = Indices(recorder);
  EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
  EXPECT_EQ(std::count(indices.begin(), indices.end(), -1), 0);
}

// Rate 2.0 presents twice as many frames of the media per unit of time as
// a second element at normal speed playing alongside it.
TEST_F(ControlTest, RateTwoPlaysTwiceAsFastAsNormalSpeed) {
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  ReferenceVideo video;
  ASSERT_TRUE(DecodeReferenceVideo(FixturePath("video.mp4"), kWidth, kHeight,
                                   false, &video));
  Recorder& fast_recorder = *NewRecorder();
  Recorder& normal_recorder = *NewRecorder();
  host::MediaElement* fast = NewSharedElement("av.mp4", &fast_recorder);
  host::MediaElement* normal = NewSharedElement("video.mp4", &normal_recorder);
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(normal, nullptr);
  fast->SetRate(2.0f);
  normal->Play();
  fast->Play();
  auto latest = [](const Recorder& recorder, const ReferenceVideo& ref) {
    std::vector<Recorder::Frame> frames = recorder.frames();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      auto found = ref.index_of.find(it->md5);
      if (!it->stale && found != ref.index_of.end())
        return found->second;
    }
    return -1;
  };
  // Both playing.
  ASSERT_TRUE(WaitForCondition(
      fast,
      [&] {
        return latest(fast_recorder, reference_) >= 4 &&
               latest(normal_recorder, video) >= 4;
      },
      kTimeout));
  const int fast_start = latest(fast_recorder, reference_);
  const int normal_start = latest(normal_recorder, video);
  const int last_normal = static_cast<int>(video.md5.size()) - 1;
  ASSERT_TRUE(WaitForCondition(
      fast,
      [&] {
        return latest(fast_recorder, reference_) >= 45 ||
               latest(normal_recorder, video) >= last_normal;
      },
      kTimeout));
  const int fast_frames = latest(fast_recorder, reference_) - fast_start;
  const int normal_frames = latest(normal_recorder, video) - normal_start;
  printf("[ rate     ] rate 2.0: %d frames while rate 1.0: %d frames\n",
         fast_frames, normal_frames);
  ASSERT_GE(fast_frames, 10);
  EXPECT_GE(fast_frames * 2, normal_frames * 3);
  EXPECT_LE(fast_frames, normal_frames * 3 + 3);
  EXPECT_TRUE(WaitForTime(fast, 1.9f, kTimeout));
}

// Volume 0.5 from the start halves the samples the output gets; muting
// mid-play silences the rest.
TEST_F(ControlTest, VolumeAndMuteReachTheAudioOutput) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string capture = dir.path() + "/capture.wav";
  SetAudioOutput("wav:" + capture);
  Audio reference;
  ASSERT_TRUE(DecodeReferenceAudio(FixturePath("av.mp4"), &reference));
  ASSERT_NO_FATAL_FAILURE(StartBrowser());
  host::MediaElement* element =
      NewElement("video/mp4", FileUrl(FixturePath("av.mp4")));
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->SetWindow(kWidth, kHeight));
  element->SetVolume(0.5f);
  element->Play();
  ASSERT_TRUE(WaitForTime(element, 0.5f, kTimeout));
  back_end_ = host::MediaBackEndInUse();
  ASSERT_FALSE(back_end_.empty());
  element->SetMuted(true);
  ASSERT_TRUE(WaitForTime(element, 1.95f, kTimeout));
  element->Destroy();
  // The output is completed when the pipeline goes; the browser waits for
  // the instance's deletion.
  browser_.reset();

  Audio captured;
  ASSERT_TRUE(ReadFloatWav(capture, &captured));
  ASSERT_EQ(captured.sample_rate, 48000);
  ASSERT_EQ(captured.channels, 2);
  const int64_t rate = captured.sample_rate;
  ASSERT_GE(captured.frames(), rate * 3 / 2);
  // Media Foundation scales the samples by the volume; DirectShow's
  // renderer is given 2500 log10(volume) hundredths of a decibel, -752 for
  // 0.5, which is 10^(-7.52 / 20) in amplitude.
  const double gain =
      back_end_ == "DirectShow" ? std::pow(10.0, -752 / 2000.0) : 0.5;
  const double loud = captured.Rms(rate / 10, rate * 45 / 100);
  const double expected = reference.Rms(rate / 10, rate * 45 / 100) * gain;
  const int64_t tail_from = captured.frames() - rate * 3 / 10;
  const double tail = captured.Rms(tail_from, captured.frames());
  printf(
      "[ volume   ] %.3f s captured; RMS %.5f at volume 0.5 (reference "
      "%.5f), %.5f in the last 0.3 s after mute\n",
      static_cast<double>(captured.frames()) / rate, loud, expected * 2, tail);
  ASSERT_GT(expected, 0.01);
  EXPECT_NEAR(loud, expected, expected * 0.03);
  EXPECT_EQ(tail, 0.0);
}

}  // namespace
}  // namespace e2e
