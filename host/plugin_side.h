// The browser's side of the two tables the plug-in calls: the NPN functions
// (NPNetscapeFuncs) and the media callbacks (NPMediaBrowserFuncs). They find
// the element from the NPP (or the NPStream) through a registry of live
// instances, so a pointer the host does not know is ignored rather than
// followed.
//
// Implemented: NPN_GetValue (NPNVSupportsWindowless), NPN_SetValue (window and
// transparency flags), NPN_PluginThreadAsyncCall, NPN_RequestRead,
// NPN_InvalidateRect / InvalidateRegion / ForceRedraw, NPN_MemAlloc /
// NPN_MemFree / NPN_MemFlush, NPN_UserAgent, NPN_Status (ignored),
// NPN_URLRedirectResponse (ignored: redirects are never held). URL requests,
// streams written by the plug-in, scripting and timers are not offered:
// those entries answer NPERR_GENERIC_ERROR or are NULL.
#ifndef HOST_PLUGIN_SIDE_H_
#define HOST_PLUGIN_SIDE_H_

#include "platform/npapi/np_media.h"
#include "platform/npapi/npfunctions.h"

namespace host {

class MediaElement;

struct PluginSide {
  static void FillBrowserFuncs(NPNetscapeFuncs* funcs);
  static void FillMediaBrowserFuncs(NPMediaBrowserFuncs* funcs);

  static void Register(MediaElement* element);
  static void Unregister(MediaElement* element);
  static void RegisterStream(NPStream* stream, MediaElement* element);
  static void UnregisterStream(NPStream* stream);
  // Null for an instance or stream the host does not know.
  static MediaElement* FromInstance(NPP instance);
  static MediaElement* FromStream(NPStream* stream);
};

}  // namespace host

#endif  // HOST_PLUGIN_SIDE_H_
