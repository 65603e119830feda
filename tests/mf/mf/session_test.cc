// The media session's transitions as the platform's session makes them:
// each waits for every stream sink's answer before it is reported, and a
// sink that asks for preroll gets its first samples before the clock runs.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/mf_extensions.h"
#include "tests/mf/mf/pipeline.h"

namespace mf_test {
namespace {

constexpr LONGLONG kSecond = 10'000'000;
// Long enough for a session that does not wait to have reported.
constexpr auto kWindow = std::chrono::milliseconds(300);

class MfSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  }
  void TearDown() override { MFShutdown(); }
};

int Count(EventRecorder* events, MediaEventType type) {
  int n = 0;
  for (MediaEventType t : events->types())
    n += t == type;
  return n;
}

struct Transition {
  const char* name;
  MediaEventType sink_event;     // held back by the video sink
  MediaEventType session_event;  // what the session reports after it
  bool start_first;              // the transition starts from a running session
  std::function<HRESULT(Pipeline*)> command;
};

class MfSessionWaitTest : public MfSessionTest,
                          public ::testing::WithParamInterface<Transition> {};

// The session reports the transition only once the sink has answered: held
// back, the session waits (while the audio sink has long answered); raised,
// the session reports at once.
TEST_P(MfSessionWaitTest, ReportsOnlyAfterEverySinkAnswered) {
  const Transition& t = GetParam();
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  if (t.start_first) {
    ASSERT_EQ(S_OK, p.StartAt(0));
    ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  }
  const int before = Count(p.events(), t.session_event);
  p.video()->Withhold(t.sink_event);
  ASSERT_EQ(S_OK, t.command(&p));
  ASSERT_TRUE(p.video()->WaitFor(
      [](const RecordingVideoSink::Snapshot& s) { return s.withheld > 0; }));
  std::this_thread::sleep_for(kWindow);
  EXPECT_EQ(before, Count(p.events(), t.session_event));
  EXPECT_EQ(1, p.video()->RaiseWithheld());
  ASSERT_TRUE(p.events()->WaitFor(t.session_event, before + 1));
  for (const SessionEvent& e : p.events()->events())
    EXPECT_EQ(S_OK, e.status) << e.type;
  p.CloseAndShutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Transitions,
    MfSessionWaitTest,
    ::testing::Values(
        Transition{"Start", MEStreamSinkStarted, MESessionStarted, false,
                   [](Pipeline* p) { return p->StartAt(0); }},
        Transition{"Pause", MEStreamSinkPaused, MESessionPaused, true,
                   [](Pipeline* p) { return p->session()->Pause(); }},
        Transition{"Stop", MEStreamSinkStopped, MESessionStopped, true,
                   [](Pipeline* p) { return p->session()->Stop(); }},
        Transition{"SeekWhileRunning", MEStreamSinkStarted, MESessionStarted,
                   true, [](Pipeline* p) { return p->StartAt(kSecond); }},
        Transition{"End", MEStreamSinkStopped, MESessionEnded, false,
                   [](Pipeline* p) { return p->StartAt(15 * kSecond / 10); }}),
    [](const ::testing::TestParamInfo<Transition>& info) {
      return std::string(info.param.name);
    });

// A sink that asks for preroll is told the start position and given
// samples up to it before the clock starts; the clock starts only once it
// reported MEStreamSinkPrerolled, and playback goes on from there.
TEST_F(MfSessionTest, PrerollsASinkThatAsksBeforeTheClockStarts) {
  Pipeline p;
  PipelineOptions options;
  options.video_prerolls = true;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4"), options));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  p.video()->Withhold(MEStreamSinkPrerolled);
  ASSERT_EQ(S_OK, p.StartAt(kSecond));
  ASSERT_TRUE(p.video()->WaitFor(
      [](const RecordingVideoSink::Snapshot& s) { return s.withheld > 0; }));
  std::this_thread::sleep_for(kWindow);
  RecordingVideoSink::Snapshot s = p.video()->Get();
  EXPECT_TRUE(s.clock_starts.empty());
  EXPECT_EQ(0, Count(p.events(), MESessionStarted));
  ASSERT_EQ(1u, s.prerolls.size());
  EXPECT_EQ(kSecond, s.prerolls[0]);
  // The keyframe before 1 s leads up to it; 1 s itself ends the preroll.
  ASSERT_FALSE(s.received.empty());
  EXPECT_EQ(kSecond, s.received.back().time);

  EXPECT_EQ(1, p.video()->RaiseWithheld());
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  s = p.video()->Get();
  ASSERT_EQ(1u, s.clock_starts.size());
  EXPECT_EQ(kSecond, s.clock_starts[0]);
  EXPECT_EQ(std::vector<int>{1}, s.prerolled_at_start);
  ASSERT_FALSE(s.shown.empty());
  EXPECT_EQ(kSecond, s.shown.front().time);
  EXPECT_EQ(25u, s.shown.size());
  EXPECT_EQ(0, s.unrequested);
  p.CloseAndShutdown();
}

