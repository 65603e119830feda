// The fake mf module (see wmf_media_instance_fake_mf.h).
#include <atomic>

#include "tests/media/wmf/wmf_media_instance_fake_mf.h"

namespace {
std::atomic<const FakeMfHooks*> g_hooks{nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeMfSetHooks(
    const FakeMfHooks* hooks) {
  g_hooks.store(hooks);
}

#define FAKE_MF_FORWARD(hook, ...)           \
  const FakeMfHooks* hooks = g_hooks.load(); \
  if (!hooks || !hooks->hook)                \
    return E_NOTIMPL;                        \
  return hooks->hook(__VA_ARGS__)

STDAPI MFCreateMediaSession(IMFAttributes* pConfiguration,
                            IMFMediaSession** ppMediaSession) {
  FAKE_MF_FORWARD(create_media_session, pConfiguration, ppMediaSession);
}

STDAPI MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver) {
  FAKE_MF_FORWARD(create_source_resolver, ppISourceResolver);
}

STDAPI MFCreateTopology(IMFTopology** ppTopo) {
  FAKE_MF_FORWARD(create_topology, ppTopo);
}

STDAPI MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType,
                            IMFTopologyNode** ppNode) {
  FAKE_MF_FORWARD(create_topology_node, NodeType, ppNode);
}

STDAPI MFCreateAudioRenderer(IMFAttributes* pAudioAttributes,
                             IMFMediaSink** ppSink) {
  FAKE_MF_FORWARD(create_audio_renderer, pAudioAttributes, ppSink);
}

STDAPI MFGetService(IUnknown* punkObject,
                    REFGUID guidService,
                    REFIID riid,
                    LPVOID* ppvObject) {
  FAKE_MF_FORWARD(get_service, punkObject, guidService, riid, ppvObject);
}
