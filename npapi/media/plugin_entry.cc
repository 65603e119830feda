/*
 * Exchanges function tables between the browser and the plug-in. NP_GetEntryPoints and
 * NP_GetMediaExtension write the plug-in's callbacks into tables the host owns, while
 * NP_Initialize and NP_GetMediaExtension copy the host's tables into globals through which the
 * plug-in can call back. Each export that takes a table tests for null first, because the size
 * test already reads the table, and writes only after both tests pass. None of the exports reads
 * what another one stored, so nothing here ties them to an order among themselves.
 */
#include "npapi/media/plugin_entry.h"

#include <string.h>

#include "npapi/media/browser_funcs.h"
#include "npapi/media/media_functions.h"
#include "npapi/media/npp_callbacks.h"
#include "platform/base/logging.h"

namespace media_plugin {
namespace {

// The table entries the plug-in has no use for. The instance is windowless,
// exposes nothing to scripts, prints nothing and keeps no site data.

void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname) {}

void NPP_Print(NPP instance, NPPrint* platform_print) {}

void NPP_URLNotify(NPP instance,
                   const char* url,
                   NPReason reason,
                   void* notify_data) {}

// Leaves ret_value untouched, so the caller has to look at the error code before it reads anything
// there.
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* ret_value) {
  return NPERR_INVALID_PARAM;
}

// Accepts and drops every value; the browser sees success although nothing is stored.
NPError NPP_SetValue(NPP instance, NPNVariable variable, void* value) {
  return NPERR_NO_ERROR;
}

// Zero tells the browser that the focus was not taken, so it can move on to the next element.
NPBool NPP_GotFocus(NPP instance, NPFocusDirection direction) {
  return 0;
}

void NPP_LostFocus(NPP instance) {}

// Success is the right answer with no data kept: there is nothing left to clear for any site, flag
// or age.
NPError NPP_ClearSiteData(const char* site, uint64_t flags, uint64_t max_age) {
  return NPERR_NO_ERROR;
}

// A null list stands for no sites and leaves the browser no array or strings to free.
char** NPP_GetSitesWithData() {
  return nullptr;
}

}  // namespace
}  // namespace media_plugin

