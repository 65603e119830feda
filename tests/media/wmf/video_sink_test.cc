// VideoMediaSink and its VideoStreamSink: the fixed stream, the clock slot,
// rates, media types, and the pacing of samples on "VideoStreamSink thread"
// against a clock the test sets (or the platform's running clock).
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/frame_listener.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/video_media_sink.h"
#include "npapi/media/wmf/video_stream_sink.h"
#include "npapi/media/yuv_convert.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "tests/media/wmf/mf_test_support.h"

namespace media_plugin {
namespace {

constexpr base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(30);
constexpr LONGLONG kMs = 10000;  // 100-ns units per millisecond
constexpr LONGLONG kSecond = 1000 * kMs;
// How late a frame may be shown: generous, for sanitizers on a loaded
// machine; a sink that misses its wake-up is late by a whole frame or more.
constexpr LONGLONG kLateness = 250 * kMs;
constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 32;

// A presentation clock whose time the test sets, or which runs at real
// speed between Run and Freeze. It has a time source unless told otherwise,
// remembers the state sink it was given, and counts its readings: the sink
// reads it once per pacing pass (and once per sample it schedules), so the
// count bounds the sink's wake-ups.
class TestClock final : public IMFPresentationClock {
 public:
  explicit TestClock(bool has_time_source)
      : has_time_source_(has_time_source) {}

