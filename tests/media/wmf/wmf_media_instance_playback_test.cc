// The media instance over the real mf and mfplat stand-ins: generated media
// served by a scripted browser into the network source, played, cued,
// seeked, paused and shut down on a real media thread.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npapi/media/media_instance_client.h"
#include "npapi/media/network_source.h"
#include "npapi/media/playback_state.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/wmf_media_instance.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com.h"
#include "tests/support/scripted_browser.h"

namespace media_plugin {
namespace {

constexpr base::TimeDelta kWait = base::TimeDelta::FromSeconds(60);

bool RunningUnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// A case that Wine's Media Foundation cannot play as Windows does: skipped
// there, with the shortfall named.
#define SKIP_ON_WINE_GAP(why) \
  if (!RunningUnderWine()) {  \
  } else                      \
    GTEST_SKIP() << "Wine gap: " << (why)

// Records what the instance reports, from any thread, and lets the test wait
// for a condition re-checked at every report.
class RecordingClient : public MediaInstanceClient {
 public:
  void RequestBrowserRepaint(const NPRect&, int32_t, bool) override {
    std::lock_guard<std::mutex> held(mutex_);
    if (frames_ == 0)
      first_frame_ = base::TimeTicks::Now();
    ++frames_;
    changed_.notify_all();
  }
  void NotifyInitialized(bool success) override {
    std::lock_guard<std::mutex> held(mutex_);
    initialized_.push_back(success);
    changed_.notify_all();
  }
  void NotifyTimeUpdate() override {
    std::lock_guard<std::mutex> held(mutex_);
    ++time_updates_;
    changed_.notify_all();
  }
  void RequestLoad(const std::string&, int32_t) override {}

