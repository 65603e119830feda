// Where decoded video leaves Media Foundation. The media session delivers
// NV12 samples; they wait in a queue and are paced against the presentation
// clock on "VideoStreamSink thread", which writes each one into the frame
// surface (this object's own base) when its time has come, drops samples
// too far ahead or before the start position, and asks for the next sample
// whenever the queue runs empty.
#ifndef NPAPI_MEDIA_WMF_VIDEO_STREAM_SINK_H_
#define NPAPI_MEDIA_WMF_VIDEO_STREAM_SINK_H_

#include <stdint.h>

#include <atomic>
#include <list>

#include "npapi/media/frame_surface.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class FrameListener;
class MfLibrary;
class VideoMediaSink;

// Lock order: the owner's media sink lock, then this sink's lock, then the
// owner's clock lock and the frame surface's locks. Frames are written on
// the worker thread, so Media Foundation's threads never wait for pixel
// work or the browser's buffer mutexes.
class VideoStreamSink
    : public FrameSurface,
      public com::PluginRefCounted<IMFStreamSink, IMFMediaTypeHandler> {
 public:
  enum ClockState : int32_t { kStarted = 0, kPaused = 1, kStopped = 2 };

  static constexpr DWORD kIdentifier = 1;
  // Samples further ahead of the clock than this are dropped (100 ns units).
  static constexpr int64_t kMaxAhead = 10000000;

  // Takes a reference to `owner`; the surface reports to `instance`. The
  // creator holds the first reference.
  VideoStreamSink(VideoMediaSink* owner,
                  FrameListener* instance,
                  MfLibrary* library);

  // One count for the COM faces and the surface.
  ULONG STDMETHODCALLTYPE AddRef() override {
    return PluginRefCounted::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    return PluginRefCounted::Release();
  }

  // The surface's DetachListener is this sink's Shutdown: whoever cuts the
  // surface from its listener also stops the pacing.
  void DetachListener() override;

  // Clock notifications, passed on by the owner under its lock.
  virtual HRESULT OnClockStart(MFTIME system_time, LONGLONG start_offset)
      LOCKS_EXCLUDED(stream_sink_lock_);
  virtual HRESULT OnClockStop(MFTIME system_time)
      LOCKS_EXCLUDED(stream_sink_lock_);
  virtual HRESULT OnClockPause(MFTIME system_time)
      LOCKS_EXCLUDED(stream_sink_lock_);
  virtual HRESULT OnClockRestart(MFTIME system_time)
      LOCKS_EXCLUDED(stream_sink_lock_);
  virtual HRESULT OnClockSetRate(MFTIME system_time, float rate);

  // Media thread, from the media instance's DoInitialize.
  HRESULT CreateEventQueue() LOCKS_EXCLUDED(stream_sink_lock_);
  // Detaches the surface's listener, stops the worker and waits for it, then
  // drops the owner and shuts the event queue down. Repeating it is
  // harmless.
  void Shutdown() LOCKS_EXCLUDED(stream_sink_lock_);

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IMFMediaEventGenerator.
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

  // IMFStreamSink.
  HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** media_sink) override;
  HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* identifier) override;
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
  HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE type,
                                        const PROPVARIANT* value,
                                        const PROPVARIANT* context) override;
  HRESULT STDMETHODCALLTYPE Flush() override;

  // IMFMediaTypeHandler.
  HRESULT STDMETHODCALLTYPE
  IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index,
                                                IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major_type) override;

 private:
  // How the frames of one media type are shown and read: the bitmap of the
  // visible picture (the display aperture), the pitch of a buffer that does
  // not tell its own (the type's default stride, else its frame width) and
  // the luma rows before the chroma plane (the frame height).
  struct SampleFormat {
    BITMAPINFOHEADER header = {};
    int32_t stride = 0;
    int32_t rows = 0;
  };

  // A queued sample (owned reference) with the format it came in, or a
  // marker (with its context).
  struct QueueItem {
    QueueItem(IMFSample* sample, const SampleFormat& format);
    explicit QueueItem(const PROPVARIANT* context);
    QueueItem(const QueueItem&) = delete;
    QueueItem& operator=(const QueueItem&) = delete;
    ~QueueItem();

    const Microsoft::WRL::ComPtr<IMFSample> sample;
    SampleFormat format;
    PROPVARIANT context;
  };

  ~VideoStreamSink() override;

  // Everything below runs with stream_sink_lock_ held.
  HRESULT QueueEventLocked(MediaEventType type,
                           HRESULT status,
                           const PROPVARIANT* value)
      EXCLUSIVE_LOCKS_REQUIRED(stream_sink_lock_);
  // Asks for a pass once the clock has moved on by |delay| (100 ns units of
  // media time). There is one pass chain: a pass already due no later
  // stands, a later one is superseded.
  void ScheduleLocked(int64_t delay)
      EXCLUSIVE_LOCKS_REQUIRED(stream_sink_lock_);
  // Writes the sample's frame, first telling the surface its format when it
  // differs from the last frame's (samples queued before a format change
  // keep the old one). The pitch is the buffer's own (Lock2D) where it has
  // one.
  void RenderSampleLocked(const QueueItem& item)
      EXCLUSIVE_LOCKS_REQUIRED(stream_sink_lock_);
  // One locked frame of |length| bytes whose rows are |pitch| apart.
  void WriteBufferLocked(const SampleFormat& format,
                         const BYTE* data,
                         int64_t pitch,
                         uint64_t length)
      EXCLUSIVE_LOCKS_REQUIRED(stream_sink_lock_);
  // Worker thread. |token| names the scheduling that posted it; a superseded
  // one does nothing.
  void ProcessPendingOperations(uint64_t token)
      LOCKS_EXCLUDED(stream_sink_lock_);
  void StopWorker() LOCKS_EXCLUDED(worker_stop_lock_);

  Microsoft::WRL::ComPtr<IMFMediaEventQueue> event_queue_
      GUARDED_BY(stream_sink_lock_);
  Microsoft::WRL::ComPtr<IMFMediaType> media_type_
      GUARDED_BY(stream_sink_lock_);
  // The output format of the current media type, which samples arriving now
  // are in, and the one the surface was last given.
  SampleFormat format_ GUARDED_BY(stream_sink_lock_);
  // The pitch and rows the surface was last given, with the header.
  SampleFormat surface_format_ GUARDED_BY(stream_sink_lock_);
  // Taken before the frame surface's locks (SetFormat, WriteFrame and the
  // notifications run under it), which the analysis cannot name from here.
  base::Lock stream_sink_lock_;
  // Dropped at shutdown.
  Microsoft::WRL::ComPtr<VideoMediaSink> owner_ GUARDED_BY(stream_sink_lock_);
  std::list<QueueItem> queue_ GUARDED_BY(stream_sink_lock_);
  bool shut_down_ GUARDED_BY(stream_sink_lock_) = false;
  int64_t start_position_ GUARDED_BY(stream_sink_lock_) = 0;
  int32_t clock_state_ GUARDED_BY(stream_sink_lock_) = kStopped;
  // Set without the lock by rate changes, read under it by the pacing.
  std::atomic<float> rate_{1.0f};
  // Stopped under worker_stop_lock_; its runner is thread-safe.
  base::Thread worker_;
  int64_t earliest_ GUARDED_BY(stream_sink_lock_) = -1;
  // The one pass that is due, if any: when, and the token that names it.
  bool pass_pending_ GUARDED_BY(stream_sink_lock_) = false;
  base::TimeTicks pass_due_ GUARDED_BY(stream_sink_lock_);
  uint64_t pass_token_ GUARDED_BY(stream_sink_lock_) = 0;
  MfLibrary* const library_;  // not owned
  // Serialises stopping the worker between Shutdown and destruction. Never
  // held with the sink lock: a pass that runs takes that one.
  base::Lock worker_stop_lock_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_VIDEO_STREAM_SINK_H_