  void SetTime(LONGLONG time) {
    base::AutoLock held(lock_);
    running_ = false;
    time_ = time;
  }
  // Runs on from the time it shows now, at `speed` times real time.
  void Run(double speed = 1.0) {
    base::AutoLock held(lock_);
    time_ = NowLocked();
    origin_ = base::TimeTicks::Now();
    speed_ = speed;
    running_ = true;
  }
  void Freeze() {
    base::AutoLock held(lock_);
    time_ = NowLocked();
    running_ = false;
  }
  // The time without counting a reading.
  LONGLONG Peek() {
    base::AutoLock held(lock_);
    return NowLocked();
  }
  int64_t reads() {
    base::AutoLock held(lock_);
    return reads_;
  }
  bool WaitForReads(int64_t n) {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    while (reads_ < n) {
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      read_.TimedWait(left);
    }
    return true;
  }
  IMFClockStateSink* state_sink() {
    base::AutoLock held(lock_);
    return state_sink_;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFClock ||
        iid == IID_IMFPresentationClock) {
      *out = static_cast<IMFPresentationClock*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const int left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD,
                                              LONGLONG*,
                                              MFTIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetTimeSource(IMFPresentationTimeSource** source) override {
    *source = nullptr;
    if (!has_time_source_)
      return MF_E_CLOCK_NO_TIME_SOURCE;
    auto create =
        MfplatFunction<HRESULT(STDAPICALLTYPE*)(IMFPresentationTimeSource**)>(
            "MFCreateSystemTimeSource");
    return create(source);
  }
  HRESULT STDMETHODCALLTYPE GetTime(MFTIME* time) override {
    base::AutoLock held(lock_);
    *time = NowLocked();
    ++reads_;
    read_.Broadcast();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddClockStateSink(IMFClockStateSink* sink) override {
    base::AutoLock held(lock_);
    state_sink_ = sink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  RemoveClockStateSink(IMFClockStateSink* sink) override {
    base::AutoLock held(lock_);
    if (state_sink_ == sink)
      state_sink_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start(LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }

 private:
  ~TestClock() = default;

  LONGLONG NowLocked() {
    if (!running_)
      return time_;
    const int64_t elapsed = (base::TimeTicks::Now() - origin_).InMicroseconds();
    return time_ + static_cast<LONGLONG>(elapsed * 10 * speed_);
  }

  const bool has_time_source_;
  std::atomic<int> refs_{1};
  base::Lock lock_;
  base::ConditionVariable read_{&lock_};
  LONGLONG time_ = 0;
  bool running_ = false;
  double speed_ = 1.0;
  base::TimeTicks origin_;
  int64_t reads_ = 0;
  IMFClockStateSink* state_sink_ = nullptr;
};

// The media instance's side of the surface: counts frames and, when given a
// clock, notes the clock's time at each frame.
class RecordingListener : public FrameListener {
 public:
  void RequestBrowserRepaint(const NPRect& rect, int32_t, bool) override {
    base::AutoLock held(lock_);
    MFTIME now = 0;
    if (clock_)
      clock_->GetTime(&now);
    else if (test_clock_)
      now = test_clock_->Peek();
    frame_times_.push_back(now);
    changed_.Broadcast();
  }
  void GotVideoSize() override { ++video_sizes; }
  void SeekDone() override {}

  void SetClock(IMFPresentationClock* clock) {
    base::AutoLock held(lock_);
    clock_ = clock;
  }
  // Notes the test clock's time without counting it as a reading.
  void SetTestClock(TestClock* clock) {
    base::AutoLock held(lock_);
    test_clock_ = clock;
  }
  size_t frames() {
    base::AutoLock held(lock_);
    return frame_times_.size();
  }
  std::vector<MFTIME> frame_times() {
    base::AutoLock held(lock_);
    return frame_times_;
  }
  bool WaitForFrames(size_t n) {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    while (frame_times_.size() < n) {
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
    return true;
  }

  std::atomic<int> video_sizes{0};

 private:
  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  IMFPresentationClock* clock_ = nullptr;
  TestClock* test_clock_ = nullptr;
  std::vector<MFTIME> frame_times_;
};

struct SinkEvent {
  MediaEventType type;
  HRESULT status;
  UINT32 value;  // a VT_UI4 value, else 0
  size_t frames_before;
};

// Takes every event of a stream sink through BeginGetEvent, as the media
// session does, until the sink shuts down.
class EventRecorder {
 public:
  EventRecorder(IMFStreamSink* sink, RecordingListener* listener)
      : sink_(sink), listener_(listener) {
    sink_->AddRef();
    callback_ = new ClosureCallback([this](IMFAsyncResult* r) { OnEvent(r); });
  }
  // Only once the subscription ended (WaitUntilEnded).
  ~EventRecorder() {
    callback_->Release();
    sink_->Release();
  }

  void Start() { ASSERT_EQ(S_OK, sink_->BeginGetEvent(callback_, nullptr)); }
  // Runs on the event thread after each sample request, as a session
  // answers it. Set before the first request.
  void OnRequest(std::function<void()> answer) {
    base::AutoLock held(lock_);
    on_request_ = std::move(answer);
  }

  // Waits until `count` events of `type` arrived; all events so far.
  bool WaitFor(MediaEventType type, size_t count) {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    while (CountLocked(type) < count) {
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
    return true;
  }
  bool WaitUntilEnded() {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    while (!ended_) {
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
    return true;
  }
  size_t Count(MediaEventType type) {
    base::AutoLock held(lock_);
    return CountLocked(type);
  }
  std::vector<SinkEvent> events() {
    base::AutoLock held(lock_);
    return events_;
  }

 private:
  size_t CountLocked(MediaEventType type) {
    size_t n = 0;
    for (const SinkEvent& e : events_)
      n += e.type == type ? 1 : 0;
    return n;
  }

  void OnEvent(IMFAsyncResult* result) {
    IMFMediaEvent* event = nullptr;
    const HRESULT hr = sink_->EndGetEvent(result, &event);
    base::AutoLock held(lock_);
    if (FAILED(hr)) {
      ended_ = true;
      changed_.Broadcast();
      return;
    }
    SinkEvent e = {};
    event->GetType(&e.type);
    event->GetStatus(&e.status);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    if (value.vt == VT_UI4)
      e.value = value.ulVal;
    PropVariantClear(&value);
    event->Release();
    e.frames_before = listener_->frames();
    events_.push_back(e);
    changed_.Broadcast();
    if (e.type == MEStreamSinkRequestSample && on_request_) {
      const std::function<void()> answer = on_request_;
      base::AutoUnlock unlocked(lock_);
      answer();
    }
    if (FAILED(sink_->BeginGetEvent(callback_, nullptr))) {
      ended_ = true;
      changed_.Broadcast();
    }
  }

  IMFStreamSink* const sink_;
  RecordingListener* const listener_;
  ClosureCallback* callback_;
  std::function<void()> on_request_;
  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  std::vector<SinkEvent> events_;
  bool ended_ = false;
};

class VideoSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PinnedMfplat();
    library_ = std::make_unique<MfLibrary>();
    ASSERT_NE(nullptr, library_->MFStartup);
    ASSERT_EQ(S_OK, library_->MFStartup(0x00010070, 1));
    sink_ = new VideoMediaSink(&listener_, library_.get());
    ASSERT_EQ(S_OK, sink_->Prepare());
    stream_ = sink_->GetStreamSink();
    ASSERT_NE(nullptr, stream_);
    recorder_ = std::make_unique<EventRecorder>(stream_, &listener_);
    recorder_->Start();
    clock_ = new TestClock(/*has_time_source=*/true);
    ASSERT_EQ(S_OK, sink_->SetPresentationClock(clock_));
  }

  void TearDown() override {
    sink_->Shutdown();
    if (RunningUnderWine()) {
      // Wine's event queue drops a pending BeginGetEvent at its shutdown
      // without calling it back, so the recorder never hears the end; the
      // queue refuses new requests, which is all that can be checked.
      if (stream_) {
        EXPECT_EQ(MF_E_SHUTDOWN, stream_->BeginGetEvent(nullptr, nullptr));
      }
    } else {
      EXPECT_TRUE(recorder_->WaitUntilEnded());
    }
    recorder_.reset();
    sink_->Release();
    clock_->Release();
    EXPECT_EQ(S_OK, library_->MFShutdown());
    library_.reset();
  }

  void SetNv12Type() {
    IMFMediaType* type = NewVideoType(MFVideoFormat_NV12, kWidth, kHeight);
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(S_OK, stream_->SetCurrentMediaType(type));
    type->Release();
  }

  IMFClockStateSink* ClockSink() { return sink_; }

  // A sample at `time` whose frame is all `fill`.
  HRESULT Deliver(LONGLONG time,
                  BYTE fill = 0x80,
                  bool two_d = true,
                  UINT32 width = kWidth,
                  UINT32 height = kHeight) {
    IMFSample* sample = NewSample(time);
    IMFMediaBuffer* buffer;
    if (two_d) {
      buffer = New2DBuffer(width, height, fill);
    } else {
      std::vector<BYTE> bytes(width * height * 3 / 2, fill);
      buffer = NewMemoryBuffer(bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    sample->AddBuffer(buffer);
    buffer->Release();
    const HRESULT hr = stream_->ProcessSample(sample);
    sample->Release();
    return hr;
  }

  // Answers each sample request with the next of `frames` samples,
  // `spacing` apart from time 0, as the session does.
  void Feed(int frames, LONGLONG spacing) {
    recorder_->OnRequest([this, frames, spacing] {
      const int i = fed_++;
      if (i >= frames)
        return;
      // A request answered as the test ends may meet a sink shut down.
      const HRESULT hr = Deliver(i * spacing, static_cast<BYTE>(i));
      EXPECT_TRUE(hr == S_OK || hr == MF_E_SHUTDOWN) << hr;
    });
  }

  // The blue byte of the first pixel of the painted bitmap.
  int FirstPixel() {
    const uint8_t* pixels = stream_->LocalPixels();
    return pixels ? pixels[0] : -1;
  }

  RecordingListener listener_;
  std::unique_ptr<MfLibrary> library_;
  VideoMediaSink* sink_ = nullptr;
  VideoStreamSink* stream_ = nullptr;
  TestClock* clock_ = nullptr;
  std::unique_ptr<EventRecorder> recorder_;
  std::atomic<int> fed_{0};
};

TEST_F(VideoSinkTest, OneFixedStreamSink) {
  DWORD value = 0;
  ASSERT_EQ(S_OK, sink_->GetCharacteristics(&value));
  EXPECT_EQ(MEDIASINK_FIXED_STREAMS | MEDIASINK_CLOCK_REQUIRED, value);
  IMFStreamSink* stream = reinterpret_cast<IMFStreamSink*>(1);
  EXPECT_EQ(MF_E_STREAMSINKS_FIXED, sink_->AddStreamSink(2, nullptr, &stream));
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(MF_E_STREAMSINKS_FIXED, sink_->RemoveStreamSink(1));
  ASSERT_EQ(S_OK, sink_->GetStreamSinkCount(&value));
  EXPECT_EQ(1u, value);

  ASSERT_EQ(S_OK, sink_->GetStreamSinkByIndex(0, &stream));
  EXPECT_EQ(static_cast<IMFStreamSink*>(stream_), stream);
  stream->Release();
  EXPECT_EQ(MF_E_INVALIDINDEX, sink_->GetStreamSinkByIndex(1, &stream));
  ASSERT_EQ(S_OK, sink_->GetStreamSinkById(1, &stream));
  EXPECT_EQ(static_cast<IMFStreamSink*>(stream_), stream);
  DWORD id = 0;
  EXPECT_EQ(S_OK, stream->GetIdentifier(&id));
  EXPECT_EQ(1u, id);
  IMFMediaSink* owner = nullptr;
  ASSERT_EQ(S_OK, stream->GetMediaSink(&owner));
  EXPECT_EQ(static_cast<IMFMediaSink*>(sink_), owner);
  owner->Release();
  stream->Release();
  EXPECT_EQ(MF_E_INVALIDSTREAMNUMBER, sink_->GetStreamSinkById(0, &stream));

  // Each face answers for the others; anything else is refused.
  const IID faces[] = {IID_IUnknown, IID_IMFMediaSink, IID_IMFClockStateSink,
                       IID_IMFGetService, IID_IMFRateSupport};
  for (const IID& iid : faces) {
    void* face = nullptr;
    EXPECT_EQ(S_OK, sink_->QueryInterface(iid, &face));
    ASSERT_NE(nullptr, face);
    static_cast<IUnknown*>(face)->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, sink_->QueryInterface(IID_IMFByteStream, &none));
  EXPECT_EQ(nullptr, none);
  none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, stream_->QueryInterface(IID_IMFMediaSink, &none));
  EXPECT_EQ(nullptr, none);
  IMFMediaTypeHandler* handler = nullptr;
  ASSERT_EQ(S_OK, stream_->GetMediaTypeHandler(&handler));
  IMFStreamSink* back = nullptr;
  ASSERT_EQ(S_OK, handler->QueryInterface(IID_IMFStreamSink,
                                          reinterpret_cast<void**>(&back)));
  EXPECT_EQ(static_cast<IMFStreamSink*>(stream_), back);
  back->Release();
  handler->Release();
}

TEST_F(VideoSinkTest, RatesFastestTenEveryRateSupported) {
  IMFRateSupport* rates = nullptr;
  ASSERT_EQ(S_OK, sink_->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport,
                                    reinterpret_cast<void**>(&rates)));
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      MF_E_UNSUPPORTED_SERVICE,
      sink_->GetService(MR_STREAM_VOLUME_SERVICE, IID_IMFRateSupport, &other));
  for (BOOL thin : {FALSE, TRUE}) {
    float rate = -1;
    EXPECT_EQ(S_OK, rates->GetFastestRate(MFRATE_FORWARD, thin, &rate));
    EXPECT_EQ(10.0f, rate);
    EXPECT_EQ(S_OK, rates->GetFastestRate(MFRATE_REVERSE, thin, &rate));
    EXPECT_EQ(-10.0f, rate);
    EXPECT_EQ(S_OK, rates->GetSlowestRate(MFRATE_REVERSE, thin, &rate));
    EXPECT_EQ(0.0f, rate);
    for (float r : {-100.0f, -1.0f, 0.0f, 0.5f, 2.0f, 100.0f}) {
      float nearest = 42.0f;
      EXPECT_EQ(S_OK, rates->IsRateSupported(thin, r, &nearest));
      EXPECT_EQ(42.0f, nearest);
    }
  }
  rates->Release();
}

TEST_F(VideoSinkTest, ClockSlot) {
  // The sink registered itself with the clock.
  EXPECT_EQ(ClockSink(), clock_->state_sink());
  IMFPresentationClock* got = nullptr;
  ASSERT_EQ(S_OK, sink_->GetPresentationClock(&got));
  EXPECT_EQ(clock_, got);
  got->Release();

  // A clock without a time source is refused; the old one stays.
  TestClock* broken = new TestClock(/*has_time_source=*/false);
  EXPECT_EQ(MF_E_CLOCK_NO_TIME_SOURCE, sink_->SetPresentationClock(broken));
  EXPECT_EQ(nullptr, broken->state_sink());
  ASSERT_EQ(S_OK, sink_->GetPresentationClock(&got));
  EXPECT_EQ(clock_, got);
  got->Release();
  broken->Release();

  // No clock: the sink leaves the old one and samples cannot be paced.
  ASSERT_EQ(S_OK, sink_->SetPresentationClock(nullptr));
  EXPECT_EQ(nullptr, clock_->state_sink());
  EXPECT_EQ(MF_E_NO_CLOCK, sink_->GetPresentationClock(&got));
  EXPECT_EQ(nullptr, got);
  SetNv12Type();
  EXPECT_EQ(MF_E_NO_CLOCK, Deliver(0));
}

TEST_F(VideoSinkTest, ShutdownIsFinalAndBreaksTheCycle) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  IMFStreamSink* stream_face = stream_;
  stream_face->AddRef();
  ASSERT_EQ(S_OK, sink_->Shutdown());
  // The stream sink answers MF_E_SHUTDOWN too.
  EXPECT_EQ(MF_E_SHUTDOWN, Deliver(0));
  EXPECT_EQ(MF_E_SHUTDOWN, stream_->Flush());
  IMFMediaEvent* event = nullptr;
  EXPECT_EQ(MF_E_SHUTDOWN, stream_->GetEvent(0, &event));
  EXPECT_EQ(MF_E_SHUTDOWN,
            stream_->QueueEvent(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr));
  IMFMediaSink* owner = nullptr;
  EXPECT_EQ(MF_E_SHUTDOWN, stream_->GetMediaSink(&owner));
  stream_face->Release();
  stream_ = nullptr;
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->Shutdown());
  EXPECT_EQ(nullptr, sink_->GetStreamSink());
  DWORD value = 0;
  IMFStreamSink* stream = nullptr;
  IMFPresentationClock* clock = nullptr;
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->GetCharacteristics(&value));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->GetStreamSinkCount(&value));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->GetStreamSinkByIndex(0, &stream));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->GetStreamSinkById(1, &stream));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->SetPresentationClock(clock_));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->GetPresentationClock(&clock));
  EXPECT_EQ(MF_E_SHUTDOWN, sink_->Prepare());
  EXPECT_EQ(MF_E_SHUTDOWN, ClockSink()->OnClockStart(0, 0));
  EXPECT_EQ(MF_E_SHUTDOWN, ClockSink()->OnClockStop(0));
  EXPECT_EQ(MF_E_SHUTDOWN, ClockSink()->OnClockSetRate(0, 2.0f));
  // Rates keep answering.
  float rate = 0;
  EXPECT_EQ(S_OK, sink_->GetFastestRate(MFRATE_FORWARD, FALSE, &rate));
  EXPECT_EQ(10.0f, rate);
  // The leak check of the sanitizer build proves both objects go with the
  // test's last reference.
}

