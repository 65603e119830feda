// The video renderer through its COM interfaces: formats, pacing on a real
// clock and on one the test moves, the paused first frame, flushes, the end
// of the stream, seeking bookkeeping, and waits a Stop must end.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/dshow/video_renderer.h"
#include "platform/base/waitable_event.h"
#include "tests/media/dshow/dshow_test_support.h"

namespace media_plugin {
namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;
constexpr LONG kFrameSize = kWidth * kHeight * 3 / 2;

// A graph as far as the renderer sees one: it records the events.
class EventGraph final : public com::RefCounted<IFilterGraph, IMediaEventSink> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph)
      return com::QiHit(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink)
      return com::QiHit(static_cast<IMediaEventSink*>(this), ppv);
    return com::QiMiss(ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return com::RefCounted<IFilterGraph, IMediaEventSink>::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    return com::RefCounted<IFilterGraph, IMediaEventSink>::Release();
  }
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*,
                                          IPin*,
                                          const AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Notify(LONG code,
                                   LONG_PTR p1,
                                   LONG_PTR p2) override {
    base::AutoLock hold(lock_);
    events_.push_back({code, p1, p2});
    return S_OK;
  }
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  std::vector<Event> events() {
    base::AutoLock hold(lock_);
    return events_;
  }

 private:
  base::Lock lock_;
  std::vector<Event> events_ GUARDED_BY(lock_);
};

// Receive on a streaming thread of its own, with what it cost the thread.
class Streamer {
 public:
  Streamer(IMemInputPin* pin, IMediaSample* sample)
      : thread_([this, pin, sample] {
          const ThreadCost before = CurrentThreadCost();
          started_.Signal();
          result_ = pin->Receive(sample);
          const ThreadCost after = CurrentThreadCost();
          switches_ =
              after.switches < 0 ? -1 : after.switches - before.switches;
          cpu_us_ = after.cpu_us - before.cpu_us;
          done_.Signal();
        }) {
    started_.Wait();
  }
  ~Streamer() { thread_.join(); }

  bool Wait(base::TimeDelta timeout) { return done_.TimedWait(timeout); }
  bool done() { return done_.IsSignaled(); }
  HRESULT result() const { return result_; }
  long switches() const { return switches_; }
  long cpu_us() const { return cpu_us_; }

 private:
  base::WaitableEvent started_{base::WaitableEvent::ResetPolicy::kManual,
                               base::WaitableEvent::InitialState::kNotSignaled};
  base::WaitableEvent done_{base::WaitableEvent::ResetPolicy::kManual,
                            base::WaitableEvent::InitialState::kNotSignaled};
  HRESULT result_ = E_UNEXPECTED;
  long switches_ = 0;
  long cpu_us_ = 0;
  std::thread thread_;
};

class VideoRendererTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    renderer_ = new VideoRenderer(&listener_);
    graph_ = com::Adopt(new EventGraph());
    renderer_->JoinFilterGraph(graph_.Get(), L"Video Mixing Renderer");
  }
  void TearDown() override {
    renderer_->Stop();
    renderer_->JoinFilterGraph(nullptr, nullptr);
    renderer_.Reset();
    ComTest::TearDown();
  }

  IPin* pin() { return renderer_->GetPin(0); }
  IMemInputPin* input() {
    return static_cast<IMemInputPin*>(renderer_->GetPin(0));
  }
  void Connect() {
    AM_MEDIA_TYPE nv12 = MakeVideoType(MEDIASUBTYPE_NV12, kWidth, kHeight);
    ASSERT_EQ(S_OK, pin()->ReceiveConnection(upstream_.Get(), &nv12));
    FreeTypeBlock(&nv12);
  }
  ComPtr<TestSample> Frame(REFERENCE_TIME start) {
    ComPtr<TestSample> s = com::Adopt(new TestSample(kFrameSize));
    s->SetTimes(start, start + 40 * kUnitsPerMs);
    return s;
  }
  int completions() {
    int n = 0;
    for (const auto& e : graph_->events())
      n += e.code == EC_COMPLETE;
    return n;
  }

  RecordingListener listener_;
  ComPtr<VideoRenderer> renderer_;
  ComPtr<EventGraph> graph_;
  ComPtr<UpstreamPin> upstream_ = com::Adopt(new UpstreamPin());
  ComPtr<ManualClock> clock_ = com::Adopt(new ManualClock());
};