  // `pred` runs with the client's lock held; it may read other state.
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(60), pred);
  }
  int frames() {
    std::lock_guard<std::mutex> held(mutex_);
    return frames_;
  }
  int frames_locked() const { return frames_; }
  int time_updates_locked() const { return time_updates_; }
  base::TimeTicks first_frame() {
    std::lock_guard<std::mutex> held(mutex_);
    return first_frame_;
  }
  std::vector<bool> initialized() {
    std::lock_guard<std::mutex> held(mutex_);
    return initialized_;
  }
  const std::vector<bool>& initialized_locked() const { return initialized_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  int time_updates_ = 0;
  base::TimeTicks first_frame_;
  std::vector<bool> initialized_;
};

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(NPM_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One packet of a fixture as ffprobe saw it.
struct Packet {
  double time;
  int64_t pos;
  int64_t size;
};

// Reads the "pts_time=..|size=..|pos=.." lines ffprobe wrote beside a
// fixture.
std::vector<Packet> ReadPackets(const std::string& name) {
  std::ifstream in(std::string(NPM_FIXTURE_DIR) + "/" + name + ".packets");
  std::vector<Packet> packets;
  std::string line;
  while (std::getline(in, line)) {
    Packet p{-1, -1, -1};
    size_t at = 0;
    while (at < line.size()) {
      size_t end = line.find('|', at);
      if (end == std::string::npos)
        end = line.size();
      const std::string field = line.substr(at, end - at);
      const size_t eq = field.find('=');
      if (eq != std::string::npos) {
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        if (key == "pts_time")
          p.time = std::stod(value);
        else if (key == "pos")
          p.pos = std::stoll(value);
        else if (key == "size")
          p.size = std::stoll(value);
      }
      at = end + 1;
    }
    if (p.time >= 0 && p.pos >= 0 && p.size > 0)
      packets.push_back(p);
  }
  return packets;
}

// The media time that the bytes [0, end) hold: the end of the last frame
// whose packet lies wholly in them (the fixture has no reordered frames).
double TimeOfBytes(const std::vector<Packet>& packets,
                   int64_t end,
                   double frame) {
  double t = 0;
  for (const Packet& p : packets) {
    if (p.pos + p.size <= end && p.time + frame > t)
      t = p.time + frame;
  }
  return t;
}

class WmfMediaInstancePlaybackTest : public ::testing::Test {
 protected:
  WmfMediaInstancePlaybackTest() : media_thread_("Media plugin thread") {}

  void SetUp() override {
    // mfplat keeps its platform objects in globals past MFShutdown; the
    // process keeps the module so they are not taken for leaks.
    static HMODULE pinned_mfplat = LoadLibraryW(L"mfplat.dll");
    ASSERT_NE(pinned_mfplat, nullptr);
    media_thread_.Start();
    OnMedia([&] {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
      com_entered_ = true;
      library_ = std::make_unique<MfLibrary>();
      ASSERT_TRUE(library_->IsAvailable());
      ASSERT_TRUE(SUCCEEDED(library_->MFStartup(0x00010070, 1)));
      mf_started_ = true;
      instance_ = std::make_unique<WmfMediaInstance>(
          &client_, media_thread_.task_runner(), library_.get());
      ASSERT_EQ(
          instance_->Initialize("http://media.example/clip.mp4", "video/mp4"),
          NPERR_NO_ERROR);
    });
  }

  void TearDown() override {
    OnMedia([&] {
      if (instance_ && !shut_down_)
        instance_->Shutdown();
      if (mf_started_)
        library_->MFShutdown();
      if (com_entered_)
        CoUninitialize();
    });
    media_thread_.Stop();
    browser_.reset();
    instance_.reset();
    library_.reset();
  }

  void OnMedia(std::function<void()> fn) {
    base::WaitableEvent done;
    media_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::OnMedia"),
                                          [&] {
                                            fn();
                                            done.Signal();
                                          });
    ASSERT_TRUE(done.TimedWait(kWait));
  }

  // Opens the stream, hands it to the instance and streams it all, or its
  // first `upto` bytes.
  void Open(const std::string& fixture, int64_t upto = -1) {
    resource_ = ReadFixture(fixture);
    ASSERT_FALSE(resource_.empty()) << fixture;
    browser_ = std::make_unique<ScriptedBrowser>(&resource_,
                                                 instance_->GetNetworkSource());
    browser_->OpenStream(true, true);
    browser_->StreamSequential(
        0, upto < 0 ? static_cast<int64_t>(resource_.size()) : upto, false);
    stream_set_ = base::TimeTicks::Now();
    OnMedia([&] { instance_->OnStreamSet("video/mp4"); });
  }

  float Time() {
    float t = -1;
    OnMedia([&] { t = instance_->GetBackEndTime(); });
    return t;
  }

  // Until the time reported by the ticks reaches `t`.
  bool WaitForReportedTime(float t) {
    PlaybackState* state = instance_->GetPlaybackState();
    return client_.WaitUntil([&] { return state->GetCurrentTime() >= t; });
  }
  bool WaitForFrames(int n) {
    return client_.WaitUntil([&] { return client_.frames_locked() >= n; });
  }
  bool WaitForTimeUpdates(int n) {
    return client_.WaitUntil(
        [&] { return client_.time_updates_locked() >= n; });
  }
  bool WaitForInitialized() {
    return client_.WaitUntil(
        [&] { return !client_.initialized_locked().empty(); });
  }
  int TimeUpdates() {
    int n = 0;
    client_.WaitUntil([&] {
      n = client_.time_updates_locked();
      return true;
    });
    return n;
  }

  base::Thread media_thread_;
  RecordingClient client_;
  std::unique_ptr<MfLibrary> library_;
  std::unique_ptr<WmfMediaInstance> instance_;
  std::vector<uint8_t> resource_;
  std::unique_ptr<ScriptedBrowser> browser_;
  base::TimeTicks stream_set_;
  bool com_entered_ = false;
  bool mf_started_ = false;
  bool shut_down_ = false;
};

TEST_F(WmfMediaInstancePlaybackTest, PlaysToTheEndWithAutostart) {
  Open("av.mp4");
  ASSERT_TRUE(WaitForInitialized());
  EXPECT_EQ(client_.initialized(), std::vector<bool>{true});
  EXPECT_TRUE(instance_->GetPlaybackState()->HasVideo());
  EXPECT_TRUE(instance_->GetPlaybackState()->HasAudio());
  const float duration = instance_->GetPlaybackState()->GetDuration();
  EXPECT_NEAR(duration, 2.0f, 0.1f);
  ASSERT_TRUE(WaitForFrames(1));
  printf("OnStreamSet to first frame: %.1f ms\n",
         (client_.first_frame() - stream_set_).InMillisecondsF());

  ASSERT_TRUE(WaitForReportedTime(duration));
  // What the browser reads stops at the duration. The session's own clock
  // may pass it a little before the session reports the end (from then on
  // it answers the duration itself).
  EXPECT_EQ(instance_->GetPlaybackState()->GetCurrentTime(), duration);
  EXPECT_GE(Time(), duration);
  EXPECT_LE(Time(), duration + 0.1f);
  // 25 frames a second; frames that came too late are still shown.
  EXPECT_GE(client_.frames(), 40);
  printf("frames presented: %d\n", client_.frames());
}

TEST_F(WmfMediaInstancePlaybackTest, WithoutAutostartShowsTheFirstFrameAtZero) {
  SKIP_ON_WINE_GAP(
      "the session ignores MF_TOPONODE_MEDIASTOP: the first-frame preroll "
      "plays the whole clip");
  OnMedia([&] {
    instance_->SetAutoStart(false);
    instance_->SetPreload(1);
  });
  Open("video.mp4");
  ASSERT_TRUE(WaitForInitialized());
  EXPECT_EQ(client_.initialized(), std::vector<bool>{true});
  ASSERT_TRUE(WaitForFrames(1));
  // The preroll runs the clock a few milliseconds and ends; its end puts
  // the time back to 0, which the next tick reports.
  for (int seen = TimeUpdates();; seen = TimeUpdates()) {
    if (seen >= 1 && Time() == 0.0f &&
        instance_->GetPlaybackState()->GetCurrentTime() == 0.0f) {
      break;
    }
    ASSERT_TRUE(WaitForTimeUpdates(seen + 1)) << "time " << Time();
  }
  ASSERT_TRUE(browser_->WaitUntilIdle(kWait));
  EXPECT_EQ(Time(), 0.0f);
  EXPECT_EQ(client_.frames(), 1);

  OnMedia([&] { instance_->Play(); });
  ASSERT_TRUE(WaitForReportedTime(0.5f));
  EXPECT_GT(client_.frames(), 2);
}

TEST_F(WmfMediaInstancePlaybackTest, SeeksChangesRatePausesAndResumes) {
  SKIP_ON_WINE_GAP(
      "after SetRate 2 and a start at 1 s the session never answers a "
      "Pause with MESessionPaused");
  Open("av.mp4");
  ASSERT_TRUE(WaitForFrames(1));
  OnMedia([&] { instance_->Pause(); });
  OnMedia([&] {
    instance_->GetPlaybackState()->StartSeek(1.0f);
    instance_->Seek(1.0f);
  });
  // A seek while paused moves only the position.
  EXPECT_EQ(Time(), 1.0f);
  const int frames_before = client_.frames();

  OnMedia([&] {
    instance_->SetRate(2.0f);
    instance_->Play();
  });
  // The start lands paused at 1 s and resumes once the data is there.
  ASSERT_TRUE(client_.WaitUntil([&] {
    return !instance_->GetPlaybackState()->IsSeeking() &&
           client_.frames_locked() > frames_before;
  }));
  // The ticks read the back end's clock: it went on from 1 s. (Reading the
  // clock here again would race the end: at rate 2 the clip ends 0.25 s
  // later, and a stopped clock reads 0.)
  ASSERT_TRUE(WaitForReportedTime(1.5f));

  // Pause holds the time once it has landed (the session pauses after the
  // call returns, and at rate 2 the clip may even reach its end first); play
  // goes on to the end.
  OnMedia([&] { instance_->Pause(); });
  float paused_at = Time();
  const base::TimeTicks give_up =
      base::TimeTicks::Now() + base::TimeDelta::FromSeconds(10);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const float now = Time();
    if (now == paused_at || base::TimeTicks::Now() > give_up)
      break;
    paused_at = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Time(), paused_at);
  OnMedia([&] { instance_->Play(); });
  ASSERT_TRUE(WaitForReportedTime(instance_->GetPlaybackState()->GetDuration()))
      << "time " << Time();
}