TEST_F(VideoSinkTest, ShutdownWaitsForTheRunningPass) {
  SetNv12Type();
  // The instance's repaint request blocks inside the worker's pass.
  base::WaitableEvent in_pass;
  base::WaitableEvent release;
  class BlockingListener : public FrameListener {
   public:
    BlockingListener(base::WaitableEvent* in, base::WaitableEvent* out)
        : in_(in), out_(out) {}
    void RequestBrowserRepaint(const NPRect&, int32_t, bool) override {
      in_->Signal();
      out_->Wait();
      left = true;
    }
    void GotVideoSize() override {}
    void SeekDone() override {}
    base::WaitableEvent* in_;
    base::WaitableEvent* out_;
    std::atomic<bool> left{false};
  } blocking(&in_pass, &release);
  VideoMediaSink* sink = new VideoMediaSink(&blocking, library_.get());
  ASSERT_EQ(S_OK, sink->Prepare());
  ASSERT_EQ(S_OK, sink->SetPresentationClock(clock_));
  VideoStreamSink* stream = sink->GetStreamSink();
  IMFMediaType* type = NewVideoType(MFVideoFormat_NV12, kWidth, kHeight);
  ASSERT_EQ(S_OK, stream->SetCurrentMediaType(type));
  type->Release();
  ASSERT_EQ(S_OK, sink->OnClockStart(0, 0));
  IMFSample* sample = NewSample(0);
  IMFMediaBuffer* buffer = New2DBuffer(kWidth, kHeight, 1);
  sample->AddBuffer(buffer);
  buffer->Release();
  ASSERT_EQ(S_OK, stream->ProcessSample(sample));
  sample->Release();
  ASSERT_TRUE(in_pass.TimedWait(kGenerous));

  std::atomic<bool> returned{false};
  std::atomic<bool> pass_over_at_return{false};
  std::thread shutdown([&] {
    sink->Shutdown();
    pass_over_at_return = blocking.left.load();
    returned = true;
  });
  // Shutdown cannot finish while the pass runs; it does once the pass ends.
  EXPECT_FALSE(returned);
  release.Signal();
  shutdown.join();
  EXPECT_TRUE(pass_over_at_return);
  sink->Release();
}

