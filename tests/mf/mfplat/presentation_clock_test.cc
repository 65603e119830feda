#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

// A time source whose clock the test sets, so presentation times are exact.
class ManualTimeSource final
    : public com::RefCounted<IMFPresentationTimeSource> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMFClock ||
        riid == IID_IMFPresentationTimeSource) {
      *ppv = static_cast<IMFPresentationTimeSource*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* c) override {
    *c = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD,
                                              LONGLONG* clock,
                                              MFTIME* system) override {
    *clock = *system = now.load();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) override {
    *key = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* state) override {
    *state = MFCLOCK_STATE_RUNNING;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* p) override {
    *p = {};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** clock) override {
    *clock = nullptr;
    return MF_E_NO_CLOCK;
  }
  std::atomic<LONGLONG> now{0};
};

// Records every notification as text, and reads the clock from inside each
// one (as a stream sink does under its own lock).
class RecordingSink final : public com::RefCounted<IMFClockStateSink> {
 public:
  explicit RecordingSink(IMFPresentationClock* clock) : clock_(clock) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMFClockStateSink) {
      *ppv = static_cast<IMFClockStateSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME system,
                                         LONGLONG offset) override {
    return Record("start " + std::to_string(system) + " " +
                  (offset == PRESENTATION_CURRENT_POSITION
                       ? std::string("current")
                       : std::to_string(offset)));
  }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME system) override {
    return Record("stop " + std::to_string(system));
  }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME system) override {
    return Record("pause " + std::to_string(system));
  }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME system) override {
    return Record("restart " + std::to_string(system));
  }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME system, float rate) override {
    return Record("rate " + std::to_string(system) + " " +
                  std::to_string(rate));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(sink_lock_);
    return std::exchange(events_, {});
  }

 private:
  HRESULT Record(std::string text) {
    std::lock_guard<std::mutex> hold(sink_lock_);
    MFTIME t = -1;
    // Reading the clock from another thread under this sink's lock must
    // not wait for the notifying thread.
    std::thread reader([&] { clock_->GetTime(&t); });
    reader.join();
    events_.push_back(text + " @" + std::to_string(t));
    return S_OK;
  }
  IMFPresentationClock* clock_;
  std::mutex sink_lock_;
  std::vector<std::string> events_;
};

class PresentationClockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, MFCreatePresentationClock(clock_.ReleaseAndGetAddressOf()));
    source_ = new ManualTimeSource();
    sink_ = new RecordingSink(clock_.Get());
  }
  void TearDown() override {
    sink_->Release();
    source_->Release();
  }
  MFTIME Time() {
    MFTIME t = -1;
    EXPECT_EQ(S_OK, clock_->GetTime(&t));
    return t;
  }
  ComPtr<IMFPresentationClock> clock_;
  ManualTimeSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

TEST_F(PresentationClockTest, WithoutTimeSource) {
  MFTIME t;
  ComPtr<IMFPresentationTimeSource> none;
  EXPECT_EQ(MF_E_CLOCK_NO_TIME_SOURCE,
            clock_->GetTimeSource(none.ReleaseAndGetAddressOf()));
  EXPECT_EQ(MF_E_CLOCK_NO_TIME_SOURCE, clock_->GetTime(&t));
  EXPECT_EQ(MF_E_CLOCK_NO_TIME_SOURCE, clock_->Start(0));
  MFCLOCK_STATE state;
  EXPECT_EQ(S_OK, clock_->GetState(0, &state));
  EXPECT_EQ(MFCLOCK_STATE_INVALID, state);
}

