// The shape both decoder filters share: one input pin whose Receive runs on
// the upstream streaming thread and delivers what it makes through the
// output pin on that same thread, with flushes, segments and the end of
// the stream passed downstream.
#ifndef PLATFORM_DSHOW_QUARTZ_TRANSFORM_FILTER_H_
#define PLATFORM_DSHOW_QUARTZ_TRANSFORM_FILTER_H_

#include <mutex>

#include "platform/dshow/quartz/filter_base.h"

namespace quartz {

class TransformFilter;

class TransformInputPin final : public InputPin {
 public:
  explicit TransformInputPin(TransformFilter* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart,
                                       REFERENCE_TIME tStop,
                                       double dRate) override;
  double rate() const { return segment_rate_; }

 private:
  TransformFilter* const transform_;
};

class TransformOutputPin final : public OutputPin, public IMediaSeeking {
 public:
  explicit TransformOutputPin(TransformFilter* filter);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int n, MediaType* mt) override;
  void GetBufferRequirements(ALLOCATOR_PROPERTIES* props) override;

  // IMediaSeeking: passed to the upstream pin, as a decoder has no position
  // of its own.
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

 private:
  ComPtr<IMediaSeeking> Upstream();
  TransformFilter* const transform_;
};

class TransformFilter : public BaseFilter {
 public:
  explicit TransformFilter(const CLSID& clsid);

  HRESULT STDMETHODCALLTYPE Stop() override;
  int PinCount() override { return 2; }
  BasePin* GetPin(int n) override;

  TransformInputPin* input() { return &input_; }
  TransformOutputPin* output() { return &output_; }

  // Implemented by each decoder.
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT CheckOutputType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetOutputType(int n, MediaType* mt) = 0;
  virtual HRESULT OnInputConnected(const AM_MEDIA_TYPE* mt) = 0;
  virtual void OnInputDisconnected() = 0;
  virtual void OutputBuffers(ALLOCATOR_PROPERTIES* props) = 0;
  // With the streaming lock held.
  virtual HRESULT ProcessLocked(IMediaSample* sample) = 0;
  virtual HRESULT DrainLocked() = 0;
  virtual void FlushLocked() = 0;

  // Serialises the upstream thread's Receive with flushes and Stop.
  std::mutex streaming_lock_;
  // A decode failure: the graph is told once and the stream ends.
  void StreamError(HRESULT hr);

 protected:
  ~TransformFilter() override;
  bool first_after_flush_ = true;  // streaming lock

 private:
  TransformInputPin input_;
  TransformOutputPin output_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_TRANSFORM_FILTER_H_