TEST_F(VideoSinkTest, OnlyNv12VideoIsAccepted) {
  struct Case {
    GUID major;
    GUID subtype;
    HRESULT expected;
  };
  const Case cases[] = {
      {MFMediaType_Video, MFVideoFormat_NV12, S_OK},
      {MFMediaType_Video, MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE},
      {MFMediaType_Video, MFVideoFormat_I420, MF_E_INVALIDMEDIATYPE},
      {MFMediaType_Audio, MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
  };
  for (const Case& c : cases) {
    IMFMediaType* type = NewVideoType(c.subtype, kWidth, kHeight);
    type->SetGUID(MF_MT_MAJOR_TYPE, c.major);
    IMFMediaType* closest = reinterpret_cast<IMFMediaType*>(1);
    EXPECT_EQ(c.expected, stream_->IsMediaTypeSupported(type, &closest));
    EXPECT_EQ(nullptr, closest);
    if (c.expected != S_OK) {
      EXPECT_EQ(c.expected, stream_->SetCurrentMediaType(type));
    }
    type->Release();
  }
  EXPECT_EQ(E_POINTER, stream_->IsMediaTypeSupported(nullptr, nullptr));
  DWORD count = 5;
  EXPECT_EQ(S_OK, stream_->GetMediaTypeCount(&count));
  EXPECT_EQ(0u, count);
  IMFMediaType* type = nullptr;
  EXPECT_EQ(MF_E_NO_MORE_TYPES, stream_->GetMediaTypeByIndex(0, &type));
  GUID major = GUID_NULL;
  EXPECT_EQ(S_OK, stream_->GetMajorType(&major));
  EXPECT_EQ(MFMediaType_Video, major);
  EXPECT_EQ(MF_E_NOT_INITIALIZED, stream_->GetCurrentMediaType(&type));
  EXPECT_EQ(0, listener_.video_sizes.load());
}

TEST_F(VideoSinkTest, Nv12TypeGivesTheSurfaceATopDownFormat) {
  IMFMediaType* type = NewVideoType(MFVideoFormat_NV12, 640, 360);
  ASSERT_EQ(S_OK, stream_->SetCurrentMediaType(type));
  int32_t width = 0;
  int32_t height = 0;
  stream_->GetSize(&width, &height);
  EXPECT_EQ(640, width);
  EXPECT_EQ(360, height);
  EXPECT_EQ(1, listener_.video_sizes.load());
  IMFMediaType* current = nullptr;
  ASSERT_EQ(S_OK, stream_->GetCurrentMediaType(&current));
  EXPECT_EQ(type, current);
  current->Release();
  type->Release();

  // A frame with a bright top half and a dark bottom half paints bright at
  // the top of the target only if the surface's bitmap is top-down.
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  std::vector<BYTE> frame(640 * 360 * 3 / 2, 128);
  std::fill(frame.begin(), frame.begin() + 640 * 180, 235);
  std::fill(frame.begin() + 640 * 180, frame.begin() + 640 * 360, 16);
  IMFSample* sample = NewSample(0);
  IMFMediaBuffer* buffer =
      NewMemoryBuffer(frame.data(), static_cast<DWORD>(frame.size()));
  sample->AddBuffer(buffer);
  buffer->Release();
  ASSERT_EQ(S_OK, stream_->ProcessSample(sample));
  sample->Release();
  ASSERT_TRUE(listener_.WaitForFrames(1));

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 64;
  info.bmiHeader.biHeight = -36;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, target);
  HGDIOBJ old = SelectObject(dc, target);
  NPWindow window = {};
  window.window = dc;
  window.width = 64;
  window.height = 36;
  stream_->Paint(window);
  const uint8_t* pixels = static_cast<const uint8_t*>(bits);
  EXPECT_GT(pixels[0], 200);           // top row: bright
  EXPECT_LT(pixels[35 * 64 * 4], 40);  // bottom row: dark
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
}

