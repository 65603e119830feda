// A test video media sink with its one stream sink. It behaves like a
// renderer: asks for a sample at each clock start and after each sample it
// showed or dropped, shows a sample when the presentation clock reaches its
// time (on a thread of its own), drops samples before the start offset,
// signals markers once the samples before them are done, and records
// everything it received and showed. Made to preroll, it asks for samples
// when notified of a coming start and raises MEStreamSinkPrerolled once it
// holds one at the start position; it can also hold back the events of
// chosen types, as a sink that never answers.
#ifndef TESTS_MF_MF_RECORDING_VIDEO_SINK_H_
#define TESTS_MF_MF_RECORDING_VIDEO_SINK_H_

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf_test {

using Microsoft::WRL::ComPtr;

class RecordingVideoSink final : public com::RefCounted<IMFMediaSink,
                                                        IMFClockStateSink,
                                                        IMFStreamSink,
                                                        IMFMediaTypeHandler,
                                                        IMFMediaSinkPreroll> {
 public:
  struct Received {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    DWORD length = 0;
    bool two_d = false;
    LONG pitch = 0;
    bool was_requested = false;
    BYTE first_luma = 0;
    // The frame size of the current media type when it arrived.
    UINT32 type_width = 0;
    UINT32 type_height = 0;
  };
  struct Shown {
    LONGLONG time = 0;
    MFTIME clock = 0;  // clock time when it was shown
  };
  struct Snapshot {
    std::vector<Received> received;
    std::vector<Shown> shown;
    std::vector<LONGLONG>
        clock_starts;  // offsets, PRESENTATION_CURRENT_POSITION for restarts
    int markers = 0;   // signalled with S_OK
    std::vector<LONGLONG> prerolls;  // NotifyPreroll's start times
    int prerolled = 0;               // MEStreamSinkPrerolled raised
    int withheld = 0;                // events held back
    bool type_waiting = false;       // SetCurrentMediaType is held
    // At each clock start: how many prerolls had completed.
    std::vector<int> prerolled_at_start;
    int flushes = 0;
    int unrequested = 0;
    bool shut_down = false;
    UINT32 width = 0;
    UINT32 height = 0;
  };

  // |refuse_types|: every media type is refused (a topology that cannot
  // connect).
  // |prerolls|: the sink reports MEDIASINK_CAN_PREROLL.
  static ComPtr<RecordingVideoSink> Create(bool refuse_types = false,
                                           bool prerolls = false);

  // SetCurrentMediaType waits, from now on until ReleaseMediaType.
  void HoldMediaType();
  void ReleaseMediaType();

  // Events of |type| are held back from now on instead of being raised.
  void Withhold(MediaEventType type);
  // Raises what was held back and stops holding; how many were raised.
  int RaiseWithheld();

  // A sample the sink holds on to, with a copy of its bytes on arrival.
  struct Kept {
    ComPtr<IMFSample> sample;
    std::vector<BYTE> bytes;
  };
  // From now on the sink keeps every sample it receives.
  void KeepSamples();
  std::vector<Kept> kept();

  Snapshot Get();
  // Waits until |done| holds for the recorded state (checked after every
  // change); false on timeout.
  bool WaitFor(const std::function<bool(const Snapshot&)>& done,
               base::TimeDelta timeout = base::TimeDelta::FromSeconds(30));

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaSink
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD,
                                          IMFMediaType*,
                                          IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index,
                                                 IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD id,
                                              IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE
  SetPresentationClock(IMFPresentationClock* clock) override;
  HRESULT STDMETHODCALLTYPE
  GetPresentationClock(IMFPresentationClock** clock) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  // IMFClockStateSink
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG offset) override;
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override;
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override;
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override;
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float rate) override;
  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags,
                                     IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended,
                                       HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFStreamSink
  HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) override;
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
  HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE,
                                        const PROPVARIANT*,
                                        const PROPVARIANT* context) override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  // IMFMediaTypeHandler
  HRESULT STDMETHODCALLTYPE
  IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD,
                                                IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override;
  // IMFMediaSinkPreroll
  HRESULT STDMETHODCALLTYPE NotifyPreroll(MFTIME start_time) override;

 private:
  enum class State { kStopped, kStarted, kPaused };
  struct Item {
    LONGLONG time = 0;
    bool marker = false;
    PROPVARIANT context;
  };

  RecordingVideoSink(bool refuse_types, bool prerolls);
  ~RecordingVideoSink();
  void RequestLocked();
  void QueueLocked(MediaEventType type, HRESULT status, const PROPVARIANT* v);
  void PaceLoop();

  const bool refuse_types_;
  const bool prerolls_;
  ComPtr<IMFMediaEventQueue> queue_;
  base::Lock sink_lock_;
  base::ConditionVariable changed_{&sink_lock_};
  ComPtr<IMFPresentationClock> clock_;
  ComPtr<IMFMediaType> type_;
  State state_ = State::kStopped;
  float rate_ = 1.0f;
  LONGLONG start_offset_ = 0;
  int outstanding_ = 0;
  bool quit_ = false;
  std::deque<Item> items_;
  Snapshot record_;
  bool keep_samples_ = false;
  bool prerolling_ = false;
  bool hold_type_ = false;
  std::vector<MediaEventType> withhold_types_;
  std::vector<MediaEventType> withheld_;
  std::vector<Kept> kept_;
  std::thread pacer_;
};

}  // namespace mf_test

#endif  // TESTS_MF_MF_RECORDING_VIDEO_SINK_H_
