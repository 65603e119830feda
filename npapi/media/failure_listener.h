// Told when the browser's stream ended before the whole resource arrived.
#ifndef NPAPI_MEDIA_FAILURE_LISTENER_H_
#define NPAPI_MEDIA_FAILURE_LISTENER_H_

namespace media_plugin {

class FailureListener {
 public:
  virtual ~FailureListener() = default;

  // Called with the source's lock held; must return at once (post the
  // handling elsewhere) and must not call back into the source.
  virtual void NetworkSourceFailed() = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_FAILURE_LISTENER_H_