// A decoder's padded frame: a 38 x 30 picture at the top left of a coded
// 48 x 32 frame whose rows are further apart than its width. The surface
// takes the size from the display aperture and the pitch from the buffer
// (Lock2D) or, for a plain buffer, from the type's default stride; every
// painted pixel is the picture's own, none comes from the padding.
struct PaddedFrameCase {
  const char* name;
  bool two_d;
  // Of the bytes handed over: the buffer's pitch and the type's stride.
  UINT32 pitch;
  UINT32 default_stride;
};

class VideoSinkPaddedTest
    : public VideoSinkTest,
      public ::testing::WithParamInterface<PaddedFrameCase> {};

TEST_P(VideoSinkPaddedTest, ThePaintedPictureIsTheVisibleOneExactly) {
  const PaddedFrameCase& c = GetParam();
  constexpr UINT32 kVisibleWidth = 38, kVisibleHeight = 30;
  constexpr UINT32 kCodedWidth = 48, kCodedHeight = 32;
  IMFMediaType* type =
      NewVideoType(MFVideoFormat_NV12, kCodedWidth, kCodedHeight);
  ASSERT_NE(nullptr, type);
  MFVideoArea visible = {};
  visible.Area.cx = kVisibleWidth;
  visible.Area.cy = kVisibleHeight;
  ASSERT_EQ(S_OK, type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE,
                                reinterpret_cast<const UINT8*>(&visible),
                                sizeof(visible)));
  ASSERT_EQ(S_OK, type->SetUINT32(MF_MT_DEFAULT_STRIDE, c.default_stride));
  ASSERT_EQ(S_OK, stream_->SetCurrentMediaType(type));
  type->Release();
  int32_t width = 0;
  int32_t height = 0;
  stream_->GetSize(&width, &height);
  EXPECT_EQ(static_cast<int32_t>(kVisibleWidth), width);
  EXPECT_EQ(static_cast<int32_t>(kVisibleHeight), height);

  // A pattern in the picture, 0 everywhere else.
  const UINT32 pitch = c.pitch;
  std::vector<BYTE> frame(pitch * (kCodedHeight + kCodedHeight / 2), 0);
  BYTE* uv = frame.data() + pitch * kCodedHeight;
  for (UINT32 y = 0; y < kVisibleHeight; ++y) {
    for (UINT32 x = 0; x < kVisibleWidth; ++x) {
      frame[y * pitch + x] = static_cast<BYTE>(16 + 5 * x + 3 * y);
      if (y % 2 == 0)
        uv[(y / 2) * pitch + x] = static_cast<BYTE>(40 + 7 * x + 11 * y);
    }
  }
  std::vector<uint8_t> expected(kVisibleWidth * kVisibleHeight * 4);
  ConvertNv12ToBgra(frame.data(), pitch, uv, pitch, expected.data(),
                    kVisibleWidth * 4, kVisibleWidth, kVisibleHeight);

  IMFSample* sample = NewSample(0);
  IMFMediaBuffer* buffer = nullptr;
  if (c.two_d) {
    // A 2-D buffer as wide as the pitch holds the frame at that pitch.
    buffer = New2DBuffer(pitch, kCodedHeight, 0);
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
    memcpy(data, frame.data(), frame.size());
    buffer->Unlock();
  } else {
    buffer = NewMemoryBuffer(frame.data(), static_cast<DWORD>(frame.size()));
  }
  sample->AddBuffer(buffer);
  buffer->Release();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  ASSERT_EQ(S_OK, stream_->ProcessSample(sample));
  sample->Release();
  ASSERT_TRUE(listener_.WaitForFrames(1));
  const uint8_t* pixels = stream_->LocalPixels();
  ASSERT_NE(nullptr, pixels);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    VideoSinkPaddedTest,
    ::testing::Values(PaddedFrameCase{"PlainBufferAtTheDefaultStride", false,
                                      64, 64},
                      PaddedFrameCase{"TwoDBufferAtItsOwnPitch", true, 96, 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoSinkTest, PrerollSamplesBeforeTheStartAreDropped) {
  SetNv12Type();
  clock_->SetTime(5 * kSecond);
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 5 * kSecond));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 1));
  EXPECT_EQ(S_OK, Deliver(4 * kSecond));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 2));
  EXPECT_EQ(S_OK, Deliver(5 * kSecond - 1));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 3));
  EXPECT_EQ(0u, listener_.frames());
  // The first sample at the start is shown, then the next one asked for.
  EXPECT_EQ(S_OK, Deliver(5 * kSecond));
  ASSERT_TRUE(listener_.WaitForFrames(1));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 4));
  EXPECT_EQ(1u, recorder_->events().back().frames_before);

  // A restart keeps the start position of the last start.
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 5));
  EXPECT_EQ(S_OK, Deliver(4 * kSecond));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 6));
  EXPECT_EQ(1u, listener_.frames());
}

