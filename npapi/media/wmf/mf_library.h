// Media Foundation bound at run time. The plug-in has no load-time
// dependency on mf.dll or mfplat.dll, so it still loads where they are
// missing; the media instance wrapper then falls back to DirectShow.
#ifndef NPAPI_MEDIA_WMF_MF_LIBRARY_H_
#define NPAPI_MEDIA_WMF_MF_LIBRARY_H_

#include "platform/mf/mf.h"
#include "platform/win32/windows.h"

namespace media_plugin {

// A plain record: the two modules and the twelve functions the back end
// calls. Each function member is called like the function it names and
// forwards its arguments and result unchanged. Nothing changes after
// construction, so any thread may call through it without a lock.
class MfLibrary {
 public:
  using MFCreateSourceResolverFunc =
      HRESULT(STDAPICALLTYPE*)(IMFSourceResolver** resolver);
  using MFCreateTopologyFunc = HRESULT(STDAPICALLTYPE*)(IMFTopology** topology);
  using MFCreateTopologyNodeFunc =
      HRESULT(STDAPICALLTYPE*)(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node);
  using MFCreateAudioRendererFunc =
      HRESULT(STDAPICALLTYPE*)(IMFAttributes* attributes, IMFMediaSink** sink);
  using MFGetServiceFunc = HRESULT(STDAPICALLTYPE*)(IUnknown* object,
                                                    REFGUID service,
                                                    REFIID iid,
                                                    LPVOID* out);
  using MFCreateAsyncResultFunc =
      HRESULT(STDAPICALLTYPE*)(IUnknown* object,
                               IMFAsyncCallback* callback,
                               IUnknown* state,
                               IMFAsyncResult** result);
  using MFPutWorkItemExFunc = HRESULT(STDAPICALLTYPE*)(DWORD queue,
                                                       IMFAsyncResult* result);
  using MFCreateEventQueueFunc =
      HRESULT(STDAPICALLTYPE*)(IMFMediaEventQueue** queue);
  using MFStartupFunc = HRESULT(STDAPICALLTYPE*)(ULONG version, DWORD flags);
  using MFShutdownFunc = HRESULT(STDAPICALLTYPE*)();
  using MFCreateMediaSessionFunc = HRESULT(
      STDAPICALLTYPE*)(IMFAttributes* configuration, IMFMediaSession** session);
  using MFCreateAttributesFunc =
      HRESULT(STDAPICALLTYPE*)(IMFAttributes** attributes, UINT32 size);

  // Loads mf.dll, then mfplat.dll, and binds what each of them exports.
  // Never fails: IsAvailable tells whether everything was found.
  MfLibrary();
  MfLibrary(const MfLibrary&) = delete;
  MfLibrary& operator=(const MfLibrary&) = delete;
  // Releases mf.dll, then mfplat.dll.
  ~MfLibrary();

  // True when all twelve functions are bound.
  bool IsAvailable() const;

  HMODULE mf_module() const { return mf_module_; }
  HMODULE mfplat_module() const { return mfplat_module_; }

 private:
  HMODULE mf_module_ = nullptr;
  HMODULE mfplat_module_ = nullptr;

 public:
  // From mf.dll.
  MFCreateSourceResolverFunc MFCreateSourceResolver = nullptr;
  MFCreateTopologyFunc MFCreateTopology = nullptr;
  MFCreateTopologyNodeFunc MFCreateTopologyNode = nullptr;
  MFCreateAudioRendererFunc MFCreateAudioRenderer = nullptr;
  MFGetServiceFunc MFGetService = nullptr;
  // From mfplat.dll.
  MFCreateAsyncResultFunc MFCreateAsyncResult = nullptr;
  MFPutWorkItemExFunc MFPutWorkItemEx = nullptr;
  MFCreateEventQueueFunc MFCreateEventQueue = nullptr;
  MFStartupFunc MFStartup = nullptr;
  MFShutdownFunc MFShutdown = nullptr;
  // From mf.dll.
  MFCreateMediaSessionFunc MFCreateMediaSession = nullptr;
  // From mfplat.dll.
  MFCreateAttributesFunc MFCreateAttributes = nullptr;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_MF_LIBRARY_H_
