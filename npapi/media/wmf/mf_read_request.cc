#include "npapi/media/wmf/mf_read_request.h"

#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/read_result.h"
#include "platform/base/logging.h"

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
      library_(library) {}

MfReadRequest::~MfReadRequest() = default;

void MfReadRequest::Abort() {
  ReadRequest::Abort();
  OnReadComplete();
}

void MfReadRequest::OnReadComplete() {
  if (!callback_)
    return;
  Microsoft::WRL::ComPtr<IMFAsyncResult> async_result;
  HRESULT hr;
  {
    // From the end of this block the async result holds the only reference:
    // the work queue thread may use the read result as soon as it is queued.
    const Microsoft::WRL::ComPtr<ReadResult> result =
        com::Adopt(new ReadResult(transferred(), this));
    hr = library_->MFCreateAsyncResult(result.Get(), callback_.Get(),
                                       state_.Get(),
                                       async_result.GetAddressOf());
  }
  if (FAILED(hr)) {
    NPM_LOG_ERROR("byte stream read: MFCreateAsyncResult failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
  }
  // Once queued, EndRead may delete this request on a work-queue thread at
  // any moment: finish with every field before the put.
  const Microsoft::WRL::ComPtr<IMFAsyncCallback> callback =
      std::move(callback_);
  if (SUCCEEDED(hr)) {
    completion_queued_ = true;
    hr = library_->MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                   async_result.Get());
    if (FAILED(hr)) {
      completion_queued_ = false;
      NPM_LOG_ERROR("byte stream read: MFPutWorkItemEx failed (hr=0x%08x)",
                    static_cast<unsigned>(hr));
    }
  }
}

bool MfReadRequest::ReleaseOnCancel() {
  return !completion_queued_;
}

}  // namespace media_plugin