TEST_F(VideoRendererTest, AcceptsOnlyNv12WithAVideoInfoHeader) {
  struct Case {
    const char* name;
    GUID subtype;
    GUID format;
    ULONG block;
    bool accepted;
  } cases[] = {
      {"nv12", MEDIASUBTYPE_NV12, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER),
       true},
      {"yv12", MEDIASUBTYPE_YV12, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER),
       false},
      {"rgb32", MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER),
       false},
      {"videoinfo2", MEDIASUBTYPE_NV12, FORMAT_VideoInfo2,
       sizeof(VIDEOINFOHEADER), false},
      {"no block", MEDIASUBTYPE_NV12, FORMAT_VideoInfo, 0, false},
      {"short block", MEDIASUBTYPE_NV12, FORMAT_VideoInfo, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AM_MEDIA_TYPE type = MakeVideoType(c.subtype, kWidth, kHeight);
    type.formattype = c.format;
    type.cbFormat = c.block;
    EXPECT_EQ(c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED,
              pin()->ReceiveConnection(upstream_.Get(), &type));
    pin()->Disconnect();
    FreeTypeBlock(&type);
  }
  EXPECT_EQ(1, listener_.video_sizes());
  // A second format changes only how frames are read: the size stays.
  AM_MEDIA_TYPE bigger = MakeVideoType(MEDIASUBTYPE_NV12, 128, 64);
  ASSERT_EQ(S_OK, pin()->ReceiveConnection(upstream_.Get(), &bigger));
  FreeTypeBlock(&bigger);
  int32_t width = 0, height = 0;
  renderer_->GetSize(&width, &height);
  EXPECT_EQ(kWidth, width);
  EXPECT_EQ(kHeight, height);
}

TEST_F(VideoRendererTest, PausedGraphShowsTheFirstFrameAndHoldsIt) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  EXPECT_EQ(S_FALSE, renderer_->Pause());
  FILTER_STATE state;
  EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, renderer_->GetState(0, &state));
  EXPECT_EQ(State_Paused, state);
  ComPtr<TestSample> frame = Frame(0);
  Streamer streamer(input(), frame.Get());
  ASSERT_TRUE(listener_.WaitForFrames(1, kGenerous));
  EXPECT_EQ(S_OK, renderer_->GetState(INFINITE, &state));
  EXPECT_EQ(S_OK, renderer_->Pause());
  EXPECT_FALSE(streamer.done());  // held until Run, Stop or a flush
  EXPECT_EQ(0, clock_->advises());
  clock_->SetTime(1000);
  EXPECT_EQ(S_OK, renderer_->Run(1000));
  ASSERT_TRUE(streamer.Wait(kGenerous));
  EXPECT_EQ(S_OK, streamer.result());
  EXPECT_EQ(1, clock_->advises());
  EXPECT_EQ(0, clock_->active_advises());
}

TEST_F(VideoRendererTest, AFrameShowsWhenTheRealClockReachesIt) {
  Connect();
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IReferenceClock,
                             reinterpret_cast<void**>(clock.GetAddressOf())));
  renderer_->SetSyncSource(clock.Get());
  listener_.SetClock(clock.Get());
  REFERENCE_TIME run_start = 0;
  ASSERT_EQ(S_OK, clock->GetTime(&run_start));
  ASSERT_EQ(S_OK, renderer_->Run(run_start));
  // The first frame after the format is shown at once; the next one waits
  // for its time.
  ComPtr<TestSample> first = Frame(0);
  ASSERT_EQ(S_OK, input()->Receive(first.Get()));
  ASSERT_EQ(1, listener_.frames());
  ComPtr<TestSample> later = Frame(2 * kUnitsPerSecond);
  Streamer streamer(input(), later.Get());
  ASSERT_TRUE(streamer.Wait(kGenerous));
  EXPECT_EQ(S_OK, streamer.result());
  const std::vector<REFERENCE_TIME> shown = listener_.clock_times();
  ASSERT_EQ(2u, shown.size());
  const REFERENCE_TIME at = shown[1] - run_start;
  EXPECT_GE(at, 2 * kUnitsPerSecond);  // never early
  EXPECT_LE(at, 2 * kUnitsPerSecond + 100 * kUnitsPerMs);
  EXPECT_EQ(2 * kUnitsPerSecond, renderer_->LastPosition());
  // Waiting two seconds woke the thread a few times, not every millisecond
  // (where the system counts that), and cost it next to no processor time.
  if (streamer.switches() >= 0) {
    EXPECT_LE(streamer.switches(), 4);
  }
  EXPECT_LT(streamer.cpu_us(), 100000);
}

