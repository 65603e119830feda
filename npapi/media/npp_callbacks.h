// The NPAPI callbacks the host makes on one instance, on its plug-in thread,
// through the table NP_GetEntryPoints fills.
#ifndef NPAPI_MEDIA_NPP_CALLBACKS_H_
#define NPAPI_MEDIA_NPP_CALLBACKS_H_

#include "platform/npapi/np_media.h"

namespace media_plugin {

NPError NPP_New(NPMIMEType plugin_type,
                NPP instance,
                uint16_t mode,
                int16_t argc,
                char* argn[],
                char* argv[],
                NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance,
                      NPMIMEType type,
                      NPStream* stream,
                      NPBool seekable,
                      uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance,
                  NPStream* stream,
                  int32_t offset,
                  int32_t len,
                  void* buffer);
int16_t NPP_HandleEvent(NPP instance, void* event);
void NPP_URLRedirectNotify(NPP instance,
                           const char* url,
                           int32_t status,
                           void* notify_data);

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_NPP_CALLBACKS_H_
