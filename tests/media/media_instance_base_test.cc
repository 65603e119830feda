/*
 * Drives MediaInstanceBase with a scripted back end below it and a recording client above it, and
 * checks which calls reach each of the two and in what order. The base runs on a real media
 * thread: the tests post control operations there with OnMedia, which blocks until they are done,
 * and then compare recorded strings. Stream data is mostly fed to the network source straight from
 * the test thread, so reports it causes arrive later and have to be waited for. Some tests call
 * TimeTick themselves, others let the base's own timer run.
 */
#include "npapi/media/media_instance_base.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npapi/media/frame_surface.h"
#include "npapi/media/media_instance_client.h"
#include "npapi/media/network_source.h"
#include "npapi/media/playback_state.h"
#include "npapi/media/read_request.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace media_plugin {
namespace {

using Calls = std::vector<std::string>;
// This is only an upper bound. A wait ends as soon as its condition holds, so a passing test does
// not spend this time.
constexpr auto kWait = std::chrono::seconds(20);

// Records the client calls, from any thread, and lets the test wait for them.
class RecordingClient : public MediaInstanceClient {
 public:
  void RequestBrowserRepaint(const NPRect&, int32_t index, bool) override {
    Add("repaint " + std::to_string(index));
  }
  void NotifyInitialized(bool success) override {
    // The label of the task running at this moment goes into the record, so a test can tell which
    // method posted the report, not just that one arrived.
    Add(std::string("initialized ") + (success ? "true" : "false") + " from " +
        base::CurrentTaskLocation().label());
  }
  void NotifyTimeUpdate() override { Add("timeupdate"); }
  void RequestLoad(const std::string& url, int32_t mode) override {
    Add("requestload " + url + " " + std::to_string(mode));
  }

  // Returns a copy made under the lock, so the caller can walk through it while other threads go
  // on adding calls.
  Calls Get() {
    std::lock_guard<std::mutex> held(mutex_);
    return calls_;
  }
  // Waits until at least n recorded calls start with prefix, and returns false on time-out. The
  // predicate is tested before the first sleep, so calls recorded before the wait began count too.
  bool WaitForCount(const std::string& prefix, size_t n) {
    std::unique_lock<std::mutex> held(mutex_);
    return cv_.wait_for(held, kWait, [&] { return CountLocked(prefix) >= n; });
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> held(mutex_);
    return CountLocked(prefix);
  }

