// The media instance's command state machine against a scripted session:
// the instance binds the fake mf module, issues its commands to a session
// that only records them, and the test releases each completion as a
// session event.
#include "npapi/media/wmf/wmf_media_instance.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npapi/media/media_instance_client.h"
#include "npapi/media/network_source.h"
#include "npapi/media/playback_state.h"
#include "npapi/media/read_request.h"
#include "npapi/media/wmf/mf_library.h"
#include "platform/base/logging.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com.h"
#include "platform/win32/test_controls.h"
#include "tests/media/wmf/wmf_media_instance_scripted_mf.h"

namespace media_plugin {
namespace {

using Log = std::vector<std::string>;
constexpr base::TimeDelta kWait = base::TimeDelta::FromSeconds(20);
constexpr int64_t kSecond = 10000000;

class RecordingClient : public MediaInstanceClient {
 public:
  void RequestBrowserRepaint(const NPRect&, int32_t, bool) override {}
  void NotifyInitialized(bool success) override {
    std::lock_guard<std::mutex> held(mutex_);
    initialized_.push_back(success);
    changed_.notify_all();
  }
  void NotifyTimeUpdate() override {}
  void RequestLoad(const std::string&, int32_t) override {}

  std::vector<bool> Initialized() {
    std::lock_guard<std::mutex> held(mutex_);
    return initialized_;
  }
  bool WaitForInitialized() {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(20),
                             [&] { return !initialized_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> initialized_;
};

class WmfMediaInstanceTest : public ::testing::Test {
 protected:
  WmfMediaInstanceTest() : media_thread_("Media plugin thread") {}

  void SetUp() override {
    const std::string dir = WMF_FAKE_MODULE_DIR;
    module_dir_.assign(dir.begin(), dir.end());
    SetModuleDirectoryForTesting(module_dir_.c_str());
    // mfplat keeps its platform objects in globals past MFShutdown; were it
    // unloaded between tests, they would look leaked. The process keeps it.
    static HMODULE pinned_mfplat = LoadLibraryW(L"mfplat.dll");
    ASSERT_NE(pinned_mfplat, nullptr);
    media_thread_.Start();
    OnMedia([&] {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
      library_ = std::make_unique<MfLibrary>();
      ASSERT_TRUE(library_->IsAvailable());
      ASSERT_TRUE(SUCCEEDED(library_->MFStartup(0x00010070, 1)));
      mf_ = std::make_unique<ScriptedMf>(library_->mf_module(),
                                         library_->mfplat_module());
      instance_ = std::make_unique<WmfMediaInstance>(
          &client_, media_thread_.task_runner(), library_.get());
      ASSERT_EQ(
          instance_->Initialize("http://media.example/clip.mp4", "video/mp4"),
          NPERR_NO_ERROR);
    });
  }

  void TearDown() override {
    if (instance_) {
      OnMedia([&] {
        if (!shut_down_)
          instance_->Shutdown();
        library_->MFShutdown();
        CoUninitialize();
      });
    }
    media_thread_.Stop();
    instance_.reset();
    mf_.reset();
    library_.reset();
    SetModuleDirectoryForTesting(nullptr);
  }

  // Runs fn on the media thread, then lets every task it posted run too.
  void OnMedia(std::function<void()> fn) {
    base::WaitableEvent done;
    media_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::OnMedia"),
                                          [&] {
                                            fn();
                                            done.Signal();
                                          });
    ASSERT_TRUE(done.TimedWait(kWait));
    base::WaitableEvent drained;
    media_thread_.task_runner()->PostTask(FROM_HERE_WITH_LABEL("test::Drain"),
                                          [&] { drained.Signal(); });
    ASSERT_TRUE(drained.TimedWait(kWait));
  }

  // Builds the pipeline as the first host stream does.
  void Build(bool autostart) {
    OnMedia([&] {
      if (!autostart) {
        instance_->SetAutoStart(false);
        instance_->SetPreload(1);
      }
      instance_->OnStreamSet("video/mp4");
    });
  }

  // The log since the previous call.
  Log Next() {
    Log next = mf_->LogFrom(seen_);
    seen_ += next.size();
    return next;
  }

  // Playing from 0 with the start completed.
  void StartPlaying() {
    Build(true);
    Log log = Next();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Start 0");
    ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
    EXPECT_EQ(Next(), Log{});
  }

  // Makes `bytes` from position 0 present in the network source.
  void WriteData(int32_t bytes) {
    NetworkSource* source = instance_->GetNetworkSource();
    if (!stream_opened_) {
      source->OnStreamOpened(16 << 20, true);
      stream_opened_ = true;
    }
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5A);
    ASSERT_EQ(source->Write(written_, bytes, data.data()), bytes);
    written_ += bytes;
  }

