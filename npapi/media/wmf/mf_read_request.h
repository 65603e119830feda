// A read of the network source on behalf of Media Foundation. An
// asynchronous one reports its completion by queueing the caller's callback
// on Media Foundation's standard work queue, so the callback never runs on
// the thread that delivered the bytes.
#ifndef NPAPI_MEDIA_WMF_MF_READ_REQUEST_H_
#define NPAPI_MEDIA_WMF_MF_READ_REQUEST_H_

#include <stdint.h>

#include "npapi/media/read_request.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class MfLibrary;

class MfReadRequest : public ReadRequest {
 public:
  // Takes its own references to state and callback (either may be null; a
  // synchronous read has neither).
  MfReadRequest(int64_t offset,
                int32_t length,
                uint8_t* buffer,
                bool synchronous,
                IUnknown* state,
                IMFAsyncCallback* callback,
                MfLibrary* library);
  ~MfReadRequest() override;

  // Marks the request aborted and completes it with what it has.
  void Abort() override;
  // Queues the callback once; later calls do nothing.
  void OnReadComplete() override;
  // A request whose callback is already queued belongs to the EndRead that
  // callback will make, so cancelling only unqueues it; any other one is
  // destroyed by the network source without its callback ever running.
  bool ReleaseOnCancel() override;

  // Whether a completion is on the work queue, so an EndRead will come.
  bool completion_queued() const { return completion_queued_; }

 private:
  const Microsoft::WRL::ComPtr<IUnknown> state_;       // may be null
  Microsoft::WRL::ComPtr<IMFAsyncCallback> callback_;  // until completion
  MfLibrary* const library_;                           // not owned
  bool completion_queued_ = false;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_MF_READ_REQUEST_H_