 private:
  // The caller must hold mutex_. The wait predicate runs with it held, and std::mutex is not
  // recursive, so calling Count there instead would lock it twice. A call matches only if the
  // prefix stands at its very start: "initialized" counts true and false reports together,
  // "initialized false" only the failures.
  size_t CountLocked(const std::string& prefix) {
    size_t n = 0;
    for (const auto& c : calls_)
      n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void Add(std::string s) {
    std::lock_guard<std::mutex> held(mutex_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  Calls calls_;
};

// Reference counted like the back ends' surfaces: the playback state's
// reference can outlive the back end's own.
class TestSurface : public FrameSurface {
 public:
  explicit TestSurface(FrameListener* listener) : FrameSurface(listener) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decrement and the read of its result are one atomic step, so just one caller sees zero.
    // The result is kept in a local because refs_ is gone once the object has deleted itself.
    const int left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

 private:
  // Starts at one for the creator, whose matching Release is in the destructor of ScriptedBackEnd.
  std::atomic<int> refs_{1};
};

// A back end that records what the base asks of it (media thread only).
class ScriptedBackEnd : public MediaInstanceBase {
 public:
  ScriptedBackEnd(MediaInstanceClient* client,
                  base::scoped_refptr<base::TaskRunner> runner)
      : MediaInstanceBase(client, std::move(runner)),
        surface_(new TestSurface(this)) {}
  // Gives up only the back end's own reference; the surface is deleted here only if nobody else
  // still holds one.
  ~ScriptedBackEnd() override { surface_->Release(); }

  bool DoInitialize() override { return initialize_ok; }
  void DoShutdown() override { calls.push_back("DoShutdown"); }
  FrameSurface* GetFrameSurface() override { return surface_; }
  // std::to_string prints a float with six decimals, so a volume of 0.5 is recorded as
  // "ApplyVolume 0.500000". The expected strings in the tests rely on that form.
  void ApplyVolume() override {
    calls.push_back("ApplyVolume " + std::to_string(GetVolume()) +
                    (IsMuted() ? " muted" : ""));
  }
  bool IsSeekPending() override { return seek_pending; }
  float GetBackEndTime() override { return time; }
  // On success the start is reported from inside this call, so has_video and has_audio must be set
  // before the stream that triggers the build. On failure OnPipelineStarted is not called and the
  // base learns of it from the return value alone.
  bool BuildPipeline(const std::string& mime, bool start_paused) override {
    calls.push_back("BuildPipeline " + mime +
                    (start_paused ? " paused" : " playing"));
    if (!build_ok)
      return false;
    OnPipelineStarted(has_video, has_audio);
    return true;
  }
  // The tests use this fixed length as the upper limit for reported times: a clock at 13.5 has to
  // show as 12.
  float GetBackEndDuration() override { return 12.0f; }
  void CueFirstFrame() override { calls.push_back("CueFirstFrame"); }
  void DoPlay() override { calls.push_back("DoPlay"); }
  void DoPause() override { calls.push_back("DoPause"); }
  void DoSeek(float s) override {
    calls.push_back("DoSeek " + std::to_string(s));
  }
  void DoSetRate(float r) override {
    calls.push_back("DoSetRate " + std::to_string(r));
  }
  // The event is signalled before the result goes back to the base. A test woken by it has to go
  // through OnMedia before it looks further, which queues it behind the check still in progress.
  bool PauseForData() override {
    calls.push_back("PauseForData");
    paused_for_data.Signal();
    return pause_for_data_result;
  }

  // The base's own, for the test.
  void CheckForStarvationNow() { CheckForStarvation(); }
  bool BufferedEnough() { return BufferedEnoughToResume(); }

  TestSurface& surface() { return *surface_; }

  bool initialize_ok = true;
  bool build_ok = true;
  bool has_video = true;
  bool has_audio = true;
  bool seek_pending = false;
  bool pause_for_data_result = true;
  // The timer may read this on the media thread at any tick, so tests change it only inside
  // OnMedia.
  float time = 0.0f;
  Calls calls;
  base::WaitableEvent paused_for_data;

 private:
  // A plain pointer that owns one reference; the destructor gives it back with Release, not
  // delete.
  TestSurface* surface_;
};

class MediaInstanceBaseTest : public ::testing::Test {
 protected:
  MediaInstanceBaseTest() : media_thread_("Media plugin thread") {
    media_thread_.Start();
    // The back end is created and initialised on the media thread, the one its control operations
    // belong to. An ASSERT that fails in the lambda leaves only the lambda, not the constructor.
    OnMedia([&] {
      back_end_ = std::make_unique<ScriptedBackEnd>(
          &client_, media_thread_.task_runner());
      ASSERT_EQ(
          back_end_->Initialize("http://media.example/clip.mp4", "video/mp4"),
          NPERR_NO_ERROR);
    });
  }
  ~MediaInstanceBaseTest() override {
    // The order matters: Shutdown needs the media thread still running, and the object may go only
    // after Stop, when no task or tick can reach it any more. In a test that has shut the back end
    // down itself, this is a second Shutdown.
    OnMedia([&] { back_end_->Shutdown(); });
    media_thread_.Stop();
    back_end_.reset();
  }

  // Runs fn on the media thread and waits for it, and for every task it posted.
  void OnMedia(std::function<void()> fn) {
    // The lambda captures locals by reference, which works because this function waits for it.
    // Calling OnMedia from the media thread would block that thread on a task that it alone could
    // run.
    base::WaitableEvent done;
    media_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::OnMedia"),
                                          [&] {
                                            fn();
                                            done.Signal();
                                          });
    ASSERT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(20)));
    // This second task is posted after fn has finished, so it queues behind whatever fn posted. It
    // does not cover delayed tasks, nor tasks which those tasks post in turn; results that take
    // longer need WaitForCount.
    base::WaitableEvent drained;
    media_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Drain"),
                                          [&] { drained.Signal(); });
    ASSERT_TRUE(drained.TimedWait(base::TimeDelta::FromSeconds(20)));
  }

  // Copies the list on the media thread, where it is written, so no lock is needed.
  Calls BackEndCalls() {
    Calls c;
    OnMedia([&] { c = back_end_->calls; });
    return c;
  }