  float Time() {
    float t = -1;
    OnMedia([&] { t = instance_->GetBackEndTime(); });
    return t;
  }
  bool SeekPending() {
    bool pending = false;
    OnMedia([&] { pending = instance_->IsSeekPending(); });
    return pending;
  }

  std::wstring module_dir_;
  base::Thread media_thread_;
  RecordingClient client_;
  std::unique_ptr<MfLibrary> library_;
  std::unique_ptr<ScriptedMf> mf_;
  std::unique_ptr<WmfMediaInstance> instance_;
  size_t seen_ = 0;
  bool shut_down_ = false;
  bool stream_opened_ = false;
  int32_t written_ = 0;
};

TEST_F(WmfMediaInstanceTest, BuildsOneBranchPerSelectedStreamAndPlays) {
  mf_->streams = {{MFMediaType_Audio, true},
                  {MFMediaType_Video, true},
                  {MFMediaType_Audio, false}};
  Build(true);
  EXPECT_EQ(Next(), (Log{"CreateSession#1",
                         "Resolve http://media.example/clip.mp4 video/mp4 "
                         "flags=0x10011",
                         "CreateAudioRenderer#1", "SetTopology stops=0",
                         "Volume#1 1,1", "Start 0"}));
  EXPECT_TRUE(instance_->GetPlaybackState()->HasVideo());
  EXPECT_TRUE(instance_->GetPlaybackState()->HasAudio());
  EXPECT_EQ(instance_->GetBackEndDuration(), 10.0f);

  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 2 * kSecond));
  mf_->SetClockTime(5 * kSecond);
  EXPECT_EQ(Time(), 3.0f);  // the clock less the offset of the start
}

TEST_F(WmfMediaInstanceTest,
       WithoutAutostartTheFirstFrameIsShownAndLeftAtZero) {
  Build(false);
  EXPECT_EQ(Next(), (Log{"CreateSession#1",
                         "Resolve http://media.example/clip.mp4 video/mp4 "
                         "flags=0x10011",
                         "SetTopology stops=1", "Start 0"}));
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{});
  mf_->SetClockTime(kSecond / 25);
  ASSERT_TRUE(mf_->Deliver(MESessionEnded));
  // The end re-arms the topology without its stop points and stays there.
  EXPECT_EQ(Next(), Log{"SetTopology stops=0"});
  EXPECT_EQ(Time(), 0.0f);

  OnMedia([&] { instance_->Play(); });
  EXPECT_EQ(Next(), Log{"Start 0"});
}

TEST_F(WmfMediaInstanceTest, PlayDuringThePrerollRunsOnceItsEndIsHandled) {
  Build(false);
  Next();
  OnMedia([&] { instance_->Play(); });
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{});
  ASSERT_TRUE(mf_->Deliver(MESessionEnded));
  // The end takes the stop points off; the play that waited starts on the
  // topology as it now is.
  EXPECT_EQ(Next(), (Log{"SetTopology stops=0", "Start 0"}));
}

