// How the network source asks the browser for bytes it needs.
#ifndef NPAPI_MEDIA_STREAM_CONTROLLER_H_
#define NPAPI_MEDIA_STREAM_CONTROLLER_H_

#include <stdint.h>

namespace media_plugin {

class StreamController {
 public:
  virtual ~StreamController() = default;

  // Asks the browser, asynchronously, to deliver [offset, offset + length)
  // through the source's Write. Called with the source's lock held, from any
  // thread: it must only schedule the request and return, never call back
  // into the source or wait for a thread that might be inside it. False when
  // nothing could be scheduled; the source retries later either way.
  virtual bool RequestRange(int64_t offset, int32_t length) = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_STREAM_CONTROLLER_H_