// A resume from pause does not preroll: the sink holds its samples.
TEST_F(MfSessionTest, ResumeDoesNotPreroll) {
  Pipeline p;
  PipelineOptions options;
  options.video_prerolls = true;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4"), options));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  ASSERT_EQ(S_OK, p.Resume());
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  const RecordingVideoSink::Snapshot s = p.video()->Get();
  EXPECT_EQ(std::vector<LONGLONG>{0}, s.prerolls);
  EXPECT_EQ(2u, s.clock_starts.size());
  p.CloseAndShutdown();
}

// Close ends a transition that waits for a sink that never answers.
TEST_F(MfSessionTest, ClosesWhileWaitingForASink) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  p.video()->Withhold(MEStreamSinkStarted);
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.video()->WaitFor(
      [](const RecordingVideoSink::Snapshot& s) { return s.withheld > 0; }));
  ASSERT_EQ(S_OK, p.session()->Close());
  ASSERT_TRUE(p.events()->WaitFor(MESessionClosed));
  EXPECT_EQ(0, Count(p.events(), MESessionStarted));
  p.CloseAndShutdown();
}

// The audio renderer's stream sink answers every clock change with its
// event, also after a flush, a seek while running and a rate change.
TEST_F(MfSessionTest, AudioSinkAnswersEveryClockChange) {
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(S_OK, MFCreateAttributes(attributes.ReleaseAndGetAddressOf(), 1));
  ASSERT_EQ(S_OK, attributes->SetString(MF_AUDIO_RENDERER_ATTRIBUTE_NPM_OUTPUT,
                                        L"null"));
  ComPtr<IMFMediaSink> renderer;
  ASSERT_EQ(S_OK, MFCreateAudioRenderer(attributes.Get(),
                                        renderer.ReleaseAndGetAddressOf()));
  ComPtr<IMFStreamSink> stream;
  ASSERT_EQ(S_OK,
            renderer->GetStreamSinkByIndex(0, stream.ReleaseAndGetAddressOf()));
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(S_OK,
            stream->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf()));
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(S_OK, MFCreateMediaType(type.ReleaseAndGetAddressOf()));
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  ASSERT_EQ(S_OK, handler->SetCurrentMediaType(type.Get()));
  ComPtr<IMFPresentationClock> clock;
  ASSERT_EQ(S_OK, MFCreatePresentationClock(clock.ReleaseAndGetAddressOf()));
  ComPtr<IMFPresentationTimeSource> time_source;
  ASSERT_EQ(S_OK,
            MFCreateSystemTimeSource(time_source.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, clock->SetTimeSource(time_source.Get()));
  ASSERT_EQ(S_OK, renderer->SetPresentationClock(clock.Get()));
  ComPtr<IMFRateControl> rate;
  clock.As(&rate);
  ASSERT_TRUE(rate);
  ComPtr<EventRecorder> events = EventRecorder::Listen(stream.Get());
  ASSERT_TRUE(events);

  struct Step {
    std::function<void()> change;
    MediaEventType answer;
    int count;
  };
  const std::vector<Step> steps = {
      {[&] { clock->Start(0); }, MEStreamSinkStarted, 1},
      {[&] {
         stream->Flush();
         clock->Pause();
       },
       MEStreamSinkPaused, 1},
      {[&] {
         rate->SetRate(FALSE, 2.0f);
         clock->Start(PRESENTATION_CURRENT_POSITION);
       },
       MEStreamSinkStarted, 2},
      {[&] {
         stream->Flush();
         clock->Start(kSecond);  // a seek while running
       },
       MEStreamSinkStarted, 3},
      {[&] {
         stream->Flush();
         clock->Stop();
       },
       MEStreamSinkStopped, 1},
      {[&] {
         rate->SetRate(FALSE, 0.0f);
         clock->Start(kSecond);
       },
       MEStreamSinkStarted, 4},
      {[&] { clock->Pause(); }, MEStreamSinkPaused, 2},
      {[&] { clock->Stop(); }, MEStreamSinkStopped, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    ASSERT_TRUE(events->WaitFor(steps[i].answer, steps[i].count))
        << "step " << i;
  }
  for (const SessionEvent& e : events->events())
    EXPECT_EQ(S_OK, e.status) << e.type;
  renderer->SetPresentationClock(nullptr);
  renderer->Shutdown();
  EXPECT_TRUE(events->WaitForShutdown());
}

// SetTopology returns at once; the resolution (which sets the sinks' media
// types) runs on the session's thread and reports on the work queue.
TEST_F(MfSessionTest, SetTopologyReturnsBeforeTheTopologyIsResolved) {
  Pipeline p;
  PipelineOptions options;
  options.hold_media_type = true;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4"), options));
  // A session that waited for the resolution would have waited here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  ASSERT_TRUE(p.video()->WaitFor(
      [](const RecordingVideoSink::Snapshot& s) { return s.type_waiting; }));
  EXPECT_EQ(0, Count(p.events(), MESessionTopologySet));
  p.video()->ReleaseMediaType();
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  const std::vector<MediaEventType> types = p.events()->types();
  ASSERT_EQ(2u, types.size());
  EXPECT_EQ(MESessionTopologySet, types[0]);
  EXPECT_EQ(320u, p.video()->Get().width);
  p.CloseAndShutdown();
}