TEST_F(PresentationClockTest, StartPauseRestartRateStop) {
  ASSERT_EQ(S_OK, clock_->SetTimeSource(source_));
  ComPtr<IMFPresentationTimeSource> got;
  ASSERT_EQ(S_OK, clock_->GetTimeSource(got.ReleaseAndGetAddressOf()));
  EXPECT_EQ(static_cast<IMFPresentationTimeSource*>(source_), got.Get());
  ASSERT_EQ(S_OK, clock_->AddClockStateSink(sink_));
  EXPECT_EQ(E_INVALIDARG, clock_->AddClockStateSink(sink_));
  ComPtr<IMFRateControl> rate;
  ASSERT_EQ(S_OK, clock_->QueryInterface(
                      IID_PPV_ARGS(rate.ReleaseAndGetAddressOf())));

  source_->now = 5000;
  EXPECT_EQ(MF_E_INVALIDREQUEST, clock_->Pause());  // not running
  ASSERT_EQ(S_OK, clock_->Start(20000000));         // at an offset of 2 s
  EXPECT_EQ(20000000, Time());
  source_->now = 6000;
  EXPECT_EQ(20001000, Time());
  MFCLOCK_STATE state;
  clock_->GetState(0, &state);
  EXPECT_EQ(MFCLOCK_STATE_RUNNING, state);

  ASSERT_EQ(S_OK, clock_->Pause());
  EXPECT_EQ(MF_E_CLOCK_STATE_ALREADY_SET, clock_->Pause());
  source_->now = 9000;
  EXPECT_EQ(20001000, Time());  // frozen while paused

  ASSERT_EQ(S_OK, clock_->Start(PRESENTATION_CURRENT_POSITION));  // restart
  source_->now = 10000;
  EXPECT_EQ(20002000, Time());

  ASSERT_EQ(S_OK, rate->SetRate(FALSE, 2.0f));
  source_->now = 11000;
  EXPECT_EQ(20004000, Time());
  ASSERT_EQ(S_OK, rate->SetRate(FALSE, -1.0f));
  source_->now = 11500;
  EXPECT_EQ(20003500, Time());
  BOOL thin = TRUE;
  float current_rate = 0;
  EXPECT_EQ(S_OK, rate->GetRate(&thin, &current_rate));
  EXPECT_FALSE(thin);
  EXPECT_EQ(-1.0f, current_rate);

  ASSERT_EQ(S_OK, clock_->Stop());
  EXPECT_EQ(MF_E_CLOCK_STATE_ALREADY_SET, clock_->Stop());
  EXPECT_EQ(0, Time());
  source_->now = 12000;
  ASSERT_EQ(S_OK, clock_->Start(PRESENTATION_CURRENT_POSITION));
  EXPECT_EQ(0, Time());  // from a stop the current position is 0

  EXPECT_EQ((std::vector<std::string>{
                "start 5000 20000000 @20000000",
                "pause 6000 @20001000",
                "restart 9000 @20001000",
                "rate 10000 2.000000 @20002000",
                "rate 11000 -1.000000 @20004000",
                "stop 11500 @0",
                "start 12000 current @0",
            }),
            sink_->Take());

  ASSERT_EQ(S_OK, clock_->RemoveClockStateSink(sink_));
  ASSERT_EQ(S_OK, clock_->Start(0));
  EXPECT_TRUE(sink_->Take().empty());
}

TEST_F(PresentationClockTest, SystemTimeSourceAdvances) {
  ComPtr<IMFPresentationTimeSource> system;
  ASSERT_EQ(S_OK, MFCreateSystemTimeSource(system.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, clock_->SetTimeSource(system.Get()));
  DWORD characteristics = 0;
  EXPECT_EQ(S_OK, clock_->GetClockCharacteristics(&characteristics));
  EXPECT_TRUE(characteristics & MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK);
  ASSERT_EQ(S_OK, clock_->Start(0));
  MFTIME first = Time();
  // Wait on the clock itself until it has moved (no fixed sleep).
  MFTIME later = first;
  for (int i = 0; i < 1000000 && later == first; ++i)
    later = Time();
  EXPECT_GT(later, first);
  EXPECT_GT(MFGetSystemTime(), 0);
  ASSERT_EQ(S_OK, clock_->Pause());
  MFTIME paused = Time();
  EXPECT_EQ(paused, Time());
}

}  // namespace