// The download stops short in the costly part of the clip. Playback runs
// to where the bytes end and waits there: the clock stops about where the
// data does, the buffered range comes from the bytes that arrived (not from
// a clock that ran ahead, nor from spreading the file evenly over its
// duration), and once the rest arrives playback goes on to the end without
// the time ever passing the duration.
TEST_F(WmfMediaInstancePlaybackTest, PlaybackThatRunsOutOfDataWaitsForIt) {
  SKIP_ON_WINE_GAP(
      "the source resolver reads the last bytes of the file, so the media "
      "thread waits in a synchronous Read until the whole file has arrived");
  const std::vector<Packet> packets = ReadPackets("bitrate_step.mp4");
  ASSERT_GT(packets.size(), 100u);
  constexpr double kFrame = 0.04;
  int64_t cut = 0;
  for (const Packet& p : packets) {
    if (p.time >= 5.0) {
      cut = p.pos;
      break;
    }
  }
  ASSERT_GT(cut, 0);
  Open("bitrate_step.mp4", cut);
  const double data_time = TimeOfBytes(packets, cut, kFrame);
  const int64_t size = static_cast<int64_t>(resource_.size());
  ASSERT_TRUE(WaitForInitialized());
  PlaybackState* state = instance_->GetPlaybackState();
  const float duration = state->GetDuration();
  ASSERT_NEAR(duration, 6.0f, 0.1f);
  // Spread evenly, the bytes would end long before their real time: the
  // fixture tells a learned time map from none.
  const double even = duration * static_cast<double>(cut) / size;
  ASSERT_LT(even, data_time - 1.5);

  ASSERT_TRUE(WaitForReportedTime(static_cast<float>(data_time) - 1.0f))
      << "time " << Time();
  // A window in which a clock that runs on would pass the data by 2 s.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const float stalled = Time();
  printf("data ends at %.2f s; the clock stopped at %.2f s\n", data_time,
         stalled);
  EXPECT_LE(stalled, data_time + 1.0);
  EXPECT_LE(state->GetCurrentTime(), data_time + 1.0);

  std::vector<NPMediaTimeRange> ranges;
  state->GetBufferedTimeRanges(&ranges);
  ASSERT_EQ(ranges.size(), 1u);
  printf("buffered %.2f-%.2f s (bytes spread evenly: %.2f s)\n",
         ranges[0].start, ranges[0].end, even);
  EXPECT_EQ(ranges[0].start, 0.0f);
  EXPECT_LE(ranges[0].end, data_time + 0.25);
  EXPECT_GE(ranges[0].end, data_time - 1.0);

  // The rest arrives: playback resumes and ends, the time never beyond the
  // duration.
  const int frames_waiting = client_.frames();
  browser_->StreamSequential(cut, size, false);
  float latest = 0;
  ASSERT_TRUE(client_.WaitUntil([&] {
    latest = std::max(latest, state->GetCurrentTime());
    return latest >= duration;
  })) << "time "
      << Time();
  EXPECT_EQ(latest, duration);
  EXPECT_GT(client_.frames(), frames_waiting + 10);
  state->GetBufferedTimeRanges(&ranges);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].end, duration);
}

