#include "npapi/media/dshow/sample_read_request.h"

#include "npapi/media/dshow/network_source_pin.h"

namespace media_plugin {

namespace {
// The request whose BeginRead this thread is inside, if any. BeginRead
// answers 0 for a read filled at once and for a queued one alike, and a
// queued read may be completed by a Write on another thread and collected
// by another caller before BeginRead returns; so the difference is taken
// where it is known, in OnReadComplete under the source's lock.
thread_local const SampleReadRequest* t_in_begin_read = nullptr;
}  // namespace

SampleReadRequest::SampleReadRequest(int64_t offset,
                                     int32_t length,
                                     uint8_t* buffer,
                                     DWORD_PTR user,
                                     IMediaSample* sample,
                                     bool synchronous,
                                     NetworkSourcePin* pin)
    : ReadRequest(offset, length, buffer, synchronous),
      user_(user),
      sample_(sample),
      pin_(pin) {}

SampleReadRequest::~SampleReadRequest() = default;

void SampleReadRequest::OnReadComplete() {
  if (t_in_begin_read == this && pin_)
    pin_->AddFinishedRequest(this);
}

SampleReadRequest::ScopedBeginRead::ScopedBeginRead(
    const SampleReadRequest* request) {
  t_in_begin_read = request;
}

SampleReadRequest::ScopedBeginRead::~ScopedBeginRead() {
  t_in_begin_read = nullptr;
}

}  // namespace media_plugin