TEST_F(VideoRendererTest, WithoutAClockFramesShowAsTheyArrive) {
  Connect();
  ASSERT_EQ(S_OK, renderer_->Run(0));
  for (REFERENCE_TIME t :
       {REFERENCE_TIME{0}, 5 * kUnitsPerSecond, 10 * kUnitsPerSecond}) {
    ComPtr<TestSample> frame = Frame(t);
    EXPECT_EQ(S_OK, input()->Receive(frame.Get()));
  }
  // Each shown once, at once.
  EXPECT_EQ(3, listener_.frames());
  EXPECT_EQ(10 * kUnitsPerSecond, renderer_->LastPosition());
}

TEST_F(VideoRendererTest, FlushEndsAWaitingReceiveAndTheNextFrameShowsAtOnce) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  ASSERT_EQ(S_OK, renderer_->Run(0));
  ComPtr<TestSample> frame = Frame(10 * kUnitsPerSecond);
  {
    Streamer streamer(input(), frame.Get());
    ASSERT_TRUE(listener_.WaitForFrames(1, kGenerous));
    EXPECT_EQ(S_OK, pin()->BeginFlush());
    ASSERT_TRUE(streamer.Wait(kGenerous));
    EXPECT_EQ(S_FALSE, streamer.result());
  }
  EXPECT_EQ(S_FALSE, input()->Receive(frame.Get()));  // still flushing
  EXPECT_EQ(S_OK, pin()->EndFlush());
  {
    Streamer streamer(input(), frame.Get());
    ASSERT_TRUE(listener_.WaitForFrames(2, kGenerous));
    EXPECT_FALSE(streamer.done());
    EXPECT_EQ(S_OK, renderer_->Stop());
    ASSERT_TRUE(streamer.Wait(kGenerous));
    EXPECT_EQ(VFW_E_WRONG_STATE, streamer.result());
  }
  EXPECT_EQ(VFW_E_WRONG_STATE, input()->Receive(frame.Get()));
  EXPECT_EQ(0, clock_->active_advises());
}

TEST_F(VideoRendererTest, EndOfStreamWhilePausedCompletesAtTheNextRun) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  renderer_->Pause();
  EXPECT_EQ(S_OK, pin()->EndOfStream());
  EXPECT_EQ(0, completions());
  ComPtr<TestSample> frame = Frame(0);
  EXPECT_EQ(E_UNEXPECTED, input()->Receive(frame.Get()));
  EXPECT_EQ(S_OK, renderer_->Run(0));
  ASSERT_EQ(1, completions());
  const auto events = graph_->events();
  EXPECT_EQ(S_OK, static_cast<HRESULT>(events[0].param1));
  EXPECT_EQ(
      reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer_.Get())),
      events[0].param2);
  // While running it completes at once; a Stop clears it.
  renderer_->Stop();
  EXPECT_EQ(S_OK, renderer_->Run(0));
  EXPECT_EQ(1, completions());
  EXPECT_EQ(S_OK, pin()->EndOfStream());
  EXPECT_EQ(2, completions());
}

TEST_F(VideoRendererTest, TheSeekTargetBecomesThePositionBaseAtTheNextRun) {
  Connect();
  constexpr REFERENCE_TIME kTarget = 7 * kUnitsPerSecond;
  renderer_->SetSeekTarget(kTarget);
  EXPECT_TRUE(renderer_->SeekPending());
  const int seeks = listener_.seeks_done();
  ASSERT_EQ(S_OK, renderer_->Run(0));
  EXPECT_FALSE(renderer_->SeekPending());
  EXPECT_EQ(seeks + 1, listener_.seeks_done());
  ComPtr<TestSample> frame = Frame(0);
  ASSERT_EQ(S_OK, input()->Receive(frame.Get()));
  EXPECT_EQ(kTarget, renderer_->LastPosition());
}

