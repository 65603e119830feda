// mf.dll's published functions and its test controls: the only symbols the
// module makes visible.
#include "platform/mf/mf.h"
#include "platform/mf/mf/audio_renderer.h"
#include "platform/mf/mf/media_session.h"
#include "platform/mf/mf/media_source.h"
#include "platform/mf/mf/sample_decoder.h"
#include "platform/mf/mf/session_branch.h"
#include "platform/mf/mf/source_resolver.h"
#include "platform/mf/mf/topology.h"
#include "platform/mf/mf/topology_node.h"
#include "platform/mf/test_controls.h"

STDAPI MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver) {
  if (!ppISourceResolver)
    return E_POINTER;
  *ppISourceResolver = new mf::SourceResolver();
  return S_OK;
}

STDAPI MFCreateTopology(IMFTopology** ppTopo) {
  if (!ppTopo)
    return E_POINTER;
  *ppTopo = new mf::Topology();
  return S_OK;
}

STDAPI MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType,
                            IMFTopologyNode** ppNode) {
  if (!ppNode)
    return E_POINTER;
  *ppNode = nullptr;
  switch (NodeType) {
    case MF_TOPOLOGY_OUTPUT_NODE:
    case MF_TOPOLOGY_SOURCESTREAM_NODE:
    case MF_TOPOLOGY_TRANSFORM_NODE:
    case MF_TOPOLOGY_TEE_NODE:
      *ppNode = new mf::TopologyNode(NodeType);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

STDAPI MFCreateAudioRenderer(IMFAttributes* pAudioAttributes,
                             IMFMediaSink** ppSink) {
  return mf::AudioRenderer::Create(pAudioAttributes, ppSink);
}

STDAPI MFGetService(IUnknown* punkObject,
                    REFGUID guidService,
                    REFIID riid,
                    LPVOID* ppvObject) {
  if (!ppvObject)
    return E_POINTER;
  *ppvObject = nullptr;
  if (!punkObject)
    return E_POINTER;
  mf::ComPtr<IMFGetService> service;
  HRESULT hr = punkObject->QueryInterface(
      IID_PPV_ARGS(service.ReleaseAndGetAddressOf()));
  if (FAILED(hr) || !service)
    return MF_E_UNSUPPORTED_SERVICE;
  return service->GetService(guidService, riid, ppvObject);
}

STDAPI MFCreateMediaSession(IMFAttributes* pConfiguration,
                            IMFMediaSession** ppMediaSession) {
  return mf::MediaSession::Create(pConfiguration, ppMediaSession);
}

STDAPI MFTestGetAudioRenderCounts(LONGLONG* wakeups, LONGLONG* samples) {
  if (!wakeups || !samples)
    return E_POINTER;
  mf::AudioStreamSink::RenderCounts(wakeups, samples);
  return S_OK;
}

STDAPI MFTestGetVideoFrameCounts(LONGLONG* in_place, LONGLONG* packed) {
  if (!in_place || !packed)
    return E_POINTER;
  int64_t decoded = 0, copied = 0;
  mf::SampleDecoder::VideoFrameCounts(&decoded, &copied);
  *in_place = decoded;
  *packed = copied;
  return S_OK;
}

STDAPI MFTestGetPumpCounts(LONGLONG* wakeups, LONGLONG* delivered) {
  if (!wakeups || !delivered)
    return E_POINTER;
  int64_t woken = 0, given = 0;
  mf::SessionBranch::PumpCounts(&woken, &given);
  *wakeups = woken;
  *delivered = given;
  return S_OK;
}

STDAPI MFTestGetSourceCounts(LONGLONG* serve_runs, LONGLONG* samples) {
  if (!serve_runs || !samples)
    return E_POINTER;
  int64_t runs = 0, delivered = 0;
  mf::MediaSource::ServeCounts(&runs, &delivered);
  *serve_runs = runs;
  *samples = delivered;
  return S_OK;
}

STDAPI MFTestSetTightVideoFrames(BOOL tight) {
  mf::SampleDecoder::SetTightVideoFrames(tight != FALSE);
  return S_OK;
}