TEST_F(WmfMediaInstancePlaybackTest, ShutsDownMidPlayWithinTheCloseBound) {
  Open("av.mp4");
  ASSERT_TRUE(WaitForFrames(5));
  const base::TimeTicks start = base::TimeTicks::Now();
  OnMedia([&] { instance_->Shutdown(); });
  const base::TimeDelta took = base::TimeTicks::Now() - start;
  shut_down_ = true;
  printf("shutdown mid-play: %.1f ms\n", took.InMillisecondsF());
  // The session reported its close: the wait did not run out.
  EXPECT_LT(took, WmfMediaInstance::kCloseTimeout);
  const int frames = client_.frames();
  OnMedia([] {});
  EXPECT_EQ(client_.frames(), frames);
}

// The session changes between playing and rate 0 only while paused or
// stopped, and refuses the change while it runs: rate 0 while playing
// holds the time, and rate 1 from there plays on to the end.
TEST_F(WmfMediaInstancePlaybackTest,
       RateZeroWhilePlayingHoldsAndRateOneGoesOn) {
  SKIP_ON_WINE_GAP(
      "at rate 0 the clock runs on (the source's rate control is a stub), so "
      "playback runs to the end");
  Open("video.mp4");
  ASSERT_TRUE(WaitForFrames(3));
  const float duration = instance_->GetPlaybackState()->GetDuration();
  OnMedia([&] { instance_->SetRate(0.0f); });
  // The time stands once the change is through; until then it moves.
  bool held = false;
  float t = 0;
  for (const base::TimeTicks deadline = base::TimeTicks::Now() + kWait;
       !held && base::TimeTicks::Now() < deadline;) {
    const float before = Time();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t = Time();
    ASSERT_LT(t, duration) << "played on to the end";
    held = t == before && t > 0.0f;
  }
  ASSERT_TRUE(held) << "time " << t;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Time(), t);

  OnMedia([&] { instance_->SetRate(1.0f); });
  ASSERT_TRUE(WaitForReportedTime(duration)) << "time " << Time();
}