  base::Thread media_thread_;
  RecordingClient client_;
  // Declared after client_, to which it holds a pointer, so the client is still there whenever the
  // back end is destroyed.
  std::unique_ptr<ScriptedBackEnd> back_end_;
};

// With no settings changed, the arrival of a stream is enough to build and play. The whole list is
// compared, so the order counts as well: the volume is applied after the build and before DoPlay.
TEST_F(MediaInstanceBaseTest, FirstStreamBuildsAndPlaysByDefault) {
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  EXPECT_EQ(BackEndCalls(), (Calls{"BuildPipeline video/mp4 playing",
                                   "ApplyVolume 1.000000", "DoPlay"}));
  EXPECT_TRUE(back_end_->GetPlaybackState()->HasVideo());
  EXPECT_EQ(back_end_->GetPlaybackState()->GetDuration(), 12.0f);
  // The stream came without being asked for, so the base has no reason to request a load.
  EXPECT_EQ(client_.Count("requestload"), 0u);
}

TEST_F(MediaInstanceBaseTest,
       WithoutAutostartAndPreloadNothingBuildsUntilPreloadAllowsIt) {
  OnMedia([&] {
    back_end_->SetAutoStart(false);
    back_end_->OnStreamSet("video/webm");
  });
  EXPECT_TRUE(BackEndCalls().empty());
  // Allowing preload builds from the type kept since OnStreamSet, without a second stream notice.
  // As auto-start is still off, the pipeline is built paused and the first frame is cued in place
  // of DoPlay.
  OnMedia([&] { back_end_->SetPreload(1); });
  EXPECT_EQ(BackEndCalls(), (Calls{"BuildPipeline video/webm paused",
                                   "ApplyVolume 1.000000", "CueFirstFrame"}));
  OnMedia(
      [&] { back_end_->OnStreamSet("video/other"); });  // after start: ignored
  EXPECT_EQ(BackEndCalls().size(), 3u);
}

TEST_F(MediaInstanceBaseTest, PlayBeforeAnyStreamRequestsTheLoadOnce) {
  OnMedia([&] {
    // The mode is passed through unchanged and comes back as the 3 at the end of the recorded
    // request.
    back_end_->GetPlaybackState()->SetRequestMode(3);
    back_end_->SetAutoStart(false);
    back_end_->Play();
    back_end_->Play();
  });
  EXPECT_EQ(client_.Get(),
            (Calls{"requestload http://media.example/clip.mp4 3"}));
  // Play turned auto-start back on, so the stream builds and plays.
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  EXPECT_EQ(BackEndCalls()[0], "BuildPipeline video/mp4 playing");
}

TEST_F(MediaInstanceBaseTest,
       PlayAfterStreamWithoutPipelineBuildsThenPlaysTwiceWithAutostart) {
  OnMedia([&] {
    // With auto-start off the stream's type is only remembered, so the build below comes from
    // SetAutoStart and not from the stream.
    back_end_->SetAutoStart(false);
    back_end_->OnStreamSet("video/mp4");
    back_end_->SetAutoStart(true);  // also allows loading (preload 2): builds
  });
  EXPECT_EQ(BackEndCalls(), (Calls{"BuildPipeline video/mp4 playing",
                                   "ApplyVolume 1.000000", "DoPlay"}));
  OnMedia([&] { back_end_->Play(); });
  EXPECT_EQ(BackEndCalls().back(), "DoPlay");
  EXPECT_TRUE(back_end_->IsPlaying());
}

// Readiness takes two events, the pipeline start and a signal that depends on the kind of media.
// The cases cover both orders for video and for audio only.
struct ReadinessCase {
  const char* name;
  bool has_video;
  bool signal_first;  // the size or topology arrives before the pipeline starts
};

