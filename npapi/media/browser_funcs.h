// The process-wide copies of the host's tables. Every instance is given
// pointers to these copies when it is created and calls the host through
// them for its whole life, from the host's thread and from its own threads;
// the host's own tables are never read after the exports return.
#ifndef NPAPI_MEDIA_BROWSER_FUNCS_H_
#define NPAPI_MEDIA_BROWSER_FUNCS_H_

#include "platform/npapi/np_media.h"

namespace media_plugin {

// Zero until NP_Initialize accepts a table; a later accepted call overwrites
// it in place, so running instances see the new entries.
extern NPNetscapeFuncs g_browser_funcs;

// Zero until NP_GetMediaExtension accepts a table; overwritten in place the
// same way.
extern NPMediaBrowserFuncs g_media_browser_funcs;

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_BROWSER_FUNCS_H_