TEST_F(VideoSinkTest, StoppedRefusesPausedQueues) {
  SetNv12Type();
  EXPECT_EQ(MF_E_INVALIDREQUEST, Deliver(0));
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  // Queued while paused, shown after the next start.
  EXPECT_EQ(S_OK, Deliver(0, 0x80, /*two_d=*/false));
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, PRESENTATION_CURRENT_POSITION));
  ASSERT_TRUE(listener_.WaitForFrames(1));
  ASSERT_EQ(S_OK, ClockSink()->OnClockStop(0));
  EXPECT_EQ(MF_E_INVALIDREQUEST, Deliver(0));

  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkStopped, 1));
  std::vector<MediaEventType> kinds;
  for (const SinkEvent& e : recorder_->events()) {
    if (e.type != MEStreamSinkRequestSample)
      kinds.push_back(e.type);
    EXPECT_EQ(S_OK, e.status);
  }
  const std::vector<MediaEventType> expected = {
      MEStreamSinkStarted, MEStreamSinkPaused, MEStreamSinkStarted,
      MEStreamSinkStopped};
  EXPECT_EQ(expected, kinds);
}

TEST_F(VideoSinkTest, SamplesMoreThanASecondAheadAreDropped) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 1));
  // On arrival.
  EXPECT_EQ(S_OK, Deliver(kSecond + 1));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 2));
  // In a pass: queued while paused, 200 ms ahead; when the start runs the
  // pass the clock has gone back, leaving it 1.1 s ahead.
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  EXPECT_EQ(S_OK, Deliver(200 * kMs));
  clock_->SetTime(-900 * kMs);
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, PRESENTATION_CURRENT_POSITION));
  // Requests: first start, arrival drop, second start, pass drop.
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 4));
  EXPECT_EQ(0u, listener_.frames());
}

TEST_F(VideoSinkTest, FramesAreShownNoEarlierThanTheirTimeOnARunningClock) {
  SetNv12Type();
  IMFPresentationClock* clock = NewSystemClock();
  ASSERT_NE(nullptr, clock);
  ASSERT_EQ(S_OK, sink_->SetPresentationClock(clock));
  listener_.SetClock(clock);
  ASSERT_EQ(S_OK, clock->Start(0));
  // One sample per request, as the session delivers them.
  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, i + 1));
    EXPECT_EQ(S_OK, Deliver(i * 30 * kMs, static_cast<BYTE>(i), i % 2 == 0));
  }
  ASSERT_TRUE(listener_.WaitForFrames(kFrames));
  const std::vector<MFTIME> times = listener_.frame_times();
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_GE(times[i], i * 30 * kMs) << "frame " << i;
    EXPECT_LE(times[i], i * 30 * kMs + kLateness) << "frame " << i;
    if (i > 0) {
      EXPECT_LE(times[i] - times[i - 1], 30 * kMs + kLateness) << "frame " << i;
    }
  }
  clock->Stop();
  listener_.SetClock(nullptr);
  ASSERT_EQ(S_OK, sink_->SetPresentationClock(nullptr));
  clock->Release();
}

// At any rate the clock reaches a frame's time once, after its distance
// divided by the rate: one pass per frame, on time.
class VideoSinkRateTest : public VideoSinkTest,
                          public ::testing::WithParamInterface<float> {};

