// Shared pieces of the end-to-end tests: the real plug-in loaded by the
// browser host, independent decodes of the fixtures by the ffmpeg command,
// the expected colour conversion, WAV captures, and an observer that keeps
// every frame the host saw.
#ifndef TESTS_E2E_E2E_SUPPORT_H_
#define TESTS_E2E_E2E_SUPPORT_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/browser.h"
#include "host/element_observer.h"
#include "host/media_element.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace e2e {

// Generous: sanitizer builds on a busy two-core machine are slow.
inline constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(60);

std::string FixturePath(const std::string& name);
std::string FileUrl(const std::string& path);

// Runs |args| (args[0] looked up in PATH, no shell) and collects its standard
// output. False when it cannot start or does not exit with 0.
bool RunCommand(const std::vector<std::string>& args, std::string* out);

// The ffmpeg command's own decode of a file's video, one thread.
struct ReferenceVideo {
  int width = 0;
  int height = 0;
  // MD5 of each frame as packed yuv420p (Y, then U, then V), presentation
  // order.
  std::vector<std::string> md5;
  // Frames as packed yuv420p bytes, when asked for.
  std::vector<std::vector<uint8_t>> frames;
  // Index of the first frame with that MD5.
  std::map<std::string, int> index_of;
};
bool DecodeReferenceVideo(const std::string& path,
                          int width,
                          int height,
                          bool keep_frames,
                          ReferenceVideo* out);

// B, G, R, A pixels of a packed yuv420p frame, converted pixel by pixel with
// limited-range BT.601 integer arithmetic, chroma taken at (r / 2, c / 2).
std::vector<uint8_t> ExpectedBgra(const std::vector<uint8_t>& yuv420p,
                                  int width,
                                  int height);
// First differing pixel of two BGRA images of equal size, or -1.
int64_t FirstDifferentPixel(const std::vector<uint8_t>& a,
                            const std::vector<uint8_t>& b);

// Interleaved float samples.
struct Audio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;
  int64_t frames() const {
    return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
  // Root mean square over frames [from, to).
  double Rms(int64_t from, int64_t to) const;
};
// The ffmpeg command's decode of a file's audio as 32-bit floats.
bool DecodeReferenceAudio(const std::string& path, Audio* out);
// A 32-bit float WAV file as the WAV audio output writes it.
bool ReadFloatWav(const std::string& path, Audio* out);

// Keeps what the host saw of one element: every shared frame (as MD5 of its
// planes) and every timeupdate's current time and buffered ranges, read on
// the plug-in thread as the event arrives.
class Recorder : public host::ElementObserver {
 public:
  struct Frame {
    uint32_t sequence = 0;
    bool stale = false;
    std::string md5;
  };
  struct TimeSample {
    float current_time = 0;
    std::vector<NPMediaTimeRange> ranges;
    int64_t bytes_loaded = 0;
    int64_t total_bytes = 0;
  };

  // Paint mode: each paint's pixels are compared with |bgra|; the number of
  // paints that matched is counted.
  void WatchPaintsFor(std::vector<uint8_t> bgra);

  std::vector<Frame> frames() const;
  std::vector<TimeSample> time_samples() const;
  int matching_paints() const;

  // Waits until a shared frame with that MD5 was seen, or a paint matched.
  bool WaitForFrameMd5(const std::string& md5, base::TimeDelta timeout) const;
  bool WaitForMatchingPaint(base::TimeDelta timeout) const;

  // host::ElementObserver, plug-in thread.
  void OnTimeUpdate(host::MediaElement* element) override;
  void OnPainted(host::MediaElement* element) override;
  void OnSharedFrame(host::MediaElement* element,
                     const host::SharedFrame& frame) override;

 private:
  bool WaitFor(const std::function<bool()>& condition,
               base::TimeDelta timeout) const;

  // Guards everything below; changed_ wakes waiters.
  mutable base::Lock recorder_lock_;
  mutable base::ConditionVariable changed_{&recorder_lock_};
  std::vector<Frame> frames_;
  std::vector<TimeSample> time_samples_;
  std::vector<uint8_t> watched_bgra_;
  int matching_paints_ = 0;
};

// Reference indices of the non-stale frames |recorder| kept from the
// |from|th on; -1 for a frame that is none of |reference|'s.
std::vector<int> ReferenceIndices(const ReferenceVideo& reference,
                                  const Recorder& recorder,
                                  size_t from = 0);
// The index of the latest such frame, -1 before the first.
int LatestReferenceIndex(const ReferenceVideo& reference,
                         const Recorder& recorder);

// Loads the real plug-in into a browser for each test.
class PluginTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // NPMEDIA_AUDIO for the pipelines created from now on; only while no
  // plug-in thread runs (before StartBrowser).
  static void SetAudioOutput(const std::string& description);

  void StartBrowser(const host::BrowserOptions& options = {});
  host::MediaElement* NewElement(
      const std::string& mime_type,
      const std::string& src,
      host::SurfaceMode mode = host::SurfaceMode::kPaint,
      host::ElementObserver* observer = nullptr);

  // Polls |condition| (which may query the element) each time the element's
  // counters change, and at least every 200 ms, until it holds or |timeout|
  // passes.
  static bool WaitForCondition(host::MediaElement* element,
                               const std::function<bool()>& condition,
                               base::TimeDelta timeout);
  // Waits until the current time is at least |seconds| and no seek is
  // pending.
  static bool WaitForTime(host::MediaElement* element,
                          float seconds,
                          base::TimeDelta timeout);

  // Observers handed to elements must outlive the browser, which calls them
  // until it goes: the fixture keeps them and ends the browser first.
  Recorder* NewRecorder();

  std::vector<std::unique_ptr<Recorder>> recorders_;
  std::unique_ptr<host::Browser> browser_;
};

}  // namespace e2e

#endif  // TESTS_E2E_E2E_SUPPORT_H_
