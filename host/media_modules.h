// Which of the platform's media frameworks the plug-in loaded into this
// process, as the browser can see from the modules mapped into it (on
// Windows, the process's module list).
#ifndef HOST_MEDIA_MODULES_H_
#define HOST_MEDIA_MODULES_H_

#include <string>

namespace host {

// "DirectShow" when the DirectShow runtime (quartz) is loaded, else
// "Media Foundation" when its module (mf) is, else empty.
std::string MediaBackEndInUse();

}  // namespace host

#endif  // HOST_MEDIA_MODULES_H_
