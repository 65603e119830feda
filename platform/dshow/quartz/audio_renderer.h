// CLSID_DSoundRender's stand-in: renders PCM or float audio through the
// platform's audio output (null, WAV capture or ALSA, as NPMEDIA_AUDIO
// says), paced on the graph's clock. It is a reference clock itself, read
// from the audio position while the device plays; IBasicAudio sets the
// level in hundredths of a decibel and the balance. At rates other than 1
// the samples are consumed on the clock but not played (there is no time
// stretching). EC_COMPLETE goes to the graph once the last sample has
// played.
#ifndef PLATFORM_DSHOW_QUARTZ_AUDIO_RENDERER_H_
#define PLATFORM_DSHOW_QUARTZ_AUDIO_RENDERER_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/dshow/quartz/clock_adviser.h"
#include "platform/dshow/quartz/filter_base.h"

namespace quartz {

class AudioRenderer;

class AudioRendererInputPin final : public InputPin {
 public:
  explicit AudioRendererInputPin(AudioRenderer* renderer);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart,
                                       REFERENCE_TIME tStop,
                                       double dRate) override;

 private:
  AudioRenderer* const renderer_;
};

class AudioRenderer final : public BaseFilter,
                            public IReferenceClock,
                            public IBasicAudio,
                            public IMediaSeeking {
 public:
  // Null with |hr| set when no audio output can be made.
  static AudioRenderer* Create(HRESULT* hr);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return BaseFilter::QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return BaseFilter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return BaseFilter::Release(); }

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                     FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

  int PinCount() override { return 1; }
  BasePin* GetPin(int n) override { return n == 0 ? &input_ : nullptr; }

  // IReferenceClock
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime,
                                       REFERENCE_TIME streamTime,
                                       HEVENT hEvent,
                                       DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime,
                                           REFERENCE_TIME periodTime,
                                           HSEMAPHORE hSemaphore,
                                           DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

  // IDispatch (not supported: the methods are called directly)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE
  GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID,
                                   REFIID,
                                   LCID,
                                   WORD,
                                   DISPPARAMS*,
                                   VARIANT*,
                                   EXCEPINFO*,
                                   UINT*) override;
  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) override;
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) override;
  HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) override;
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) override;

  // IMediaSeeking: passed upstream.
#define NPM_PASS(name, params, args) \
  HRESULT STDMETHODCALLTYPE name params override;
  NPM_PASS(GetCapabilities, (DWORD * a), (a))
  NPM_PASS(CheckCapabilities, (DWORD * a), (a))
  NPM_PASS(IsFormatSupported, (const GUID* a), (a))
  NPM_PASS(QueryPreferredFormat, (GUID * a), (a))
  NPM_PASS(GetTimeFormat, (GUID * a), (a))
  NPM_PASS(IsUsingTimeFormat, (const GUID* a), (a))
  NPM_PASS(SetTimeFormat, (const GUID* a), (a))
  NPM_PASS(GetDuration, (LONGLONG * a), (a))
  NPM_PASS(GetStopPosition, (LONGLONG * a), (a))
  NPM_PASS(GetCurrentPosition, (LONGLONG * a), (a))
  NPM_PASS(ConvertTimeFormat,
           (LONGLONG * a, const GUID* b, LONGLONG c, const GUID* d),
           (a, b, c, d))
  NPM_PASS(SetPositions,
           (LONGLONG * a, DWORD b, LONGLONG* c, DWORD d),
           (a, b, c, d))
  NPM_PASS(GetPositions, (LONGLONG * a, LONGLONG* b), (a, b))
  NPM_PASS(GetAvailable, (LONGLONG * a, LONGLONG* b), (a, b))
  NPM_PASS(SetRate, (double a), (a))
  NPM_PASS(GetRate, (double* a), (a))
  NPM_PASS(GetPreroll, (LONGLONG * a), (a))
#undef NPM_PASS

  // From the input pin, on the upstream thread.
  HRESULT ReceiveSample(IMediaSample* sample);
  HRESULT EndOfStreamReached();
  void Flushing(bool begin);
  void SetSegmentRate(double rate);

 protected:
  HRESULT QueryExtra(REFIID riid, void** ppv) override;

 private:
  explicit AudioRenderer(std::unique_ptr<audio::AudioOutput> output);
  ~AudioRenderer() override;
  ComPtr<IMediaSeeking> Upstream();
  // The time of the clock the graph gave us (our own, another, or the
  // system's when none).
  REFERENCE_TIME GraphTime();
  // Waits, with the render lock held by |hold|, until the graph clock
  // reaches |t| or the stream must stop (false then).
  bool WaitForTime(std::unique_lock<std::mutex>& hold, REFERENCE_TIME t);
  bool StreamGoesOnLocked();
  // Follows the device's position; true when that moved the clock ahead
  // enough for its advise requests to need re-timing.
  bool SlaveClockLocked();
  void ApplyLevels(float* samples, int frames, int channels);

  AudioRendererInputPin input_;
  std::unique_ptr<audio::AudioOutput> output_;
  ClockAdviser adviser_;

  // Guards the streaming state below; state changes notify it.
  std::mutex render_lock_;
  std::condition_variable render_changed_;
  bool opened_ = false;
  bool got_sample_ = false;  // since the last stop or flush
  bool end_of_stream_ = false;
  bool flushing_ = false;
  bool self_clock_ = false;
  double rate_ = 1.0;
  int sample_rate_ = 0;
  int channels_ = 0;
  // The audio position: the stream time of the frame written when the
  // output had written anchor_frames_.
  bool anchored_ = false;
  int64_t anchor_frames_ = 0;
  REFERENCE_TIME anchor_stream_ = 0;
  REFERENCE_TIME last_end_ = 0;  // stream time the last sample ends at
  std::vector<float> conversion_;

  // Guards the clock's correction against the system time.
  std::mutex clock_lock_;
  REFERENCE_TIME offset_ = 0;
  REFERENCE_TIME poked_offset_ = 0;  // offset_ when the adviser last woke
  REFERENCE_TIME last_time_ = 0;

  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_AUDIO_RENDERER_H_
