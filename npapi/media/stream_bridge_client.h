// What the stream bridge reports to the instance that owns it.
#ifndef NPAPI_MEDIA_STREAM_BRIDGE_CLIENT_H_
#define NPAPI_MEDIA_STREAM_BRIDGE_CLIENT_H_

#include <stdint.h>

#include <string>

namespace media_plugin {

class StreamBridgeClient {
 public:
  virtual ~StreamBridgeClient() = default;

  // Schedules a browser request for those bytes on the current stream; false
  // when the instance is being destroyed. Called with the network source's
  // lock held: schedule and return.
  virtual bool RequestRange(int64_t offset, int32_t length) = 0;
  // The instance's first browser stream has been announced.
  virtual void OnStreamSet(const std::string& mime_type) = 0;
  // Every byte of the resource is present. Called at most once, from inside
  // the browser's write that completed the download.
  virtual void OnLoadComplete() = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_STREAM_BRIDGE_CLIENT_H_
