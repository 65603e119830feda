// How a frame surface reports to the media instance that owns it.
#ifndef NPAPI_MEDIA_FRAME_LISTENER_H_
#define NPAPI_MEDIA_FRAME_LISTENER_H_

#include <stdint.h>

#include "platform/npapi/npapi.h"

namespace media_plugin {

// Called with the surface's listener lock held: implementations return at
// once (post a task or set a flag) and never call back into the surface.
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  // A frame was stored: |rect| is the whole frame, |buffer_index| the shared
  // buffer that holds it (0 without shared buffers). |in_shared_buffer| says
  // where this frame went, which the browser must learn as it was then:
  // buffers attached after a frame was painted hold nothing of it yet.
  virtual void RequestBrowserRepaint(const NPRect& rect,
                                     int32_t buffer_index,
                                     bool in_shared_buffer) = 0;
  virtual void GotVideoSize() = 0;
  virtual void SeekDone() = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_FRAME_LISTENER_H_
