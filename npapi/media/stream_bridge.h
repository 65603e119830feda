// The per-instance link between the browser's NPAPI streams and the
// instance's NetworkSource, and the way back for the source's range requests.
//
// Lock order: the network source's lock comes before the bridge's stream
// lock (the source calls RequestRange with its lock held), so the bridge
// never calls into the source while it holds its own lock.
#ifndef NPAPI_MEDIA_STREAM_BRIDGE_H_
#define NPAPI_MEDIA_STREAM_BRIDGE_H_

#include <stdint.h>

#include "npapi/media/stream_controller.h"
#include "platform/base/lock.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/thread_annotations.h"
#include "platform/npapi/npapi.h"

namespace media_plugin {

class NetworkSource;
class StreamBridgeClient;

class StreamBridge : public StreamController {
 public:
  // A stream that the browser ends with this reason is not the end of the
  // download: the source is not told, so it keeps its reads and reports no
  // failure.
  static constexpr NPReason kKeepSourceOpenReason = 3;

  // Registers itself as the source's controller. Neither is owned. The
  // source keeps calling RequestRange until it is destroyed, so the owner
  // destroys the source (with its back end) before the bridge.
  StreamBridge(StreamBridgeClient* client, NetworkSource* network_source);
  StreamBridge(const StreamBridge&) = delete;
  StreamBridge& operator=(const StreamBridge&) = delete;
  ~StreamBridge() override;

  // The browser's stream callbacks and byte counts, on the browser's plug-in
  // thread. None is called with the bridge's lock held: they call into the
  // source, whose lock comes first.
  NPError NewStream(NPMIMEType type,
                    NPStream* stream,
                    NPBool seekable,
                    uint16_t* stype) LOCKS_EXCLUDED(stream_lock_);
  // Only the end of the current stream counts: an older or refused stream
  // that ends after a newer one opened leaves the newer one and the source
  // alone.
  NPError DestroyStream(NPStream* stream, NPReason reason)
      LOCKS_EXCLUDED(stream_lock_);
  int32_t Write(int32_t offset, int32_t len, void* buffer)
      LOCKS_EXCLUDED(stream_lock_);
  int32_t WriteReady() LOCKS_EXCLUDED(stream_lock_);
  // The instance is going away: the current stream ends with it, and the
  // source's stream ends too even when no stream is current (one that ended
  // with kKeepSourceOpenReason left it open), so no reader stays blocked.
  void Close() LOCKS_EXCLUDED(stream_lock_);
  NPStream* GetStream() LOCKS_EXCLUDED(stream_lock_);

  // StreamController: from any thread that calls into the source, with the
  // source's lock held.
  bool RequestRange(int64_t offset, int32_t length) override
      LOCKS_EXCLUDED(stream_lock_);

  int64_t GetBytesLoaded() LOCKS_EXCLUDED(stream_lock_);
  int64_t GetTotalBytes() LOCKS_EXCLUDED(stream_lock_);

 private:
  // Clears the current stream; true when one was set. With `only` given,
  // clears it only when `only` is the current stream.
  bool TakeStream(const NPStream* only = nullptr) LOCKS_EXCLUDED(stream_lock_);

  base::Lock stream_lock_;
  NPStream* stream_ GUARDED_BY(stream_lock_) = nullptr;  // not owned
  StreamBridgeClient* const client_;
  bool load_complete_reported_ = false;  // host_sequence_
  NetworkSource* const network_source_;
  // The browser's plug-in thread. The bridge is built on the media thread;
  // the checker binds at the first host call.
  SEQUENCE_CHECKER(host_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_STREAM_BRIDGE_H_
