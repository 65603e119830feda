// The audio renderer's stream sink plays each sample when the clock reaches
// it, and its render thread wakes about once per sample to do so: samples
// that arrive while it waits for the queue's front do not wake it again.
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/mf_extensions.h"
#include "platform/mf/test_controls.h"
#include "tests/mf/mf/pipeline.h"

namespace mf_test {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFramesPerSample = 960;  // 20 ms
constexpr LONGLONG kSampleDuration = 200'000;

// Answers every MEStreamSinkRequestSample with the next of |total| samples
// and places a marker after the last one.
class Feeder final : public com::RefCounted<IMFAsyncCallback> {
 public:
  Feeder(IMFStreamSink* sink, int total) : sink_(sink), total_(total) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ComPtr<IMFMediaEvent> event;
    if (FAILED(sink_->EndGetEvent(result, event.ReleaseAndGetAddressOf()))) {
      base::AutoLock lock(lock_);
      stopped_ = true;
      changed_.Broadcast();
      return S_OK;
    }
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    if (type == MEStreamSinkRequestSample && fed_ < total_) {
      EXPECT_EQ(S_OK, sink_->ProcessSample(MakeSample(fed_).Get()));
      if (++fed_ == total_) {
        EXPECT_EQ(S_OK, sink_->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr,
                                           nullptr));
      }
    }
    base::AutoLock lock(lock_);
    if (type == MEStreamSinkMarker) {
      marker_ = true;
      changed_.Broadcast();
    }
    if (FAILED(sink_->BeginGetEvent(this, nullptr))) {
      stopped_ = true;
      changed_.Broadcast();
    }
    return S_OK;
  }

  bool Listen() { return SUCCEEDED(sink_->BeginGetEvent(this, nullptr)); }
  // True once the marker behind the last sample came back.
  bool WaitForMarker() {
    base::AutoLock lock(lock_);
    const base::TimeTicks deadline =
        base::TimeTicks::Now() + base::TimeDelta::FromSeconds(60);
    while (!marker_ && !stopped_ && base::TimeTicks::Now() < deadline)
      changed_.TimedWait(deadline - base::TimeTicks::Now());
    return marker_;
  }
  // Once the sink has shut down, its event queue has answered the last
  // BeginGetEvent; the reference to the sink can go.
  bool DropSinkAfterShutdown(ComPtr<IMFStreamSink>* out) {
    base::AutoLock lock(lock_);
    const base::TimeTicks deadline =
        base::TimeTicks::Now() + base::TimeDelta::FromSeconds(60);
    while (!stopped_ && base::TimeTicks::Now() < deadline)
      changed_.TimedWait(deadline - base::TimeTicks::Now());
    if (stopped_)
      out->Swap(sink_);
    return stopped_;
  }

 private:
  ~Feeder() = default;

  static ComPtr<IMFSample> MakeSample(int index) {
    const std::vector<float> pcm(size_t{kFramesPerSample} * kChannels, 0.25f);
    ComPtr<IMFMediaBuffer> buffer;
    const DWORD bytes = static_cast<DWORD>(pcm.size() * sizeof(float));
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(bytes, buffer.GetAddressOf()));
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    memcpy(data, pcm.data(), bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(S_OK, MFCreateSample(sample.GetAddressOf()));
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(index * kSampleDuration);
    sample->SetSampleDuration(kSampleDuration);
    return sample;
  }

  ComPtr<IMFStreamSink> sink_;
  const int total_;
  int fed_ = 0;  // work-queue threads, one event at a time
  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  bool marker_ = false;
  bool stopped_ = false;
};

TEST(MfAudioSinkTest, RenderThreadWakesAboutOncePerSample) {
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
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
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kRate);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kChannels);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  ASSERT_EQ(S_OK, handler->SetCurrentMediaType(type.Get()));
  ComPtr<IMFPresentationClock> clock;
  ASSERT_EQ(S_OK, MFCreatePresentationClock(clock.ReleaseAndGetAddressOf()));
  ComPtr<IMFPresentationTimeSource> time_source;
  ASSERT_EQ(S_OK,
            MFCreateSystemTimeSource(time_source.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, clock->SetTimeSource(time_source.Get()));
  ASSERT_EQ(S_OK, renderer->SetPresentationClock(clock.Get()));

  // 1.2 s of sound: most samples wait in the queue for their time.
  constexpr int kSamples = 60;
  auto feeder = com::Adopt<Feeder>(new Feeder(stream.Get(), kSamples));
  ASSERT_TRUE(feeder->Listen());
  LONGLONG wakeups_before = 0, samples_before = 0;
  ASSERT_EQ(S_OK, MFTestGetAudioRenderCounts(&wakeups_before, &samples_before));
  ASSERT_EQ(S_OK, clock->Start(0));
  ASSERT_TRUE(feeder->WaitForMarker());
  LONGLONG wakeups = 0, samples = 0;
  ASSERT_EQ(S_OK, MFTestGetAudioRenderCounts(&wakeups, &samples));
  wakeups -= wakeups_before;
  samples -= samples_before;
  EXPECT_EQ(kSamples, samples);
  // One wake-up per sample that waits for its time, and a few for the
  // start, the clock's thread and the marker; a wake-up for every arriving
  // sample as well would make it twice that.
  EXPECT_LE(wakeups, samples + samples / 4 + 4) << "samples " << samples;
  // And the thread does wait for the clock rather than play ahead.
  EXPECT_GE(wakeups, samples / 2);

  clock->Stop();
  renderer->SetPresentationClock(nullptr);
  renderer->Shutdown();
  ComPtr<IMFStreamSink> held;
  EXPECT_TRUE(feeder->DropSinkAfterShutdown(&held));
  MFShutdown();
}

}  // namespace
}  // namespace mf_test