class ReadinessTest : public MediaInstanceBaseTest,
                      public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(ReadinessTest, ReportsReadyOnceInEitherOrder) {
  const ReadinessCase& c = GetParam();
  // Set before any stream is given, since the value is read when the pipeline is built.
  back_end_->has_video = c.has_video;
  // With video the missing half is the frame size, which the surface passes on to its listener;
  // without video it is the topology.
  auto signal = [&] {
    if (c.has_video)
      back_end_->surface().NotifyVideoSize();  // reaches GotVideoSize
    else
      back_end_->TopologyCreated();
  };
  if (c.signal_first)
    OnMedia(signal);
  // Holds in all four cases: with the signal sent first there is no pipeline yet, and otherwise
  // nothing has happened at all.
  EXPECT_EQ(client_.Count("initialized"), 0u);
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  if (!c.signal_first) {
    EXPECT_EQ(client_.Count("initialized"), 0u);
    OnMedia(signal);
  }
  OnMedia(signal);  // a repeat changes nothing
  ASSERT_EQ(client_.Count("initialized"), 1u);
  const std::string report = client_.Get().back();
  EXPECT_EQ(report.rfind("initialized true", 0), 0u) << report;
  // When the signal comes last, it is what completes the pair, so the report's task must carry the
  // name of the method that received it.
  if (!c.signal_first) {
    EXPECT_NE(
        report.find(c.has_video
                        ? "media_plugin::MediaInstanceBase::GotVideoSize"
                        : "media_plugin::MediaInstanceBase::TopologyCreated"),
        std::string::npos)
        << report;
  }
}