TEST_F(VideoRendererTest, ASeekWhileStoppedShowsTheTargetsFrameAtThePause) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  ASSERT_EQ(S_FALSE, renderer_->Pause());
  ComPtr<TestSample> frame = Frame(0);
  {
    Streamer streamer(input(), frame.Get());
    ASSERT_TRUE(listener_.WaitForFrames(1, kGenerous));
    EXPECT_EQ(S_OK, renderer_->Stop());
    ASSERT_TRUE(streamer.Wait(kGenerous));
  }
  // Stopped, so nothing is flushed: the seek itself means the frame on
  // screen is no longer the one to hold.
  renderer_->SetSeekTarget(3 * kUnitsPerSecond);
  EXPECT_EQ(S_FALSE, renderer_->Pause());
  {
    Streamer streamer(input(), frame.Get());
    EXPECT_TRUE(listener_.WaitForFrames(2, kGenerous))
        << "the old frame was held instead";
    FILTER_STATE state;
    EXPECT_EQ(S_OK, renderer_->GetState(0, &state));
    EXPECT_FALSE(streamer.done());  // held until Run
    // Ends the held Receive whatever came before.
    EXPECT_EQ(S_OK, renderer_->Stop());
    ASSERT_TRUE(streamer.Wait(kGenerous));
  }
  EXPECT_EQ(2, listener_.frames());
}

TEST_F(VideoRendererTest, ASampleWithoutABufferIsNotShown) {
  Connect();
  ASSERT_EQ(S_FALSE, renderer_->Pause());
  ComPtr<TestSample> empty = com::Adopt(new TestSample(kFrameSize, false));
  empty->SetTimes(0, 1);
  renderer_->Stop();
  EXPECT_EQ(VFW_E_WRONG_STATE, input()->Receive(empty.Get()));
  ASSERT_EQ(S_OK, renderer_->Run(0));
  EXPECT_EQ(S_OK, input()->Receive(empty.Get()));
  EXPECT_EQ(0, listener_.frames());
  renderer_->Stop();
  EXPECT_EQ(S_FALSE, renderer_->Pause());  // still no frame
}

