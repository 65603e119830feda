#include "npapi/media/dshow/renderer_input_pin.h"

#include "npapi/media/dshow/video_renderer.h"

namespace media_plugin {

RendererInputPin::RendererInputPin(VideoRenderer* renderer)
    : PinBase(renderer), renderer_(renderer) {}

RendererInputPin::~RendererInputPin() = default;

void RendererInputPin::ClearRenderer() {
  ClearOwner();
  renderer_.store(nullptr);
}

HRESULT RendererInputPin::EndOfStream() {
  HRESULT hr = PinBase::EndOfStream();
  if (VideoRenderer* renderer = renderer_.load())
    renderer->EndOfStream();
  return hr;
}

HRESULT RendererInputPin::BeginFlush() {
  VideoRenderer* renderer = renderer_.load();
  return renderer ? renderer->BeginFlush() : S_OK;
}

HRESULT RendererInputPin::EndFlush() {
  VideoRenderer* renderer = renderer_.load();
  return renderer ? renderer->EndFlush() : S_OK;
}

HRESULT RendererInputPin::Receive(IMediaSample* pSample) {
  // The streaming thread may wait in here for a long time; the renderer
  // must live until it returns.
  ComPtr<VideoRenderer> renderer(renderer_.load());
  if (!renderer)
    return VFW_E_NOT_CONNECTED;
  return renderer->Receive(pSample);
}

HRESULT RendererInputPin::ReceiveCanBlock() {
  return S_OK;
}

bool RendererInputPin::CheckMediaType(const AM_MEDIA_TYPE& type) {
  VideoRenderer* renderer = renderer_.load();
  return renderer && renderer->AcceptFormat(type);
}

bool RendererInputPin::GetMediaType(int32_t, AM_MEDIA_TYPE&) {
  return false;
}

}  // namespace media_plugin