// The name from each case becomes the end of the test's name, as in
// "ReportsReadyOnceInEitherOrder/VideoSizeFirst", so the names must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Orders,
    ReadinessTest,
    ::testing::Values(ReadinessCase{"VideoSizeFirst", true, true},
                      ReadinessCase{"VideoPipelineFirst", true, false},
                      ReadinessCase{"AudioTopologyFirst", false, true},
                      ReadinessCase{"AudioPipelineFirst", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaInstanceBaseTest, FailuresAfterAReport) {
  back_end_->has_video = false;
  OnMedia([&] {
    back_end_->OnStreamSet("audio/mpeg");
    back_end_->TopologyCreated();
  });
  ASSERT_TRUE(client_.WaitForCount("initialized true", 1));
  OnMedia([&] { back_end_->InitializationFailed(); });
  EXPECT_EQ(client_.Count("initialized"), 1u)
      << "a back-end failure after the report is silent";
  // A stream that ends early is reported every time, even after true.
  NetworkSource* source = back_end_->GetNetworkSource();
  // Each round announces 1000 bytes, delivers 600 and closes, 400 short, which the source treats
  // as a failure. The report travels through a task on the media thread, hence the wait; the
  // expected count is 1 in the first round and 2 in the second.
  for (int i = 0; i < 2; ++i) {
    source->OnStreamOpened(1000, false);
    std::vector<uint8_t> bytes(600, 1);
    source->Write(0, 600, bytes.data());
    source->OnStreamClosed();
    ASSERT_TRUE(client_.WaitForCount("initialized false", i + 1));
  }
  const Calls calls = client_.Get();
  EXPECT_NE(
      calls.back().find("media_plugin::MediaInstanceBase::NetworkSourceFailed"),
      std::string::npos);
}

// A stream the pipeline gives up on while it plays is reported after the
// true report too, once: a second failure, or one after a network failure
// the host was told of, adds nothing.
TEST_F(MediaInstanceBaseTest, PlaybackFailureIsReportedOnceEvenAfterReady) {
  back_end_->has_video = false;
  OnMedia([&] {
    back_end_->OnStreamSet("audio/mpeg");
    back_end_->TopologyCreated();
  });
  ASSERT_TRUE(client_.WaitForCount("initialized true", 1));
  OnMedia([&] { back_end_->PlaybackFailed(); });
  EXPECT_EQ(client_.Count("initialized false"), 1u);
  OnMedia([&] { back_end_->PlaybackFailed(); });
  // Two in total: the earlier true report and a single false one.
  EXPECT_EQ(client_.Count("initialized"), 2u);

  // The opposite order, on a second instance with its own client: the network failure is reported
  // first, and PlaybackFailed afterwards must stay silent.
  RecordingClient other;
  std::unique_ptr<ScriptedBackEnd> cut;
  OnMedia([&] {
    cut =
        std::make_unique<ScriptedBackEnd>(&other, media_thread_.task_runner());
    cut->has_video = false;
    ASSERT_EQ(cut->Initialize("u", "audio/mpeg"), NPERR_NO_ERROR);
    NetworkSource* source = cut->GetNetworkSource();
    source->OnStreamOpened(1000, false);
    std::vector<uint8_t> bytes(600, 1);
    source->Write(0, 600, bytes.data());
    source->OnStreamClosed();
  });
  ASSERT_TRUE(other.WaitForCount("initialized false", 1));
  OnMedia([&] { cut->PlaybackFailed(); });
  EXPECT_EQ(other.Count("initialized"), 1u);
  // The fixture knows nothing of this instance, so the test itself has to shut it down on the
  // media thread, before its client goes out of scope.
  OnMedia([&] { cut->Shutdown(); });
  cut.reset();
}

TEST_F(MediaInstanceBaseTest,
       BuildFailureReportsOnceAndFailedInitializeReportsNothing) {
  // BuildPipeline now returns false, which the base turns into the one failure report. The later
  // InitializationFailed must not add another.
  back_end_->build_ok = false;
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  ASSERT_TRUE(client_.WaitForCount("initialized false", 1));
  OnMedia([&] { back_end_->InitializationFailed(); });
  EXPECT_EQ(client_.Count("initialized"), 1u);

  RecordingClient other;
  std::unique_ptr<ScriptedBackEnd> broken;
  OnMedia([&] {
    broken =
        std::make_unique<ScriptedBackEnd>(&other, media_thread_.task_runner());
    broken->initialize_ok = false;
    // Here the caller learns of the failure from the return value. No playback state exists
    // afterwards, and Shutdown does not reach DoShutdown because initialisation never succeeded.
    EXPECT_EQ(broken->Initialize("u", "video/mp4"), NPERR_GENERIC_ERROR);
    EXPECT_EQ(broken->GetPlaybackState(), nullptr);
    broken->Shutdown();  // nothing to shut down
    EXPECT_TRUE(broken->calls.empty());
  });
  broken.reset();
}

TEST_F(MediaInstanceBaseTest,
       SeekAndRateBeforeTheStreamApplyAfterThePipelineStarts) {
  OnMedia([&] {
    back_end_->Seek(5.0f);
    back_end_->SetRate(2.0f);
    back_end_->SetVolume(0.5f);
    back_end_->SetMuted(true);
  });
  // Volume and mute go to the back end at once, even without a pipeline. The seek and the rate do
  // not show up yet; they are held back.
  EXPECT_EQ(BackEndCalls(),
            (Calls{"ApplyVolume 0.500000", "ApplyVolume 0.500000 muted"}));
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  // Once the pipeline runs, the current volume is applied again, and the held values follow
  // DoPlay, the rate before the seek.
  EXPECT_EQ(
      BackEndCalls(),
      (Calls{"ApplyVolume 0.500000", "ApplyVolume 0.500000 muted",
             "BuildPipeline video/mp4 playing", "ApplyVolume 0.500000 muted",
             "DoPlay", "DoSetRate 2.000000", "DoSeek 5.000000"}));
}

TEST_F(MediaInstanceBaseTest, TicksReportChangesOnlyAndSkipWhileSeeking) {
  PlaybackState* state = back_end_->GetPlaybackState();
  NetworkSource* source = back_end_->GetNetworkSource();
  source->OnStreamOpened(1 << 20, true);
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  // The real timer may tick between these steps too. The exact counts still hold, because a tick
  // that finds nothing changed reports nothing.
  OnMedia([&] { back_end_->TimeTick(); });
  EXPECT_EQ(client_.Count("timeupdate"), 0u) << "nothing changed yet";

  std::vector<uint8_t> bytes(4096, 7);
  source->Write(0, 4096, bytes.data());
  OnMedia([&] { back_end_->TimeTick(); });
  EXPECT_EQ(client_.Count("timeupdate"), 1u) << "loaded bytes changed";

  // The clock has moved to 1.5, but during a seek the tick neither reports it nor stores it in the
  // state.
  OnMedia([&] {
    back_end_->time = 1.5f;
    back_end_->seek_pending = true;
    back_end_->TimeTick();
  });
  EXPECT_EQ(client_.Count("timeupdate"), 1u);
  EXPECT_EQ(state->GetCurrentTime(), 0.0f);

  // Two ticks give one report: the first picks up 1.5, the second finds it unchanged.
  OnMedia([&] {
    back_end_->seek_pending = false;
    back_end_->TimeTick();
    back_end_->TimeTick();
  });
  EXPECT_EQ(client_.Count("timeupdate"), 2u);
  EXPECT_EQ(state->GetCurrentTime(), 1.5f);

  // The real timer ticks by itself every 500 ms.
  OnMedia([&] { back_end_->time = 2.0f; });
  ASSERT_TRUE(client_.WaitForCount("timeupdate", 3));
  EXPECT_EQ(state->GetCurrentTime(), 2.0f);
}

// A reader's record whose bytes land in a buffer of its own.
class TestRead : public ReadRequest {
 public:
  // The buffer is allocated here and handed to the private constructor, because ReadRequest needs
  // its address and base classes are built before members such as buffer_.
  TestRead(int64_t offset, int32_t length)
      : TestRead(offset, length, std::make_unique<uint8_t[]>(length)) {}

 private:
  // The base takes the raw address first, and only then is ownership moved into buffer_. The move
  // does not change the address.
  TestRead(int64_t offset, int32_t length, std::unique_ptr<uint8_t[]> buffer)
      : ReadRequest(offset, length, buffer.get(), false),
        buffer_(std::move(buffer)) {}
  std::unique_ptr<uint8_t[]> buffer_;
};

TEST_F(MediaInstanceBaseTest,
       TicksTeachTheTimeMapWhereTheReaderIsAndNeverPassTheDuration) {
  PlaybackState* state = back_end_->GetPlaybackState();
  NetworkSource* source = back_end_->GetNetworkSource();
  source->OnStreamOpened(1 << 20, true);
  std::vector<uint8_t> bytes(256 << 10, 7);
  source->Write(0, 256 << 10, bytes.data());
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });

  // The first 262144 bytes have been written, so a read of 100000 to 104096 can be filled
  // completely.
  TestRead read(100000, 4096);  // filled at once: nobody waits
  ASSERT_EQ(source->BeginRead(&read), NetworkSource::kReadOk);
  ASSERT_TRUE(read.IsComplete());
  OnMedia([&] {
    back_end_->time = 3.0f;
    back_end_->TimeTick();
  });
  // The learned point pairs the offset at which the read began with the clock at the tick: byte
  // 100000 at 3 seconds.
  EXPECT_EQ(state->TimeMapForTesting(),
            (std::map<int64_t, float>{{100000, 3.0f}}));

  // While a reader waits for bytes that have not come, the clock says
  // nothing about them: no point is learned.
  TestRead waiting(600000, 4096);
  ASSERT_EQ(source->BeginRead(&waiting), NetworkSource::kReadOk);
  ASSERT_TRUE(source->IsReaderWaiting());
  OnMedia([&] {
    back_end_->time = 6.0f;
    back_end_->TimeTick();
  });
  EXPECT_EQ(state->GetCurrentTime(), 6.0f);
  EXPECT_EQ(state->TimeMapForTesting(),
            (std::map<int64_t, float>{{100000, 3.0f}}));
  // The source still holds a pointer to this unfilled read, so it has to be withdrawn before the
  // local goes out of scope.
  source->RemoveRequest(&waiting);

  // A clock beyond the duration (12 s) is reported as the duration.
  OnMedia([&] {
    back_end_->time = 13.5f;
    back_end_->TimeTick();
  });
  EXPECT_EQ(state->GetCurrentTime(), 12.0f);
  // The limit applies to a seek target as well: while seeking to 40 the state reports 12.
  state->StartSeek(40.0f);
  EXPECT_EQ(state->GetCurrentTime(), 12.0f);
  state->ClearSeeking();
}