TEST_P(VideoSinkRateTest, EachFrameTakesOnePassAndIsShownOnTime) {
  const float rate = GetParam();
  SetNv12Type();
  listener_.SetTestClock(clock_);
  constexpr int kFrames = 12;
  constexpr LONGLONG kSpacing = 30 * kMs;
  Feed(kFrames, kSpacing);
  ASSERT_EQ(S_OK, ClockSink()->OnClockSetRate(0, rate));
  clock_->Run(rate);
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  ASSERT_TRUE(listener_.WaitForFrames(kFrames));
  // One reading when a sample is scheduled and one for the pass that shows
  // it; a stray pass now and then is allowed, polling is not.
  EXPECT_LE(clock_->reads(), 2 * kFrames + 4);
  // In media time, which runs `rate` times as fast as the machine's.
  const LONGLONG late = static_cast<LONGLONG>(kLateness * rate);
  const std::vector<MFTIME> times = listener_.frame_times();
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_GE(times[i], i * kSpacing) << "frame " << i;
    EXPECT_LE(times[i], i * kSpacing + late) << "frame " << i;
    if (i > 0) {
      EXPECT_LE(times[i] - times[i - 1], kSpacing + late) << "frame " << i;
    }
  }
  clock_->Freeze();
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
}

INSTANTIATE_TEST_SUITE_P(Rates,
                         VideoSinkRateTest,
                         ::testing::Values(1.0f, 0.5f, 2.0f));

TEST_F(VideoSinkTest, APausedClockWithASampleJustAheadIsNotPolled) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  // Less than a millisecond ahead: its pass is due at once or in 1 ms.
  EXPECT_EQ(S_OK, Deliver(5000));
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  const int64_t scheduled = clock_->reads();
  ASSERT_TRUE(clock_->WaitForReads(scheduled + 1));  // the pass ran
  // A window in which a polling sink would read the clock thousands of
  // times; a paused clock gives it nothing to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(clock_->reads(), scheduled + 2);
  EXPECT_EQ(0u, listener_.frames());
  // The next start looks again and finds the sample due.
  clock_->SetTime(5000);
  ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  ASSERT_TRUE(listener_.WaitForFrames(1));
}

// A pause whose pass found a sample not yet due, then a flush (a seek): the
// next sample after the start is scheduled although it is not earlier than
// the flushed one.
TEST_F(VideoSinkTest, ASampleAfterAFlushWhilePausedIsShown) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  EXPECT_EQ(S_OK, Deliver(3 * kMs));
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  const int64_t scheduled = clock_->reads();
  ASSERT_TRUE(clock_->WaitForReads(scheduled + 1));  // its pass, paused
  ASSERT_EQ(S_OK, stream_->Flush());
  ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  EXPECT_EQ(S_OK, Deliver(5 * kMs));
  clock_->SetTime(5 * kMs);
  ASSERT_TRUE(listener_.WaitForFrames(1));
}

TEST_F(VideoSinkTest, RestartsKeepOnePassChain) {
  SetNv12Type();
  listener_.SetTestClock(clock_);
  constexpr LONGLONG kSpacing = 40 * kMs;
  Feed(1000, kSpacing);
  clock_->Run();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  // Twenty pauses and restarts, each with a sample waiting for its time.
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_TRUE(listener_.WaitForFrames(listener_.frames() + 1));
    clock_->Freeze();
    ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
    clock_->Run();
    ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  }
  const int64_t reads_before = clock_->reads();
  const size_t frames_before = listener_.frames();
  ASSERT_TRUE(listener_.WaitForFrames(frames_before + 10));
  const int64_t reads = clock_->reads() - reads_before;
  const size_t frames = listener_.frames() - frames_before;
  // One reading to schedule each sample and one pass to show it.
  EXPECT_LE(reads, static_cast<int64_t>(2 * frames + 4));
  // Every request was answered with a sample, so requests beyond the frames
  // shown are samples still queued: the one waiting for its time, perhaps
  // one more from the last start. A second chain finds the queue empty
  // behind the first and asks again.
  const size_t requests = recorder_->Count(MEStreamSinkRequestSample);
  EXPECT_LE(requests, listener_.frames() + 2);
  clock_->Freeze();
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
}

// A new media type mid-stream: samples queued before it are still read in
// the old format, later ones in the new, fitted into the first size.
TEST_F(VideoSinkTest, SamplesKeepTheFormatTheyCameIn) {
  SetNv12Type();  // 64 x 32
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  EXPECT_EQ(S_OK, Deliver(0, 0x20));
  ASSERT_TRUE(listener_.WaitForFrames(1));
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  EXPECT_EQ(S_OK, Deliver(100 * kMs, 0x60));
  IMFMediaType* wide = NewVideoType(MFVideoFormat_NV12, 128, 32);
  ASSERT_EQ(S_OK, stream_->SetCurrentMediaType(wide));
  wide->Release();
  EXPECT_EQ(S_OK, Deliver(200 * kMs, 0xC0, true, 128, 32));
  int32_t width = 0;
  int32_t height = 0;
  stream_->GetSize(&width, &height);
  EXPECT_EQ(64, width);
  EXPECT_EQ(32, height);

  // The blue byte the bitmap holds at (x, y), and what `fill` paints.
  auto blue = [&](int x, int y) {
    return static_cast<int>(stream_->LocalPixels()[(y * kWidth + x) * 4]);
  };
  auto painted = [](BYTE fill) {
    uint8_t bgra[4];
    YuvToBgra(fill, fill, fill, 255, bgra);
    return static_cast<int>(bgra[0]);
  };
  clock_->SetTime(100 * kMs);
  ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  ASSERT_TRUE(listener_.WaitForFrames(2));
  EXPECT_EQ(painted(0x60), blue(0, 0));
  EXPECT_EQ(painted(0x60), blue(kWidth - 1, kHeight - 1));
  // Twice as wide: 64 x 16 in the middle, black above and below.
  clock_->SetTime(200 * kMs);
  ASSERT_TRUE(listener_.WaitForFrames(3));
  EXPECT_EQ(0, blue(kWidth / 2, 0));
  EXPECT_EQ(0, blue(kWidth / 2, kHeight - 1));
  EXPECT_EQ(painted(0xC0), blue(0, kHeight / 2));
  EXPECT_EQ(painted(0xC0), blue(kWidth - 1, kHeight / 2));
}

