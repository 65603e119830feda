// The library's whole exported surface: the three standard NPAPI exports and
// the media extension. Everything else in the plug-in is hidden.
#ifndef NPAPI_MEDIA_PLUGIN_ENTRY_H_
#define NPAPI_MEDIA_PLUGIN_ENTRY_H_

#include "platform/npapi/np_media.h"

#if defined(_WIN32)
// Exported through the module definition file.
#define NPMEDIA_EXPORT
#else
#define NPMEDIA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Fills the host's plug-in table. A table whose size is not exactly
// kNPPluginFuncsSize gets NPERR_INCOMPATIBLE_VERSION_ERROR and is left as it
// was; size and version are never written.
NPMEDIA_EXPORT NPError OSCALL NP_GetEntryPoints(NPPluginFuncs* plugin_funcs);

// Copies the host's table into media_plugin::g_browser_funcs. Refuses a
// table whose size is not exactly kNPNetscapeFuncsSize and stores nothing.
// Creates nothing else.
NPMEDIA_EXPORT NPError OSCALL NP_Initialize(NPNetscapeFuncs* browser_funcs);

// Does nothing: instance teardown releases everything; the saved tables stay.
NPMEDIA_EXPORT NPError OSCALL NP_Shutdown(void);

// Checks both tables' sizes (kNPMediaBrowserFuncsSize, kNPMediaPluginFuncsSize)
// and on a mismatch writes nothing anywhere. Otherwise fills the 22 media
// functions and copies the host's table into
// media_plugin::g_media_browser_funcs.
NPMEDIA_EXPORT NPError OSCALL
NP_GetMediaExtension(NPMediaBrowserFuncs* browser_funcs,
                     NPMediaPluginFuncs* plugin_funcs);

}  // extern "C"

#endif  // NPAPI_MEDIA_PLUGIN_ENTRY_H_