TEST_F(MediaInstanceBaseTest,
       AReaderThatWaitsWhilePlayingPausesForDataOnceAfterTheDelay) {
  NetworkSource* source = back_end_->GetNetworkSource();
  source->OnStreamOpened(1 << 20, true);
  std::vector<uint8_t> bytes(64 << 10, 7);
  source->Write(0, 64 << 10, bytes.data());
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });  // builds and plays

  // Taken before the read begins, so the measured time cannot come out shorter than the base's own
  // delay.
  const base::TimeTicks start = base::TimeTicks::Now();
  // 64 << 10 is 65536, the first byte not yet written, so the reader has to wait from the start.
  TestRead waiting(64 << 10, 65536);
  ASSERT_EQ(source->BeginRead(&waiting), NetworkSource::kReadOk);
  // Nothing else happens: neither data nor a call; the base notices alone.
  ASSERT_TRUE(
      back_end_->paused_for_data.TimedWait(base::TimeDelta::FromSeconds(20)));
  const base::TimeDelta took = base::TimeTicks::Now() - start;
  EXPECT_GE(took, MediaInstanceBase::kStarvedAfter);
  // At most a tick to be seen, the delay, and slack for a loaded machine.
  EXPECT_LT(took, MediaInstanceBase::kTickPeriod +
                      MediaInstanceBase::kStarvedAfter +
                      base::TimeDelta::FromSeconds(2));
  // Once PauseForData has returned true, neither another check nor a tick may ask again while the
  // same reader waits.
  OnMedia([&] {
    back_end_->CheckForStarvationNow();
    back_end_->TimeTick();
  });
  Calls calls = BackEndCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseForData"), 1)
      << "asked once";

  // Resuming needs half a megabyte past the reader, or the end of the stream.
  bool enough = true;
  OnMedia([&] { enough = back_end_->BufferedEnough(); });
  EXPECT_FALSE(enough);
  std::vector<uint8_t> more(MediaInstanceBase::kResumeBytes, 7);
  // The new bytes begin at the offset where the reader waits, so exactly kResumeBytes follow it.
  // The limit itself must therefore be enough.
  source->Write(64 << 10, MediaInstanceBase::kResumeBytes, more.data());
  OnMedia([&] { enough = back_end_->BufferedEnough(); });
  EXPECT_TRUE(enough);
  source->RemoveRequest(&waiting);
}

