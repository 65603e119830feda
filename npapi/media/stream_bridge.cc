#include "npapi/media/stream_bridge.h"

#include <string>

#include "npapi/media/network_source.h"
#include "npapi/media/stream_bridge_client.h"

namespace media_plugin {

StreamBridge::StreamBridge(StreamBridgeClient* client,
                           NetworkSource* network_source)
    : client_(client), network_source_(network_source) {
  network_source_->SetController(this);
}

StreamBridge::~StreamBridge() = default;

NPError StreamBridge::NewStream(NPMIMEType type,
                                NPStream* stream,
                                NPBool seekable,
                                uint16_t* stype) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  {
    base::AutoLock held(stream_lock_);
    stream_ = stream;
  }
  if (stream) {
    const bool had_stream = network_source_->HasCache();
    network_source_->OnStreamOpened(static_cast<int64_t>(stream->end),
                                    seekable != 0);
    if (!had_stream)
      client_->OnStreamSet(type ? std::string(type) : std::string());
  }
  if (stype)
    *stype = seekable ? NP_SEEK : NP_NORMAL;
  return NPERR_NO_ERROR;
}

NPError StreamBridge::DestroyStream(NPStream* stream, NPReason reason) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  if (!stream)
    return NPERR_NO_ERROR;
  if (TakeStream(stream) && reason != kKeepSourceOpenReason)
    network_source_->OnStreamClosed();
  return NPERR_NO_ERROR;
}

int32_t StreamBridge::Write(int32_t offset, int32_t len, void* buffer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  const int32_t n = network_source_->Write(offset, len, buffer);
  // The source locks itself; the counts are read after the write that may
  // have completed the download, so the report comes from inside it. Without
  // an announced length (0) the download is never known to be complete.
  if (load_complete_reported_)
    return n;
  const int64_t total = network_source_->GetTotalLength();
  if (total > 0 && network_source_->GetDownloadedBytes() == total) {
    load_complete_reported_ = true;
    client_->OnLoadComplete();
  }
  return n;
}

int32_t StreamBridge::WriteReady() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return network_source_->WriteReady();
}

void StreamBridge::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  TakeStream();
  // Ending the source aborts its queued reads and makes later ones fail at
  // once, so the media thread can reach its shutdown.
  if (!network_source_->IsEnded())
    network_source_->OnStreamClosed();
}

NPStream* StreamBridge::GetStream() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  base::AutoLock held(stream_lock_);
  return stream_;
}

bool StreamBridge::RequestRange(int64_t offset, int32_t length) {
  bool has_stream;
  {
    base::AutoLock held(stream_lock_);
    has_stream = stream_ != nullptr;
  }
  // The client takes the instance lock: never with ours held.
  return has_stream && client_->RequestRange(offset, length);
}

int64_t StreamBridge::GetBytesLoaded() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  return network_source_->GetDownloadedBytes();
}

int64_t StreamBridge::GetTotalBytes() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  const int64_t total = network_source_->GetTotalLength();
  return total < 0 ? 0 : total;
}

bool StreamBridge::TakeStream(const NPStream* only) {
  base::AutoLock held(stream_lock_);
  if (!stream_ || (only && stream_ != only))
    return false;
  stream_ = nullptr;
  return true;
}

}  // namespace media_plugin