TEST_F(WmfMediaInstanceTest,
       SeekWhilePlayingLandsPausedAndResumesWhenBuffered) {
  StartPlaying();
  mf_->SetClockTime(2 * kSecond);
  OnMedia([&] { instance_->Seek(5.0f); });
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Next(), Log{"Start 5"});
  EXPECT_TRUE(SeekPending());

  mf_->SetClockTime(5 * kSecond);
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_FALSE(SeekPending());
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Time(), 5.0f);

  // Not yet half a megabyte ahead of the reader: still paused.
  WriteData(WmfMediaInstance::kResumeBytes - 4096);
  OnMedia([] {});
  EXPECT_EQ(Next(), Log{});
  WriteData(8192);
  ASSERT_TRUE(mf_->WaitForLogSize(seen_ + 1));
  EXPECT_EQ(Next(), Log{"Start 5"});
}

TEST_F(WmfMediaInstanceTest, SeekOverDataAlreadyThereResumesAtOnce) {
  WriteData(WmfMediaInstance::kResumeBytes);
  StartPlaying();
  mf_->SetClockTime(2 * kSecond);
  OnMedia([&] { instance_->Seek(1.0f); });
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Next(), Log{"Start 1"});
  mf_->SetClockTime(1 * kSecond);
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  // Nothing to wait for: no landing pause, and no second start that would
  // seek to the same position again.
  OnMedia([] {});
  EXPECT_EQ(Next(), Log{});
  EXPECT_FALSE(SeekPending());
  // The time follows the running clock.
  mf_->SetClockTime(3 * kSecond);
  EXPECT_EQ(Time(), 3.0f);
}

// A start at a new position over data already there goes on playing; one
// made after the user paused still lands paused.
struct BufferedSeekCase {
  const char* name;
  // From playing at 1 s to the start at 3 s.
  std::function<void(WmfMediaInstance*, ScriptedMf*)> steps;
  Log after_start;
};

void PrintTo(const BufferedSeekCase& c, std::ostream* out) {
  *out << c.name;
}

class WmfMediaInstanceBufferedSeekTest
    : public WmfMediaInstanceTest,
      public ::testing::WithParamInterface<BufferedSeekCase> {};

TEST_P(WmfMediaInstanceBufferedSeekTest, LandsPausedOnlyWhenPauseIsWanted) {
  WriteData(WmfMediaInstance::kResumeBytes);
  StartPlaying();
  mf_->SetClockTime(1 * kSecond);
  OnMedia([&] { GetParam().steps(instance_.get(), mf_.get()); });
  ASSERT_TRUE(mf_->WaitForLogSize(seen_ + 1));
  Log log = Next();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Start 3");
  mf_->SetClockTime(3 * kSecond);
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  OnMedia([] {});
  EXPECT_EQ(Next(), GetParam().after_start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    WmfMediaInstanceBufferedSeekTest,
    ::testing::Values(
        BufferedSeekCase{"SeekWhilePausedThenPlay",
                         [](WmfMediaInstance* instance, ScriptedMf* mf) {
                           instance->Pause();
                           ASSERT_TRUE(mf->Deliver(MESessionPaused));
                           instance->Seek(3.0f);
                           instance->Play();
                         },
                         Log{}},
        BufferedSeekCase{"SeekWhilePlayingThenPause",
                         [](WmfMediaInstance* instance, ScriptedMf* mf) {
                           instance->Seek(3.0f);
                           instance->Pause();
                           ASSERT_TRUE(mf->Deliver(MESessionPaused));
                         },
                         Log{"Pause"}}),
    [](const ::testing::TestParamInfo<BufferedSeekCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(WmfMediaInstanceTest, SeekWhilePausedMovesOnlyThePosition) {
  StartPlaying();
  mf_->SetClockTime(1 * kSecond);
  OnMedia([&] { instance_->Pause(); });
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));

  OnMedia([&] { instance_->Seek(3.0f); });
  EXPECT_EQ(Next(), Log{});
  EXPECT_EQ(Time(), 3.0f);
  EXPECT_FALSE(SeekPending());

  OnMedia([&] { instance_->Play(); });
  EXPECT_EQ(Next(), Log{"Start 3"});
  mf_->SetClockTime(3 * kSecond);
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  WriteData(WmfMediaInstance::kResumeBytes);
  ASSERT_TRUE(mf_->WaitForLogSize(seen_ + 1));
  EXPECT_EQ(Next(), Log{"Start 3"});
}

TEST_F(WmfMediaInstanceTest, PauseDuringASeekHoldsOnceBuffered) {
  StartPlaying();
  mf_->SetClockTime(5 * kSecond);
  OnMedia([&] { instance_->Seek(8.0f); });
  OnMedia([&] { instance_->Pause(); });
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Next(), Log{"Start 8"});
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  WriteData(WmfMediaInstance::kResumeBytes * 2);
  OnMedia([] {});  // the data callback has run
  EXPECT_EQ(Next(), Log{});
}

