// How a media back end reports to its owner. Every call returns at once and
// may come from any thread; the owner turns each into a host call made later
// on the host's plug-in thread.
#ifndef NPAPI_MEDIA_MEDIA_INSTANCE_CLIENT_H_
#define NPAPI_MEDIA_MEDIA_INSTANCE_CLIENT_H_

#include <stdint.h>

#include <string>

#include "platform/npapi/npapi.h"

namespace media_plugin {

class MediaInstanceClient {
 public:
  virtual ~MediaInstanceClient() = default;
  // |in_shared_buffer|: the frame was written to shared buffer
  // |buffer_index| (framepresented), not painted (invalidaterect).
  virtual void RequestBrowserRepaint(const NPRect& rect,
                                     int32_t buffer_index,
                                     bool in_shared_buffer) = 0;
  virtual void NotifyInitialized(bool success) = 0;
  virtual void NotifyTimeUpdate() = 0;
  virtual void RequestLoad(const std::string& url, int32_t request_mode) = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_MEDIA_INSTANCE_CLIENT_H_
