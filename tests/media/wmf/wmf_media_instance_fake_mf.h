// The fake mf module of the media instance tests: it exports the six mf
// functions and forwards each to a hook that the test installs, so the test
// decides what session, resolver, topology and renderers the instance gets
// while the instance still binds them by name through LoadLibraryW.
#ifndef TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_FAKE_MF_H_
#define TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_FAKE_MF_H_

#include "platform/mf/mf.h"

struct FakeMfHooks {
  HRESULT(*create_media_session)
  (IMFAttributes* configuration, IMFMediaSession** session);
  HRESULT (*create_source_resolver)(IMFSourceResolver** resolver);
  HRESULT (*create_topology)(IMFTopology** topology);
  HRESULT(*create_topology_node)
  (MF_TOPOLOGY_TYPE type, IMFTopologyNode** node);
  HRESULT(*create_audio_renderer)
  (IMFAttributes* attributes, IMFMediaSink** sink);
  HRESULT(*get_service)
  (IUnknown* object, REFGUID service, REFIID iid, LPVOID* out);
};

// Null restores E_NOTIMPL answers.
typedef void (*FakeMfSetHooksFunc)(const FakeMfHooks* hooks);
#define FAKE_MF_SET_HOOKS_NAME "FakeMfSetHooks"

#endif  // TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_FAKE_MF_H_