extern "C" {

NPError OSCALL NP_GetEntryPoints(NPPluginFuncs* plugin_funcs) {
  using namespace media_plugin;
  if (!plugin_funcs) {
    NPM_LOG_ERROR("NP_GetEntryPoints: no table");
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  // The test is for equality, not for a minimum: a longer table from a newer host is refused just
  // like a shorter one. A change to the table's layout therefore has to reach both sides together.
  if (plugin_funcs->size != kNPPluginFuncsSize) {
    NPM_LOG_ERROR("NP_GetEntryPoints: table size %u, expected %u",
                  static_cast<unsigned>(plugin_funcs->size),
                  static_cast<unsigned>(kNPPluginFuncsSize));
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  plugin_funcs->newp = NPP_New;
  plugin_funcs->destroy = NPP_Destroy;
  plugin_funcs->setwindow = NPP_SetWindow;
  plugin_funcs->newstream = NPP_NewStream;
  plugin_funcs->destroystream = NPP_DestroyStream;
  plugin_funcs->asfile = NPP_StreamAsFile;
  plugin_funcs->writeready = NPP_WriteReady;
  plugin_funcs->write = NPP_Write;
  plugin_funcs->print = NPP_Print;
  plugin_funcs->event = NPP_HandleEvent;
  plugin_funcs->urlnotify = NPP_URLNotify;
  // This slot holds a Java class reference and not a callback; null says there is none.
  plugin_funcs->javaClass = nullptr;
  plugin_funcs->getvalue = NPP_GetValue;
  plugin_funcs->setvalue = NPP_SetValue;
  plugin_funcs->gotfocus = NPP_GotFocus;
  plugin_funcs->lostfocus = NPP_LostFocus;
  plugin_funcs->urlredirectnotify = NPP_URLRedirectNotify;
  plugin_funcs->clearsitedata = NPP_ClearSiteData;
  plugin_funcs->getsiteswithdata = NPP_GetSitesWithData;
  return NPERR_NO_ERROR;
}

NPError OSCALL NP_Initialize(NPNetscapeFuncs* browser_funcs) {
  if (!browser_funcs) {
    NPM_LOG_ERROR("NP_Initialize: no table");
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (browser_funcs->size != kNPNetscapeFuncsSize) {
    NPM_LOG_ERROR("NP_Initialize: table size %u, expected %u",
                  static_cast<unsigned>(browser_funcs->size),
                  static_cast<unsigned>(kNPNetscapeFuncsSize));
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  // The contents are copied, not the pointer, so later calls to the browser do not depend on the
  // host keeping its table alive or unchanged.
  memcpy(&media_plugin::g_browser_funcs, browser_funcs,
         sizeof(media_plugin::g_browser_funcs));
  return NPERR_NO_ERROR;
}

NPError OSCALL NP_Shutdown(void) {
  return NPERR_NO_ERROR;
}

NPError OSCALL NP_GetMediaExtension(NPMediaBrowserFuncs* browser_funcs,
                                    NPMediaPluginFuncs* plugin_funcs) {
  using namespace media_plugin;
  if (!browser_funcs || !plugin_funcs) {
    NPM_LOG_ERROR("NP_GetMediaExtension: no table");
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (browser_funcs->size != kNPMediaBrowserFuncsSize ||
      plugin_funcs->size != kNPMediaPluginFuncsSize) {
    // One error code covers a mismatch in either table, so the log gives all four sizes to show
    // which one differed.
    NPM_LOG_ERROR(
        "NP_GetMediaExtension: table sizes %u and %u, expected %u and %u",
        static_cast<unsigned>(browser_funcs->size),
        static_cast<unsigned>(plugin_funcs->size),
        static_cast<unsigned>(kNPMediaBrowserFuncsSize),
        static_cast<unsigned>(kNPMediaPluginFuncsSize));
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  plugin_funcs->getvideosize = NPM_GetVideoSize;
  plugin_funcs->hasvideo = NPM_HasVideo;
  plugin_funcs->hasaudio = NPM_HasAudio;
  plugin_funcs->getduration = NPM_GetDuration;
  plugin_funcs->getcurrenttime = NPM_GetCurrentTime;
  plugin_funcs->getbufferedranges = NPM_GetBufferedRanges;
  plugin_funcs->play = NPM_Play;
  plugin_funcs->pause = NPM_Pause;
  plugin_funcs->seektosecond = NPM_SeekToSecond;
  plugin_funcs->isseeking = NPM_IsSeeking;
  plugin_funcs->setautostart = NPM_SetAutoStart;
  plugin_funcs->setrate = NPM_SetRate;
  plugin_funcs->setvolume = NPM_SetVolume;
  plugin_funcs->setmuted = NPM_SetMuted;
  plugin_funcs->cancelload = NPM_CancelLoad;
  plugin_funcs->getbytesloaded = NPM_GetBytesLoaded;
  plugin_funcs->gettotalbytes = NPM_GetTotalBytes;
  plugin_funcs->setpreload = NPM_SetPreload;
  plugin_funcs->hassingleorigin = NPM_HasSingleOrigin;
  plugin_funcs->hasrequestmode = NPM_HasRequestMode;
  plugin_funcs->setrequestmode = NPM_SetRequestMode;
  plugin_funcs->setsharedsurfaces = NPM_SetSharedSurfaces;
  // Nothing after the size test can fail, so the host never ends up with a filled plug-in table
  // while its own table was not saved.
  memcpy(&g_media_browser_funcs, browser_funcs, sizeof(g_media_browser_funcs));
  return NPERR_NO_ERROR;
}

}  // extern "C"
