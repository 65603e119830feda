#include "npapi/media/npp_callbacks.h"

#include <string.h>

#include <string>

#include "npapi/media/browser_funcs.h"
#include "npapi/media/media_instance_wrapper.h"
#include "npapi/media/stream_bridge.h"

namespace media_plugin {

namespace {

// Byte offsets of an instance must fit in 31 bits, like the 32-bit offset of
// the range requests sent back to the host.
constexpr uint32_t kMaxStreamLength = 0x7FFFFFFF;

// Write readiness and bytes consumed while no stream bridge exists: one
// byte, so a host that ignores the refusal still makes progress.
constexpr int32_t kNoBridgeBytes = 1;

MediaPluginInstance* InstanceOf(NPP instance) {
  return instance ? static_cast<MediaInstanceWrapper*>(instance->pdata)
                  : nullptr;
}

StreamBridge* BridgeOf(NPP instance) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  return wrapper ? wrapper->GetStreamBridge() : nullptr;
}

}  // namespace

NPError NPP_New(NPMIMEType plugin_type,
                NPP instance,
                uint16_t mode,
                int16_t argc,
                char* argn[],
                char* argv[],
                NPSavedData* saved) {
  if (!instance)
    return NPERR_INVALID_INSTANCE_ERROR;
  // Only a first attribute named exactly "src" gives the source URL.
  std::string source_url;
  if (argc >= 1 && argn && argv && argn[0] && strcmp(argn[0], "src") == 0 &&
      argv[0])
    source_url = argv[0];
  auto* wrapper = new MediaInstanceWrapper(&g_browser_funcs,
                                           &g_media_browser_funcs, instance);
  base::TaskRunner* first = nullptr;
  base::TaskRunner* second = nullptr;
  if (g_media_browser_funcs.gettaskrunners)
    g_media_browser_funcs.gettaskrunners(instance, &first, &second);
  NPError result = NPERR_GENERIC_ERROR;
  if (first && second)
    result = wrapper->Init(source_url, plugin_type ? plugin_type : "", first,
                           second);
  if (result == NPERR_NO_ERROR) {
    instance->pdata = wrapper;
  } else {
    delete wrapper;  // stops its media thread before returning
    result = NPERR_GENERIC_ERROR;
  }
  if (first)
    first->Release();
  if (second)
    second->Release();
  return result;
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance)) {
    // Cleared before the deletion is posted: from here on every callback and
    // media function finds no instance instead of one being deleted.
    instance->pdata = nullptr;
    wrapper->StartDestruction();
  }
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->SetWindow(window);
  return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance,
                      NPMIMEType type,
                      NPStream* stream,
                      NPBool seekable,
                      uint16_t* stype) {
  if (!stream || stream->end > kMaxStreamLength)
    return NPERR_GENERIC_ERROR;
  StreamBridge* bridge = BridgeOf(instance);
  if (!bridge)
    return NPERR_GENERIC_ERROR;
  return bridge->NewStream(type, stream, seekable, stype);
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  StreamBridge* bridge = BridgeOf(instance);
  if (!bridge)
    return NPERR_GENERIC_ERROR;
  return bridge->DestroyStream(stream, reason);
}

int32_t NPP_WriteReady(NPP instance, NPStream* stream) {
  StreamBridge* bridge = BridgeOf(instance);
  return bridge ? bridge->WriteReady() : kNoBridgeBytes;
}

int32_t NPP_Write(NPP instance,
                  NPStream* stream,
                  int32_t offset,
                  int32_t len,
                  void* buffer) {
  StreamBridge* bridge = BridgeOf(instance);
  return bridge ? bridge->Write(offset, len, buffer) : kNoBridgeBytes;
}

int16_t NPP_HandleEvent(NPP instance, void* event) {
  const NPEvent* np_event = static_cast<const NPEvent*>(event);
  if (!np_event || np_event->event != WM_PAINT)
    return 0;
  if (MediaPluginInstance* wrapper = InstanceOf(instance))
    wrapper->Paint();
  // A paint is handled whether or not anything could be drawn.
  return 1;
}

void NPP_URLRedirectNotify(NPP instance,
                           const char* url,
                           int32_t status,
                           void* notify_data) {
  MediaPluginInstance* wrapper = InstanceOf(instance);
  if (wrapper && url)
    wrapper->RedirectNotify(url);
}

}  // namespace media_plugin