// A seek while playing: the session pauses, starts at the new position and
// playback goes on from there by itself (all the data is there).
TEST_F(WmfMediaInstancePlaybackTest, SeekWhilePlayingGoesOnFromThere) {
  Open("video.mp4");
  ASSERT_TRUE(WaitForFrames(3));
  const int frames = client_.frames();
  OnMedia([&] {
    instance_->GetPlaybackState()->StartSeek(1.5f);
    instance_->Seek(1.5f);
  });
  ASSERT_TRUE(client_.WaitUntil([&] {
    return !instance_->GetPlaybackState()->IsSeeking() &&
           client_.frames_locked() > frames;
  }));
  EXPECT_GE(Time(), 1.5f);
  ASSERT_TRUE(WaitForReportedTime(instance_->GetPlaybackState()->GetDuration()))
      << "time " << Time();
}

// After the end the topology is re-armed while the session is stopped, so it
// takes effect with the next start: a seek to 0 with playback wanted plays
// the clip again from its start, to its end, once.
TEST_F(WmfMediaInstancePlaybackTest, SeekToZeroAfterTheEndPlaysAgain) {
  SKIP_ON_WINE_GAP(
      "a replay from 0 after the end presents one frame more than the clip "
      "has");
  Open("video.mp4");
  const float duration = instance_->GetPlaybackState()->GetDuration();
  ASSERT_TRUE(WaitForReportedTime(duration));
  EXPECT_EQ(Time(), duration);
  const int frames = client_.frames();
  OnMedia([&] {
    instance_->GetPlaybackState()->StartSeek(0.0f);
    instance_->Seek(0.0f);
  });
  ASSERT_TRUE(client_.WaitUntil([&] {
    return !instance_->GetPlaybackState()->IsSeeking() &&
           client_.frames_locked() > frames;
  }));
  EXPECT_LT(Time(), duration);
  EXPECT_LT(instance_->GetPlaybackState()->GetCurrentTime(), duration);
  ASSERT_TRUE(WaitForReportedTime(duration)) << "time " << Time();
  EXPECT_EQ(Time(), duration);
  // One more run of the 50 frames, give or take the ones shown late.
  EXPECT_GE(client_.frames() - frames, 40);
  EXPECT_LE(client_.frames() - frames, 50);
}

}  // namespace
}  // namespace media_plugin