// A back end that cannot pause now is asked again at the next check; a
// reader that waits while the user paused, or during a seek, is no
// starvation.
TEST_F(MediaInstanceBaseTest, PausingForDataIsRetriedAndOnlyAskedWhilePlaying) {
  NetworkSource* source = back_end_->GetNetworkSource();
  source->OnStreamOpened(1 << 20, true);
  OnMedia([&] {
    back_end_->pause_for_data_result = false;
    back_end_->OnStreamSet("video/mp4");
  });
  // No byte has been written, so even a read at offset 0 waits.
  TestRead waiting(0, 4096);
  ASSERT_EQ(source->BeginRead(&waiting), NetworkSource::kReadOk);
  ASSERT_TRUE(
      back_end_->paused_for_data.TimedWait(base::TimeDelta::FromSeconds(20)));
  OnMedia([&] {
    back_end_->pause_for_data_result = true;
    back_end_->CheckForStarvationNow();  // retried at once
  });
  Calls calls = BackEndCalls();
  // One refused request and one accepted; the loop below checks that this count no longer grows.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseForData"), 2);

  for (int step = 0; step < 2; ++step) {
    OnMedia([&] {
      if (step == 0) {
        back_end_->Pause();
      } else {
        // Play and the pending seek are set in one task, so no tick can run in between and find a
        // playing pipeline with a waiting reader and no seek.
        back_end_->Play();
        back_end_->seek_pending = true;
      }
      back_end_->CheckForStarvationNow();
    });
    // A window longer than the delay and a tick, with the reader waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Had the check before the pause wrongly started counting the delay, it would have run out by
    // now and this check would ask.
    OnMedia([&] { back_end_->CheckForStarvationNow(); });
    calls = BackEndCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseForData"), 2)
        << "step " << step;
  }
  source->RemoveRequest(&waiting);
}

TEST_F(MediaInstanceBaseTest, CrossOriginRedirectBeforeStartRequestsTheNewUrl) {
  OnMedia([&] {
    back_end_->SetAutoStart(false);
    back_end_->SetPreload(1);  // requests the load
  });
  // The prefix leaves out the mode, so the request matches whatever mode follows the address.
  ASSERT_EQ(client_.Count("requestload http://media.example/clip.mp4"), 1u);
  OnMedia(
      [&] { back_end_->RedirectNotify("http://media.example:80/moved.mp4"); });
  // Port 80 is the default for http, so naming it does not make a different origin.
  EXPECT_TRUE(back_end_->GetPlaybackState()->HasSingleOrigin());
  ASSERT_TRUE(
      client_.WaitForCount("requestload http://media.example:80/moved.mp4", 1));
  OnMedia([&] { back_end_->RedirectNotify("https://cdn.example/clip.mp4"); });
  ASSERT_TRUE(
      client_.WaitForCount("requestload https://cdn.example/clip.mp4", 1));
  // Scheme and host both differ this time. The load is requested all the same, but the state no
  // longer counts as single-origin.
  EXPECT_FALSE(back_end_->GetPlaybackState()->HasSingleOrigin());
  // One request from SetPreload and one for each of the two redirects.
  EXPECT_EQ(client_.Count("requestload"), 3u);

  // Once the pipeline started a redirect only notes the origin.
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  OnMedia([&] { back_end_->RedirectNotify("https://cdn.example/again.mp4"); });
  EXPECT_EQ(client_.Count("requestload"), 3u);
  EXPECT_EQ(back_end_->GetUrl(), "https://cdn.example/again.mp4");
}

