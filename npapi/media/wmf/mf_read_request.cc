#include "npapi/media/wmf/mf_read_request.h"

#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/read_result.h"

namespace media_plugin {

MfReadRequest::MfReadRequest(int64_t offset,
                             int32_t length,
                             uint8_t* buffer,
                             bool synchronous,
                             IUnknown* state,
                             IMFAsyncCallback* callback,
                             MfLibrary* library)
    : ReadRequest(offset, length, buffer, synchronous),
      state_(state),
      callback_(callback),
      library_(library) {
  if (state_)
    state_->AddRef();
  if (callback_)
    callback_->AddRef();
}

MfReadRequest::~MfReadRequest() {
  if (callback_)
    callback_->Release();
  if (state_)
    state_->Release();
}

void MfReadRequest::Abort() {
  ReadRequest::Abort();
  OnReadComplete();
}

void MfReadRequest::OnReadComplete() {
  if (!callback_)
    return;
  ReadResult* result = new ReadResult(transferred(), this);
  result->AddRef();
  IMFAsyncResult* async_result = nullptr;
  HRESULT hr =
      library_->MFCreateAsyncResult(result, callback_, state_, &async_result);
  // From here the async result holds the only reference: the work queue
  // thread may use the read result as soon as it is queued, and its count
  // is not atomic.
  result->Release();
  // Once queued, EndRead may delete this request on a work-queue thread at
  // any moment: finish with every field before the put.
  IMFAsyncCallback* callback = callback_;
  callback_ = nullptr;
  if (SUCCEEDED(hr)) {
    completion_queued_ = true;
    if (FAILED(library_->MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                         async_result))) {
      completion_queued_ = false;
    }
  }
  callback->Release();
  if (async_result)
    async_result->Release();
}

bool MfReadRequest::ReleaseOnCancel() {
  return !completion_queued_;
}

}  // namespace media_plugin
