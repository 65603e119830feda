/*
 * Gives a read its default behaviour: an abort only sets a flag, completion does nothing, and a
 * cancelled request may be destroyed.
 */
#include "npapi/media/read_request.h"

namespace media_plugin {

ReadRequest::ReadRequest(int64_t offset,
                         int32_t length,
                         uint8_t* buffer,
                         bool synchronous)
    : range_(offset, length), buffer_(buffer), synchronous_(synchronous) {}

ReadRequest::~ReadRequest() = default;

void ReadRequest::Abort() {
  aborted_ = true;
}

void ReadRequest::OnReadComplete() {}

bool ReadRequest::ReleaseOnCancel() {
  return true;
}

}  // namespace media_plugin