// Set while paused, a topology takes effect with the next start, which
// plays from the position it gives.
TEST_F(MfSessionTest, TopologySetWhilePausedWaitsForTheNextStart) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  const size_t shown_at_pause = p.video()->Get().shown.size();
  ASSERT_EQ(S_OK, p.ClearStopPoints());
  // Nothing happens until the start; a pause is answered meanwhile.
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused, 2));
  EXPECT_EQ(1, Count(p.events(), MESessionTopologySet));
  ASSERT_EQ(S_OK, p.StartAt(kSecond));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  std::vector<MediaEventType> types = p.events()->types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(MESessionTopologySet, types[types.size() - 3]);
  EXPECT_EQ(MESessionTopologyStatus, types[types.size() - 2]);
  EXPECT_EQ(MESessionStarted, types.back());
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  const RecordingVideoSink::Snapshot s = p.video()->Get();
  ASSERT_EQ(2u, s.clock_starts.size());
  EXPECT_EQ(kSecond, s.clock_starts[1]);
  ASSERT_GT(s.shown.size(), shown_at_pause);
  EXPECT_EQ(kSecond, s.shown[shown_at_pause].time);
  p.CloseAndShutdown();
}

// While playing, MFSESSION_SETTOPOLOGY_IMMEDIATE ends the presentation and
// starts the topology from its beginning; without the flag the topology is
// queued and plays after the current one ended.
TEST_F(MfSessionTest, TopologySetWhilePlayingStartsItFromTheBeginning) {
  for (const bool immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "immediate" : "queued");
    Pipeline p;
    ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
    ASSERT_EQ(S_OK, p.StartAt(kSecond));
    ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
    ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
      return !s.shown.empty();
    }));
    ASSERT_EQ(S_OK, p.session()->SetTopology(
                        immediate ? MFSESSION_SETTOPOLOGY_IMMEDIATE : 0,
                        p.topology()));
    ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
    ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
    const RecordingVideoSink::Snapshot s = p.video()->Get();
    ASSERT_EQ(2u, s.clock_starts.size());
    EXPECT_EQ(0, s.clock_starts[1]);
    // The whole clip once more after the interrupted or finished first run.
    ASSERT_GE(s.shown.size(), 50u);
    EXPECT_EQ(0, s.shown[s.shown.size() - 50].time);
    EXPECT_EQ(1, Count(p.events(), MESessionEnded));
    EXPECT_EQ(2, Count(p.events(), MESessionTopologyStatus));
    if (!immediate) {
      EXPECT_EQ(50u + 25u, s.shown.size());
    }
    p.CloseAndShutdown();
  }
}