TEST_F(VideoSinkTest, ReverseRatesShowTheLatestPendingSampleFirst) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockSetRate(0, -1.0f));
  clock_->SetTime(4300 * kMs);
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 5 * kSecond));
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  // At or after the start position backwards: dropped.
  EXPECT_EQ(S_OK, Deliver(5 * kSecond, 10));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkRequestSample, 2));
  EXPECT_EQ(S_OK, Deliver(4000 * kMs, 40));
  EXPECT_EQ(S_OK, Deliver(4400 * kMs, 120));
  EXPECT_EQ(S_OK, Deliver(4200 * kMs, 200));

  ASSERT_EQ(S_OK, ClockSink()->OnClockRestart(0));
  ASSERT_TRUE(listener_.WaitForFrames(1));  // 4.4 s is already due
  const int first = FirstPixel();
  clock_->SetTime(4200 * kMs);
  ASSERT_TRUE(listener_.WaitForFrames(2));  // then 4.2 s, the greatest left
  const int second = FirstPixel();
  clock_->SetTime(4000 * kMs);
  ASSERT_TRUE(listener_.WaitForFrames(3));
  const int third = FirstPixel();
  // Brighter Y paints brighter: 4.4 s (120), 4.2 s (200), 4.0 s (40).
  EXPECT_LT(third, first);
  EXPECT_LT(first, second);
}

TEST_F(VideoSinkTest, MarkersFollowTheSamplesBeforeThem) {
  SetNv12Type();
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, 0));
  PROPVARIANT context;
  PropVariantInit(&context);
  context.vt = VT_UI4;

  // On an empty queue: signalled at once, with its context.
  context.ulVal = 1;
  ASSERT_EQ(S_OK, stream_->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT,
                                       nullptr, &context));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkMarker, 1));

  // Behind a sample: only after the sample was shown.
  EXPECT_EQ(S_OK, Deliver(150 * kMs));
  context.ulVal = 2;
  ASSERT_EQ(S_OK, stream_->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr,
                                       &context));
  clock_->SetTime(150 * kMs);
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkMarker, 2));

  // Still queued at Flush: signalled with E_ABORT, the sample never shown.
  ASSERT_EQ(S_OK, ClockSink()->OnClockPause(0));
  EXPECT_EQ(S_OK, Deliver(200 * kMs));
  context.ulVal = 3;
  ASSERT_EQ(S_OK, stream_->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr,
                                       &context));
  ASSERT_EQ(S_OK, stream_->Flush());
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkMarker, 3));

  std::vector<SinkEvent> markers;
  for (const SinkEvent& e : recorder_->events()) {
    if (e.type == MEStreamSinkMarker)
      markers.push_back(e);
  }
  ASSERT_EQ(3u, markers.size());
  EXPECT_EQ(1u, markers[0].value);
  EXPECT_EQ(S_OK, markers[0].status);
  EXPECT_EQ(0u, markers[0].frames_before);
  EXPECT_EQ(2u, markers[1].value);
  EXPECT_EQ(S_OK, markers[1].status);
  EXPECT_EQ(1u, markers[1].frames_before);
  EXPECT_EQ(3u, markers[2].value);
  EXPECT_EQ(E_ABORT, markers[2].status);
  // Starting again finds nothing left of the flushed sample.
  ASSERT_EQ(S_OK, ClockSink()->OnClockStart(0, PRESENTATION_CURRENT_POSITION));
  clock_->SetTime(300 * kMs);
  context.ulVal = 4;
  ASSERT_EQ(S_OK, stream_->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr,
                                       &context));
  ASSERT_TRUE(recorder_->WaitFor(MEStreamSinkMarker, 4));
  EXPECT_EQ(1u, listener_.frames());
}

// The session reports a start, pause or stop only once every stream sink
// has answered it: the sink answers each clock change with its event, also
// after a flush, a seek while running and a rate change.
TEST_F(VideoSinkTest, EveryClockChangeIsAnsweredWithItsEvent) {
  SetNv12Type();
  struct Step {
    std::function<void()> change;
    MediaEventType answer;
    size_t count;
  };
  const std::vector<Step> steps = {
      {[&] { ClockSink()->OnClockStart(0, 0); }, MEStreamSinkStarted, 1},
      {[&] {
         Deliver(kSecond / 2);
         stream_->Flush();
         ClockSink()->OnClockPause(0);
       },
       MEStreamSinkPaused, 1},
      {[&] {
         ClockSink()->OnClockSetRate(0, 2.0f);
         ClockSink()->OnClockRestart(0);
       },
       MEStreamSinkStarted, 2},
      // A seek while running: the clock starts again at the new position.
      {[&] {
         stream_->Flush();
         ClockSink()->OnClockStart(0, 3 * kSecond);
       },
       MEStreamSinkStarted, 3},
      {[&] {
         Deliver(3 * kSecond);
         stream_->Flush();
         ClockSink()->OnClockStop(0);
       },
       MEStreamSinkStopped, 1},
      {[&] {
         ClockSink()->OnClockSetRate(0, 0.0f);
         ClockSink()->OnClockStart(0, kSecond);
       },
       MEStreamSinkStarted, 4},
      {[&] { ClockSink()->OnClockPause(0); }, MEStreamSinkPaused, 2},
      {[&] { ClockSink()->OnClockStop(0); }, MEStreamSinkStopped, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    ASSERT_TRUE(recorder_->WaitFor(steps[i].answer, steps[i].count))
        << "step " << i;
  }
  for (const SinkEvent& e : recorder_->events())
    EXPECT_EQ(S_OK, e.status) << e.type;
}

}  // namespace
}  // namespace media_plugin
