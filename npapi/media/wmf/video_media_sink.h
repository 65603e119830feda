// The media sink at the end of the video branch: one fixed stream (the
// VideoStreamSink, identifier 1, index 0), a presentation clock slot, clock
// notifications passed straight to the stream sink, and a rate range.
#ifndef NPAPI_MEDIA_WMF_VIDEO_MEDIA_SINK_H_
#define NPAPI_MEDIA_WMF_VIDEO_MEDIA_SINK_H_

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class FrameListener;
class MfLibrary;
class VideoStreamSink;

// Lock order: media sink lock, then the stream sink's lock, then the clock
// lock (which guards only the clock pointer).
class VideoMediaSink final : public com::PluginRefCounted<IMFMediaSink,
                                                          IMFClockStateSink,
                                                          IMFGetService,
                                                          IMFRateSupport> {
 public:
  static constexpr DWORD kStreamId = 1;
  static constexpr float kFastestRate = 10.0f;

  // `instance` listens to the stream sink's frame surface. The stream sink
  // and this sink hold references to each other until Shutdown. The
  // creator holds the first reference.
  VideoMediaSink(FrameListener* instance, MfLibrary* library);

  // Creates the stream sink's event queue.
  HRESULT Prepare() LOCKS_EXCLUDED(media_sink_lock_);
  // The stream sink, also the back end's frame surface; null after Shutdown.
  // No reference is added.
  VideoStreamSink* GetStreamSink() LOCKS_EXCLUDED(media_sink_lock_);
  // The presentation clock, or null. Takes only the clock lock, so the
  // stream sink may call it under its own lock.
  Microsoft::WRL::ComPtr<IMFPresentationClock> CurrentClock()
      LOCKS_EXCLUDED(clock_lock_);

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IMFMediaSink.
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD id,
                                          IMFMediaType* type,
                                          IMFStreamSink** stream_sink) override;
  HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD id) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE
  GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream_sink) override;
  HRESULT STDMETHODCALLTYPE
  GetStreamSinkById(DWORD id, IMFStreamSink** stream_sink) override;
  HRESULT STDMETHODCALLTYPE
  SetPresentationClock(IMFPresentationClock* clock) override;
  HRESULT STDMETHODCALLTYPE
  GetPresentationClock(IMFPresentationClock** clock) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  // IMFClockStateSink.
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME system_time,
                                         LONGLONG start_offset) override;
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME system_time,
                                           float rate) override;

  // IMFGetService.
  HRESULT STDMETHODCALLTYPE GetService(REFGUID service,
                                       REFIID iid,
                                       LPVOID* out) override;

  // IMFRateSupport.
  HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION direction,
                                           BOOL thin,
                                           float* rate) override;
  HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION direction,
                                           BOOL thin,
                                           float* rate) override;
  HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL thin,
                                            float rate,
                                            float* nearest) override;

 private:
  ~VideoMediaSink() override;

  // The stream sink's IMFStreamSink face with a reference added.
  HRESULT GetStreamSinkLocked(IMFStreamSink** stream_sink)
      EXCLUSIVE_LOCKS_REQUIRED(media_sink_lock_);

  base::Lock media_sink_lock_ ACQUIRED_BEFORE(clock_lock_);
  bool shut_down_ GUARDED_BY(media_sink_lock_) = false;
  base::Lock clock_lock_;
  Microsoft::WRL::ComPtr<IMFPresentationClock> clock_ GUARDED_BY(clock_lock_);
  // Null after Shutdown.
  Microsoft::WRL::ComPtr<VideoStreamSink> stream_sink_
      GUARDED_BY(media_sink_lock_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_VIDEO_MEDIA_SINK_H_
