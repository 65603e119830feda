// The video renderer's only pin: takes NV12 samples from the decoder and
// hands them, its flushes and its end of stream to the renderer.
#ifndef NPAPI_MEDIA_DSHOW_RENDERER_INPUT_PIN_H_
#define NPAPI_MEDIA_DSHOW_RENDERER_INPUT_PIN_H_

#include <atomic>

#include "npapi/media/dshow/filter_base.h"

namespace media_plugin {

class VideoRenderer;

class RendererInputPin final : public PinBase {
 public:
  explicit RendererInputPin(VideoRenderer* renderer);

  // IPin
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  // IMemInputPin
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // PinBase
  bool CheckMediaType(const AM_MEDIA_TYPE& type) override;
  bool GetMediaType(int32_t n, AM_MEDIA_TYPE& type) override;

  // Called by the renderer's destructor.
  void ClearRenderer();

 private:
  ~RendererInputPin() override;

  std::atomic<VideoRenderer*> renderer_;  // not counted
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_RENDERER_INPUT_PIN_H_
