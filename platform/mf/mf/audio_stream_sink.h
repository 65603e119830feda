// The audio renderer's one stream sink: takes float PCM samples, plays each
// to the audio output when the presentation clock reaches its time (a
// little ahead, so the device never runs dry), applies the per-channel
// volumes of IMFAudioStreamVolume, and asks for samples to keep a short
// queue filled.
//
// At rates other than 1 the samples are consumed on the clock but not
// played (there is no time stretching); at rate 0 playback holds.
#ifndef PLATFORM_MF_MF_AUDIO_STREAM_SINK_H_
#define PLATFORM_MF_MF_AUDIO_STREAM_SINK_H_

#include <deque>
#include <memory>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class AudioStreamSink final : public com::RefCounted<IMFStreamSink,
                                                     IMFMediaTypeHandler,
                                                     IMFAudioStreamVolume> {
 public:
  static constexpr DWORD kStreamId = 0;

  // |owner| is the renderer (referenced until Shutdown); |output| is not
  // opened yet.
  AudioStreamSink(IMFMediaSink* owner,
                  std::unique_ptr<audio::AudioOutput> output);
  HRESULT Initialize();

  // From the renderer.
  void SetClock(IMFPresentationClock* clock);
  HRESULT OnClockStart(LONGLONG offset);
  HRESULT OnClockStop();
  HRESULT OnClockPause();
  HRESULT OnClockRestart();
  HRESULT OnClockSetRate(float rate);
  void Shutdown();

  // Since the module was loaded, over all sinks: how often a render thread
  // woke from a wait, and how many samples it took off its queue.
  static void RenderCounts(LONGLONG* wakeups, LONGLONG* samples);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags,
                                     IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended_type,
                                       HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFStreamSink
  HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) override;
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
  HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE type,
                                        const PROPVARIANT* value,
                                        const PROPVARIANT* context) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  // IMFMediaTypeHandler
  HRESULT STDMETHODCALLTYPE
  IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index,
                                                IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override;
  // IMFAudioStreamVolume
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* count) override;
  HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 index,
                                             const float level) override;
  HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 index,
                                             float* level) override;
  HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 count,
                                          const float* levels) override;
  HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 count, float* levels) override;

 private:
  enum class ClockState { kStopped, kStarted, kPaused };
  struct Item {
    ComPtr<IMFSample> sample;  // null for a marker
    PROPVARIANT context;
  };

  ~AudioStreamSink();
  HRESULT Queue(MediaEventType type, HRESULT status, const PROPVARIANT* value);
  // Asks for samples until the queue and the requests reach the target.
  void RequestMoreLocked();
  void RenderLoop();
  // Tells the render thread that what it waits for changed.
  void NotifyRenderLocked();
  // Waits until |due| (true) or until NotifyRenderLocked or Shutdown
  // (false); wake-ups that are neither wait on.
  bool WaitUntilLocked(base::TimeTicks due);
  static void ClearItem(Item* item);

  ComPtr<IMFMediaEventQueue> queue_;  // set in Initialize, cleared at shutdown
  base::Thread render_thread_{"MF audio renderer"};
  // The output is used by the render thread; Close may come from any.
  const std::unique_ptr<audio::AudioOutput> output_;

  base::Lock sink_lock_;  // guards everything below
  base::ConditionVariable wake_{&sink_lock_};
  ComPtr<IMFMediaSink> owner_;
  ComPtr<IMFPresentationClock> clock_;
  ComPtr<IMFMediaType> type_;
  bool shut_down_ = false;
  bool quit_ = false;
  bool output_open_ = false;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::vector<float> volumes_;
  ClockState state_ = ClockState::kStopped;
  float rate_ = 1.0f;
  LONGLONG start_offset_ = 0;
  std::deque<Item> items_;
  int queued_samples_ = 0;
  int requests_ = 0;             // asked for and not yet received
  std::vector<float> scratch_;   // render thread only
  uint64_t render_changes_ = 0;  // counts NotifyRenderLocked
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_AUDIO_STREAM_SINK_H_