// MFSESSION_SETTOPOLOGY_CLEAR_CURRENT with no topology, or with the current
// one, clears the presentation; another topology does not clear it.
TEST_F(MfSessionTest, ClearCurrentClearsOnlyTheCurrentTopology) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ComPtr<IMFTopology> other;
  ASSERT_EQ(S_OK, MFCreateTopology(other.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, p.session()->SetTopology(MFSESSION_SETTOPOLOGY_CLEAR_CURRENT,
                                           other.Get()));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  EXPECT_EQ(S_OK, p.events()->events().back().status);
  ASSERT_EQ(S_OK, p.session()->SetTopology(MFSESSION_SETTOPOLOGY_CLEAR_CURRENT,
                                           p.topology()));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologiesCleared));
  ComPtr<IMFTopology> full;
  EXPECT_EQ(MF_E_NOT_FOUND,
            p.session()->GetFullTopology(0, 0, full.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  EXPECT_EQ(MF_E_INVALIDREQUEST, p.events()->events().back().status);
  p.CloseAndShutdown();
}

// The rate control refuses what the platform's refuses in the current
// state: between forward play and rate 0 only while paused or stopped.
TEST_F(MfSessionTest, RateTransitionsAsTheStateAllows) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ComPtr<IMFRateControl> rate;
  ASSERT_EQ(S_OK, MFGetService(p.session(), MF_RATE_CONTROL_SERVICE,
                               IID_PPV_ARGS(rate.ReleaseAndGetAddressOf())));
  int changes = 0;
  auto set = [&](float r) {
    HRESULT hr = rate->SetRate(FALSE, r);
    if (SUCCEEDED(hr) && !p.events()->WaitFor(MESessionRateChanged, ++changes))
      hr = E_FAIL;
    return hr;
  };
  // Stopped: every supported transition.
  EXPECT_EQ(S_OK, set(0.0f));
  EXPECT_EQ(S_OK, set(1.0f));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  // Running: forward rates only.
  EXPECT_EQ(MF_E_UNSUPPORTED_RATE_TRANSITION, set(0.0f));
  EXPECT_EQ(S_OK, set(2.0f));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  // Paused: into and out of rate 0.
  EXPECT_EQ(S_OK, set(0.0f));
  ASSERT_EQ(S_OK, p.Resume());
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  EXPECT_EQ(MF_E_UNSUPPORTED_RATE_TRANSITION, set(1.0f));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused, 2));
  EXPECT_EQ(S_OK, set(1.0f));
  EXPECT_EQ(MF_E_REVERSE_UNSUPPORTED, set(-1.0f));
  BOOL thin = TRUE;
  float now = 0;
  ASSERT_EQ(S_OK, rate->GetRate(&thin, &now));
  EXPECT_EQ(1.0f, now);
  for (const SessionEvent& e : p.events()->events())
    EXPECT_EQ(S_OK, e.status) << e.type;
  p.CloseAndShutdown();
}

// After the end the session is stopped: a pause is refused with
// MF_E_SESSION_PAUSEWHILESTOPPED, and a start plays again.
TEST_F(MfSessionTest, PauseAfterTheEndIsRefused) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ASSERT_EQ(S_OK, p.StartAt(15 * kSecond / 10));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  EXPECT_EQ(MF_E_SESSION_PAUSEWHILESTOPPED, p.events()->events().back().status);
  ASSERT_EQ(S_OK, p.StartAt(15 * kSecond / 10));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded, 2));
  p.CloseAndShutdown();
}

}  // namespace
}  // namespace mf_test