TEST_F(MediaInstanceBaseTest, ShutdownReleasesThePipelineOnceAndHidesTheState) {
  OnMedia([&] { back_end_->OnStreamSet("video/mp4"); });
  // The timer ticks while the pipeline runs.
  OnMedia([&] { back_end_->time = 1.0f; });
  ASSERT_TRUE(client_.WaitForCount("timeupdate", 1));

  OnMedia([&] { back_end_->Shutdown(); });
  // Kept to compare with the list at the end of the test, which must be identical.
  const Calls calls = BackEndCalls();
  EXPECT_EQ(calls.back(), "DoShutdown");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "DoShutdown"), 1);
  EXPECT_FALSE(back_end_->GetPlaybackState()->SharedSurfacesAttached());
  // Preset to 1, so the zero checked below must have been written by the call.
  int32_t w = 1, h = 1;
  back_end_->GetPlaybackState()->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 0);

  // No failure report any more: the source no longer knows the instance.
  NetworkSource* source = back_end_->GetNetworkSource();
  source->OnStreamOpened(1000, false);
  std::vector<uint8_t> bytes(600, 1);
  source->Write(0, 600, bytes.data());
  source->OnStreamClosed();
  OnMedia([] {});  // a failure's task would have run by now
  EXPECT_EQ(client_.Count("initialized"), 0u);

  // No tick any more: time moves, yet over several tick periods (a window
  // made by a delayed task on the media thread) nothing is reported.
  const size_t updates = client_.Count("timeupdate");
  OnMedia([&] { back_end_->time = 2.0f; });
  base::WaitableEvent window_over;
  // With a tick every 500 ms, 1600 ms leaves room for three ticks, each of which would have
  // noticed the new time.
  media_thread_.task_runner()->PostDelayedTask(
      FROM_HERE_WITH_LABEL("test::Window"), [&] { window_over.Signal(); },
      base::TimeDelta::FromMilliseconds(1600));
  ASSERT_TRUE(window_over.TimedWait(base::TimeDelta::FromSeconds(20)));
  EXPECT_EQ(client_.Count("timeupdate"), updates);
  EXPECT_EQ(BackEndCalls(), calls)
      << "nothing asked of the back end after its shutdown";
}

#if defined(NPM_DCHECK_IS_ON)
// Atomic because the handler runs on whichever thread made the wrong call.
std::atomic<int> g_wrong_thread_calls{0};
void CountWrongThreadCall(const char*, int, const char*) {
  ++g_wrong_thread_calls;
}

// Control operations belong to the media thread and are reported from any
// other; the frame surface's reports come from any thread.
TEST_F(MediaInstanceBaseTest, ControlFromAnotherThreadIsReported) {
  // Cleared here because the counter is global and would keep its value if the test is repeated in
  // one process.
  g_wrong_thread_calls = 0;
  base::SetSequenceCheckFailureHandlerForTesting(&CountWrongThreadCall);
  // Neither this call on the state nor SeekDone is bound to the media thread, so the count must
  // still be zero after both. SetMuted is a control operation and adds exactly one.
  back_end_->GetPlaybackState()->StartSeek(2.0f);
  back_end_->SeekDone();
  EXPECT_FALSE(back_end_->GetPlaybackState()->IsSeeking());
  EXPECT_EQ(0, g_wrong_thread_calls.load());
  back_end_->SetMuted(true);
  EXPECT_EQ(1, g_wrong_thread_calls.load());
  // The handler is global too, so it is taken out again before other tests run.
  base::SetSequenceCheckFailureHandlerForTesting(nullptr);
}
#endif

}  // namespace
}  // namespace media_plugin
