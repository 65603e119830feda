#include "npapi/media/browser_funcs.h"

namespace media_plugin {

// Zero-initialised at load and never freed: instances may outlive any one
// call of the exports.
NPNetscapeFuncs g_browser_funcs = {};
NPMediaBrowserFuncs g_media_browser_funcs = {};

}  // namespace media_plugin
