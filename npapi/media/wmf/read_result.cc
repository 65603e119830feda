/*
 * Holds the byte count and request pointer of one finished read for whoever ends that read.
 */
#include "npapi/media/wmf/read_result.h"

namespace media_plugin {

ReadResult::ReadResult(int32_t bytes_read, MfReadRequest* request)
    : bytes_read_(bytes_read), request_(request) {}

ReadResult::~ReadResult() = default;

HRESULT STDMETHODCALLTYPE ReadResult::QueryInterface(REFIID iid, void** out) {
  if (!out)
    return E_POINTER;
  // Both ids yield the same IUnknown pointer, so a caller asking for IID_MfReadResult must cast it
  // down to ReadResult.
  if (iid == IID_IUnknown || iid == IID_MfReadResult)
    return com::QiHit(static_cast<IUnknown*>(this), out);
  return com::QiMiss(out);
}

HRESULT ReadResult::GetBytesRead(int32_t* bytes_read) {
  if (!bytes_read)
    return E_POINTER;
  *bytes_read = bytes_read_;
  return S_OK;
}

MfReadRequest* ReadResult::GetRequest() {
  return request_;
}

}  // namespace media_plugin
