#include "npapi/media/wmf/read_result.h"

namespace media_plugin {

ReadResult::ReadResult(int32_t bytes_read, MfReadRequest* request)
    : bytes_read_(bytes_read), request_(request) {}

ReadResult::~ReadResult() = default;

HRESULT STDMETHODCALLTYPE ReadResult::QueryInterface(REFIID iid, void** out) {
  if (!out)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_MfReadResult) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ReadResult::AddRef() {
  ++ref_count_;
  return 1;
}

ULONG STDMETHODCALLTYPE ReadResult::Release() {
  if (--ref_count_ == 0)
    delete this;
  return 1;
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