// Mend: a GetState that waits without limit for the first frame ends when
// the graph is stopped from another thread.
TEST_F(VideoRendererTest, StopEndsAGetStateWaitingForTheFirstFrame) {
  Connect();
  ASSERT_EQ(S_FALSE, renderer_->Pause());
  base::WaitableEvent returned(base::WaitableEvent::ResetPolicy::kManual,
                               base::WaitableEvent::InitialState::kNotSignaled);
  HRESULT hr = E_UNEXPECTED;
  FILTER_STATE state = State_Running;
  std::thread waiter([&] {
    hr = renderer_->GetState(INFINITE, &state);
    returned.Signal();
  });
  EXPECT_FALSE(returned.TimedWait(base::TimeDelta::FromMilliseconds(50)));
  EXPECT_EQ(S_OK, renderer_->Stop());
  const bool ended = returned.TimedWait(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(ended) << "GetState(INFINITE) outlived the Stop";
  if (!ended) {
    // Let the waiter go so the test can end.
    renderer_->Pause();
    ComPtr<TestSample> frame = Frame(0);
    Streamer streamer(input(), frame.Get());
    returned.Wait();
    renderer_->Stop();
  }
  waiter.join();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(State_Stopped, state);
}

// Mend: an advise made while running is dropped by a pause, so a frame is
// not released early by the old run's clock time after the next Run.
TEST_F(VideoRendererTest, APauseDropsTheAdviseOfTheRunBefore) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  ASSERT_EQ(S_OK, renderer_->Run(0));
  ComPtr<TestSample> frame = Frame(1 * kUnitsPerSecond);
  Streamer streamer(input(), frame.Get());
  ASSERT_TRUE(listener_.WaitForFrames(1, kGenerous));  // first frame at once
  EXPECT_EQ(S_OK, renderer_->Pause());
  // The old run's time passes while paused (the streaming thread has seen
  // the pause once its advise is gone; a bounded window otherwise)...
  base::TimeTicks deadline =
      base::TimeTicks::Now() + base::TimeDelta::FromSeconds(2);
  while (clock_->active_advises() != 0 && base::TimeTicks::Now() < deadline)
    std::this_thread::yield();
  clock_->SetTime(2 * kUnitsPerSecond);
  // ...and the new run starts at 5 s: the frame is due at 6 s, and the
  // streaming thread asks for that.
  ASSERT_EQ(S_OK, renderer_->Run(5 * kUnitsPerSecond));
  deadline = base::TimeTicks::Now() + kGenerous;
  while (clock_->active_advises() != 1 && !streamer.done() &&
         base::TimeTicks::Now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(streamer.done());
  EXPECT_EQ(1, listener_.frames());
  clock_->SetTime(6 * kUnitsPerSecond);
  ASSERT_TRUE(streamer.Wait(kGenerous));
  EXPECT_EQ(S_OK, streamer.result());
  EXPECT_EQ(1, listener_.frames());  // shown on arrival, not again
  EXPECT_EQ(1 * kUnitsPerSecond, renderer_->LastPosition());
}

// Mend: a frame shown on arrival (paused, or first after a format) is not
// presented a second time when its time comes; its position still follows
// the position base the Run set.
TEST_F(VideoRendererTest, AFrameShownOnArrivalIsAnnouncedOnce) {
  Connect();
  renderer_->SetSyncSource(clock_.Get());
  constexpr REFERENCE_TIME kTarget = 3 * kUnitsPerSecond;
  renderer_->SetSeekTarget(kTarget);
  ASSERT_EQ(S_FALSE, renderer_->Pause());
  ComPtr<TestSample> frame = Frame(0);
  Streamer streamer(input(), frame.Get());
  ASSERT_TRUE(listener_.WaitForFrames(1, kGenerous));
  EXPECT_EQ(0, renderer_->LastPosition());  // the old base until the Run
  ASSERT_EQ(S_OK, renderer_->Run(0));
  ASSERT_TRUE(streamer.Wait(kGenerous));
  EXPECT_EQ(S_OK, streamer.result());
  EXPECT_EQ(1, listener_.frames());
  EXPECT_EQ(kTarget, renderer_->LastPosition());
  // The next frame is presented once, at its time.
  ComPtr<TestSample> next = Frame(40 * kUnitsPerMs);
  Streamer later(input(), next.Get());
  clock_->SetTime(40 * kUnitsPerMs);
  ASSERT_TRUE(later.Wait(kGenerous));
  EXPECT_EQ(2, listener_.frames());
  EXPECT_EQ(kTarget + 40 * kUnitsPerMs, renderer_->LastPosition());
}

// Mend: with shared buffers attached before the first format there is no
// local bitmap, and frames must still reach the buffers.
TEST_F(VideoRendererTest, FramesReachSharedBuffersAttachedBeforeTheFormat) {
  SharedSection sections[2] = {MakeSharedSection(kWidth, kHeight),
                               MakeSharedSection(kWidth, kHeight)};
  renderer_->AttachBuffers(DuplicateForSurface(sections[0].handle),
                           DuplicateForSurface(sections[1].handle));
  Connect();
  ASSERT_EQ(S_OK, renderer_->Run(0));
  ComPtr<TestSample> frame = Frame(0);
  std::fill(frame->bytes().begin(), frame->bytes().end(), 0x5A);
  ASSERT_EQ(S_OK, input()->Receive(frame.Get()));
  EXPECT_EQ(1, listener_.frames());
  // The luma plane of the section that went current holds the frame.
  const uint8_t* current = sections[renderer_->CurrentIndex()].view;
  EXPECT_EQ(0x5A, current[64]);
  EXPECT_EQ(0x5A, current[64 + kWidth * kHeight - 1]);
  for (SharedSection& s : sections) {
    UnmapViewOfFile(s.view);
    CloseHandle(s.handle);
  }
}

}  // namespace
}  // namespace media_plugin
