// The plug-in's DirectShow video renderer, and the frame surface itself:
// it accepts NV12 frames, holds each sample until the reference clock
// reaches its start time, writes it into the surface, keeps the video's
// playback position across seeks, passes seeking questions upstream and
// reports the end of the stream to the graph.
#ifndef NPAPI_MEDIA_DSHOW_VIDEO_RENDERER_H_
#define NPAPI_MEDIA_DSHOW_VIDEO_RENDERER_H_

#include <stdint.h>

#include "npapi/media/dshow/filter_base.h"
#include "npapi/media/dshow/renderer_input_pin.h"
#include "npapi/media/frame_surface.h"
#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"

namespace media_plugin {

class FrameListener;

// Lock order: renderer lock, then the surface's frame lock, then the
// surface's inner locks. No wait is ever made with the renderer lock held.
class VideoRenderer final : public FilterBase, public FrameSurface {
 public:
  explicit VideoRenderer(FrameListener* listener);

  // IUnknown, for the filter and the surface alike
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return FilterBase::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return FilterBase::Release(); }
  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                     FILTER_STATE* State) override;

  // FilterBase
  int32_t GetPinCount() override;
  PinBase* GetPin(int32_t n) override;

  // From the input pin, on the upstream streaming thread.
  virtual HRESULT EndOfStream();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  bool AcceptFormat(const AM_MEDIA_TYPE& type);
  HRESULT Receive(IMediaSample* sample);

  // From the media instance, on the media thread. The next sample is shown
  // as soon as it arrives, paused too, as after a flush: a seek made while
  // the graph is stopped has none.
  void SetSeekTarget(int64_t target);
  bool SeekPending();
  int64_t LastPosition();

 private:
  ~VideoRenderer() override;

  // Whether the frame was written to the surface.
  bool RenderLocked(IMediaSample* sample)
      EXCLUSIVE_LOCKS_REQUIRED(renderer_lock_);
  void UpdatePositionLocked(IMediaSample* sample)
      EXCLUSIVE_LOCKS_REQUIRED(renderer_lock_);
  void NotifyCompleteLocked() EXCLUSIVE_LOCKS_REQUIRED(renderer_lock_);

  ComPtr<RendererInputPin> input_pin_;
  HANDLE advise_event_ = nullptr;       // auto-reset, for AdviseTime
  HANDLE state_event_ = nullptr;        // auto-reset, state changes, flushes
  HANDLE first_frame_event_ = nullptr;  // auto-reset, frame ready set
  base::Lock renderer_lock_;
  REFERENCE_TIME run_start_ GUARDED_BY(renderer_lock_) = 0;
  bool flushing_ GUARDED_BY(renderer_lock_) = false;
  bool end_of_stream_ GUARDED_BY(renderer_lock_) = false;
  bool frame_ready_ GUARDED_BY(renderer_lock_) = false;
  REFERENCE_TIME position_base_ GUARDED_BY(renderer_lock_) = 0;
  REFERENCE_TIME last_position_ GUARDED_BY(frame_lock()) = 0;
  bool seek_pending_ GUARDED_BY(frame_lock()) = false;
  REFERENCE_TIME seek_target_ GUARDED_BY(frame_lock()) = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_VIDEO_RENDERER_H_