TEST_F(WmfMediaInstanceTest, SeekToZeroAfterTheEndStartsAtOnce) {
  StartPlaying();
  ASSERT_TRUE(mf_->Deliver(MESessionEnded));
  EXPECT_EQ(Next(), Log{});  // no stop point: the topology stays as it is
  EXPECT_EQ(Time(), 10.0f);  // the duration while ended

  OnMedia([&] { instance_->Seek(0.0f); });
  EXPECT_EQ(Next(), Log{"Start 0"});
  EXPECT_TRUE(SeekPending());
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{"Pause"});
  EXPECT_EQ(Time(), 0.0f);
}

// Playback whose reader runs out of data pauses the way a seek lands, and
// goes on by itself once enough has arrived or the stream has ended; a pause
// of the user's in the meantime holds.
struct StarvedCase {
  const char* name;
  std::function<void(WmfMediaInstance*, NetworkSource*)> meanwhile;
  bool resumes;
};

class WmfMediaInstanceStarvedTest
    : public WmfMediaInstanceTest,
      public ::testing::WithParamInterface<StarvedCase> {};

TEST_P(WmfMediaInstanceStarvedTest, PausesForDataAndResumesByItself) {
  WriteData(65536);
  StartPlaying();
  mf_->SetClockTime(3 * kSecond);
  NetworkSource* source = instance_->GetNetworkSource();
  std::vector<uint8_t> buffer(4096);
  ReadRequest waiting(65536, 4096, buffer.data(), false);
  ASSERT_EQ(source->BeginRead(&waiting), NetworkSource::kReadOk);
  // Nothing else happens: the instance notices the waiting reader alone.
  ASSERT_TRUE(mf_->WaitForLogSize(seen_ + 1));
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Time(), 3.0f);  // the clock stopped where it was
  WriteData(WmfMediaInstance::kResumeBytes - 8192);
  OnMedia([] {});
  EXPECT_EQ(Next(), Log{}) << "not yet enough past the reader";

  OnMedia([&] { GetParam().meanwhile(instance_.get(), source); });
  if (GetParam().resumes) {
    ASSERT_TRUE(mf_->WaitForLogSize(seen_ + 1));
    EXPECT_EQ(Next(), Log{"Start 3"});
  } else {
    // Ticks and data callbacks run in this window: none may resume.
    WriteData(WmfMediaInstance::kResumeBytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    OnMedia([] {});
    EXPECT_EQ(Next(), Log{});
    EXPECT_EQ(Time(), 3.0f);
  }
  source->RemoveRequest(&waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    WmfMediaInstanceStarvedTest,
    ::testing::Values(StarvedCase{"EnoughArrives",
                                  [](WmfMediaInstance*, NetworkSource* source) {
                                    std::vector<uint8_t> more(8192, 1);
                                    const int32_t end =
                                        65536 + WmfMediaInstance::kResumeBytes -
                                        8192;
                                    ASSERT_EQ(
                                        source->Write(end, 8192, more.data()),
                                        8192);
                                  },
                                  true},
                      // No data callback follows the end: the tick resumes.
                      StarvedCase{"StreamEnds",
                                  [](WmfMediaInstance*, NetworkSource* source) {
                                    source->OnStreamClosed();
                                  },
                                  true},
                      StarvedCase{"UserPauses",
                                  [](WmfMediaInstance* instance,
                                     NetworkSource*) { instance->Pause(); },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  float rate;
  bool refuse_unthinned;
  MediaEventType completion;
  Log first;
  Log after_completion;
};

class WmfMediaInstanceRateTest
    : public WmfMediaInstanceTest,
      public ::testing::WithParamInterface<RateCase> {};

TEST_P(WmfMediaInstanceRateTest, RateChangeWhilePlaying) {
  const RateCase& c = GetParam();
  if (c.refuse_unthinned)
    mf_->refused_rates.insert(c.rate);
  StartPlaying();
  mf_->SetClockTime(4 * kSecond);
  OnMedia([&] { instance_->SetRate(c.rate); });
  EXPECT_EQ(Next(), c.first);
  ASSERT_TRUE(mf_->Deliver(c.completion));
  EXPECT_EQ(Next(), c.after_completion);
}

INSTANTIATE_TEST_SUITE_P(
    Rates,
    WmfMediaInstanceRateTest,
    ::testing::Values(
        // Rate 0: pause, set the rate, then start again.
        RateCase{"Zero", 0.0f, false, MESessionPaused,
                 Log{"Pause", "SetRate 0 0"}, Log{"Start 4"}},
        // Reverse: stop, set the rate, start where it stopped.
        RateCase{"Reverse", -1.0f, false, MESessionStopped,
                 Log{"Stop", "SetRate 0 -1"}, Log{"Start 4"}},
        RateCase{"ReverseThinnedOnly", -1.0f, true, MESessionStopped,
                 Log{"Stop", "SetRate 1 -1"}, Log{"Start 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WmfMediaInstanceTest, RateTheSessionRefusesFallsBack) {
  mf_->refused_rates = {8.0f};
  mf_->refused_thinned_rates = {8.0f};
  StartPlaying();
  OnMedia([&] { instance_->SetRate(8.0f); });
  EXPECT_EQ(Next(), Log{});

  // Recorded while a pause is outstanding, dropped when it completes.
  OnMedia([&] { instance_->Pause(); });
  OnMedia([&] { instance_->SetRate(8.0f); });
  EXPECT_EQ(Next(), Log{"Pause"});
  ASSERT_TRUE(mf_->Deliver(MESessionPaused));
  EXPECT_EQ(Next(), Log{});

  // The fallback leaves the old rate in effect: a supported rate is set.
  OnMedia([&] { instance_->SetRate(2.0f); });
  EXPECT_EQ(Next(), Log{"SetRate 0 2"});
}

TEST_F(WmfMediaInstanceTest, VolumeReachesOnlyTheLastAudioRenderer) {
  mf_->streams = {{MFMediaType_Audio, true}, {MFMediaType_Audio, true}};
  Build(true);
  Log log = Next();
  EXPECT_EQ(log[2], "CreateAudioRenderer#1");
  EXPECT_EQ(log[3], "CreateAudioRenderer#2");
  EXPECT_EQ(log[5], "Volume#2 1,1");
  OnMedia([&] { instance_->SetVolume(0.5f); });
  OnMedia([&] { instance_->SetMuted(true); });
  EXPECT_EQ(Next(), (Log{"Volume#2 0.5,0.5", "Volume#2 0,0"}));
}

TEST_F(WmfMediaInstanceTest, FailureStatusEventsAreReportedOnce) {
  mf_->topology_status_on_set = false;
  Build(true);  // video: not ready before a frame shows its size
  Next();
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, MF_E_INVALID_FORMAT, 0));
  ASSERT_TRUE(mf_->Deliver(MESessionTopologyStatus, MF_E_TOPO_CODEC_NOT_FOUND));
  ASSERT_TRUE(client_.WaitForInitialized());
  OnMedia([] {});
  EXPECT_EQ(client_.Initialized(), std::vector<bool>{false});
  // The failed start is over: nothing runs, so a pause has nothing to do and
  // a play starts again.
  OnMedia([&] { instance_->Pause(); });
  EXPECT_EQ(Next(), Log{});
  OnMedia([&] { instance_->Play(); });
  EXPECT_EQ(Next(), Log{"Start 0"});
}

// The session gives up on the stream while it plays (MEError, then the end
// of its branches): the host hears of it although the media was reported
// ready, once, and the time stays where playback stopped.
TEST_F(WmfMediaInstanceTest, AnErrorWhilePlayingIsReportedOnceAndIsNoEnd) {
  StartPlaying();
  ASSERT_TRUE(mf_->Deliver(MESessionTopologyStatus));
  OnMedia([&] { instance_->GotVideoSize(); });
  ASSERT_TRUE(client_.WaitForInitialized());
  OnMedia([] {});
  ASSERT_EQ(client_.Initialized(), std::vector<bool>{true});
  mf_->SetClockTime(3 * kSecond);
  ASSERT_TRUE(mf_->Deliver(MEError, MF_E_INVALID_STREAM_DATA));
  ASSERT_TRUE(mf_->Deliver(MESessionEnded));
  ASSERT_TRUE(mf_->Deliver(MEError, E_FAIL));
  OnMedia([] {});
  OnMedia([] {});
  EXPECT_EQ(client_.Initialized(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Time(), 3.0f);
}

// A pause that meets the end of the media: the session has stopped by
// itself and refuses the pause. Whichever of the two events comes first,
// the end is handled and later commands reach the session again.
struct PauseAtTheEndCase {
  const char* name;
  bool end_first;
};

class WmfMediaInstancePauseAtTheEndTest
    : public WmfMediaInstanceTest,
      public ::testing::WithParamInterface<PauseAtTheEndCase> {};

TEST_P(WmfMediaInstancePauseAtTheEndTest, EndsAndLaterCommandsRun) {
  StartPlaying();
  mf_->SetClockTime(9 * kSecond);
  OnMedia([&] { instance_->Pause(); });
  EXPECT_EQ(Next(), Log{"Pause"});
  if (GetParam().end_first) {
    ASSERT_TRUE(mf_->Deliver(MESessionEnded));
    EXPECT_EQ(Next(), Log{});  // deferred: the pause is outstanding
  }
  ASSERT_TRUE(mf_->Deliver(MESessionPaused, MF_E_SESSION_PAUSEWHILESTOPPED));
  if (!GetParam().end_first) {
    ASSERT_TRUE(mf_->Deliver(MESessionEnded));
  }
  // No stop point to take off: the session keeps the topology it has.
  EXPECT_EQ(Next(), Log{});
  EXPECT_EQ(Time(), 10.0f);

  OnMedia([&] { instance_->Seek(0.0f); });
  OnMedia([&] { instance_->Play(); });
  EXPECT_EQ(Next(), Log{"Start 0"});
  mf_->SetClockTime(0);
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  EXPECT_EQ(Next(), Log{"Pause"});  // lands paused at the new position
  EXPECT_EQ(Time(), 0.0f);          // no longer frozen at the duration
}

INSTANTIATE_TEST_SUITE_P(
    Orders,
    WmfMediaInstancePauseAtTheEndTest,
    ::testing::Values(PauseAtTheEndCase{"EndFirst", true},
                      PauseAtTheEndCase{"PauseFirst", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WmfMediaInstanceTest, AFailedFirstFrameStartEndsThePreroll) {
  Build(false);
  EXPECT_EQ(Next().back(), "Start 0");
  OnMedia([&] { instance_->Play(); });  // recorded during the preroll
  EXPECT_EQ(Next(), Log{});
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, MF_E_INVALID_FORMAT, 0));
  // The stop points are still on: the play takes them off first.
  EXPECT_EQ(Next(), (Log{"SetTopology stops=0", "Start 0"}));
}

TEST_F(WmfMediaInstanceTest, AFailedStopLetsTheRecordedCommandsRun) {
  StartPlaying();
  mf_->SetClockTime(4 * kSecond);
  OnMedia([&] { instance_->SetRate(-1.0f); });
  EXPECT_EQ(Next(), (Log{"Stop", "SetRate 0 -1"}));
  ASSERT_TRUE(mf_->Deliver(MESessionStopped, E_FAIL));
  EXPECT_EQ(Next(), Log{"Start 4"});
}

TEST_F(WmfMediaInstanceTest, AFailedBuildIsReportedAndALaterOneStartsAfresh) {
  mf_->resolve_result = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  Build(true);
  ASSERT_TRUE(client_.WaitForInitialized());
  EXPECT_EQ(client_.Initialized(), std::vector<bool>{false});
  EXPECT_EQ(Next(), (Log{"CreateSession#1",
                         "Resolve http://media.example/clip.mp4 video/mp4 "
                         "flags=0x10011"}));

  mf_->resolve_result = S_OK;
  OnMedia([&] { instance_->Play(); });
  Log log = Next();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Shutdown#1");
  EXPECT_EQ(log[1], "CreateSession#2");
  EXPECT_EQ(log.back(), "Start 0");
  // Events of the new session are handled.
  ASSERT_TRUE(mf_->Deliver(MESessionStarted, S_OK, 0));
  OnMedia([&] { instance_->Pause(); });
  EXPECT_EQ(Next(), Log{"Pause"});
}

// A failed build leaves its reason: the step that failed and its result.
struct BuildFailureCase {
  const char* name;
  HRESULT resolve_result;
  std::vector<ScriptedMf::Stream> streams;
  const char* step;
  const char* result;
};

class WmfMediaInstanceBuildFailureTest
    : public WmfMediaInstanceTest,
      public ::testing::WithParamInterface<BuildFailureCase> {};

TEST_P(WmfMediaInstanceBuildFailureTest, NamesTheStepAndItsResult) {
  mf_->resolve_result = GetParam().resolve_result;
  mf_->streams = GetParam().streams;
  base::ClearLastFailureReason();
  Build(true);
  ASSERT_TRUE(client_.WaitForInitialized());
  EXPECT_EQ(client_.Initialized(), std::vector<bool>{false});
  const std::string reason = base::LastFailureReason();
  EXPECT_NE(reason.find(GetParam().step), std::string::npos) << reason;
  EXPECT_NE(reason.find(GetParam().result), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Steps,
    WmfMediaInstanceBuildFailureTest,
    ::testing::Values(BuildFailureCase{"TheResolverMakesNoSource",
                                       MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
                                       {{MFMediaType_Video, true}},
                                       "source resolver made no media source",
                                       "hr=0xc00d36c4"},
                      BuildFailureCase{"NoStreamIsSelected",
                                       S_OK,
                                       {{MFMediaType_Video, false}},
                                       "playable audio or video",
                                       "hr=0xc00d5214"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WmfMediaInstanceTest, ShutdownClosesTheSessionThenShutsEverythingDown) {
  StartPlaying();
  OnMedia([&] { instance_->Shutdown(); });
  shut_down_ = true;
  EXPECT_EQ(Next(), (Log{"Close#1", "Source Shutdown", "Shutdown#1"}));
  // Later events are dropped.
  EXPECT_FALSE(mf_->Deliver(MESessionEnded));
}

TEST_F(WmfMediaInstanceTest, ShutdownGivesUpWaitingForASessionThatNeverCloses) {
  mf_->close_replies = false;
  StartPlaying();
  const base::TimeTicks start = base::TimeTicks::Now();
  OnMedia([&] { instance_->Shutdown(); });
  shut_down_ = true;
  EXPECT_GE(base::TimeTicks::Now() - start, WmfMediaInstance::kCloseTimeout);
  EXPECT_EQ(Next(), (Log{"Close#1", "Source Shutdown", "Shutdown#1"}));
}

}  // namespace
}  // namespace media_plugin
