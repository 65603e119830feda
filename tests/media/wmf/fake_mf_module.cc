// A stand-in mf module for the library binding tests: each export answers
// its own success code, so a test can tell which export a bound pointer
// reached. Built once complete and once without MFCreateAudioRenderer.
#include "platform/mf/mf.h"

#define FAKE_MF_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_MF_EXPORT HRESULT MFCreateSourceResolver(IMFSourceResolver**) {
  return 0x100;
}
FAKE_MF_EXPORT HRESULT MFCreateTopology(IMFTopology**) {
  return 0x101;
}
FAKE_MF_EXPORT HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE,
                                            IMFTopologyNode**) {
  return 0x102;
}
#if !defined(FAKE_MF_WITHOUT_AUDIO_RENDERER)
FAKE_MF_EXPORT HRESULT MFCreateAudioRenderer(IMFAttributes*, IMFMediaSink**) {
  return 0x103;
}
#endif
FAKE_MF_EXPORT HRESULT MFGetService(IUnknown*, REFGUID, REFIID, LPVOID*) {
  return 0x104;
}
FAKE_MF_EXPORT HRESULT MFCreateMediaSession(IMFAttributes*, IMFMediaSession**) {
  return 0x105;
}
