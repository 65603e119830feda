#include "npapi/media/npp_callbacks.h"

// Instances are not built yet: no callback can find an instance object in
// pdata, so each answers the way it answers for an instance whose
// initialisation produced nothing (no wrapper, no stream bridge). The
// answers given here for that case must stay when instances arrive.

namespace media_plugin {

namespace {

// Byte offsets of an instance must fit in 31 bits, like the 32-bit offset of
// the range requests sent back to the host.
constexpr uint32_t kMaxStreamLength = 0x7FFFFFFF;

// Write readiness and bytes consumed while no stream bridge exists: one
// byte, so a host that ignores the refusal still makes progress.
constexpr int32_t kNoBridgeBytes = 1;

}  // namespace

NPError NPP_New(NPMIMEType plugin_type,
                NPP instance,
                uint16_t mode,
                int16_t argc,
                char* argn[],
                char* argv[],
                NPSavedData* saved) {
  return NPERR_GENERIC_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance,
                      NPMIMEType type,
                      NPStream* stream,
                      NPBool seekable,
                      uint16_t* stype) {
  if (!stream || stream->end > kMaxStreamLength)
    return NPERR_GENERIC_ERROR;
  return NPERR_GENERIC_ERROR;  // no stream bridge
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  return NPERR_GENERIC_ERROR;  // no stream bridge
}

int32_t NPP_WriteReady(NPP instance, NPStream* stream) {
  return kNoBridgeBytes;
}

int32_t NPP_Write(NPP instance,
                  NPStream* stream,
                  int32_t offset,
                  int32_t len,
                  void* buffer) {
  return kNoBridgeBytes;
}

int16_t NPP_HandleEvent(NPP instance, void* event) {
  const NPEvent* np_event = static_cast<const NPEvent*>(event);
  if (!np_event || np_event->event != WM_PAINT)
    return 0;
  // A paint is handled whether or not anything could be drawn.
  return 1;
}

void NPP_URLRedirectNotify(NPP instance,
                           const char* url,
                           int32_t status,
                           void* notify_data) {}

}  // namespace media_plugin
