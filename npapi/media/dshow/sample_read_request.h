// One IAsyncReader read as a network source read request: the puller's
// sample and cookie travel with it until WaitForNext hands them back.
#ifndef NPAPI_MEDIA_DSHOW_SAMPLE_READ_REQUEST_H_
#define NPAPI_MEDIA_DSHOW_SAMPLE_READ_REQUEST_H_

#include <stdint.h>

#include "npapi/media/read_request.h"
#include "platform/dshow/dshow.h"

namespace media_plugin {

class NetworkSourcePin;

class SampleReadRequest : public ReadRequest {
 public:
  // |pin| receives the request when BeginRead fills it at once; it is null
  // for synchronous reads.
  SampleReadRequest(int64_t offset,
                    int32_t length,
                    uint8_t* buffer,
                    DWORD_PTR user,
                    IMediaSample* sample,
                    bool synchronous,
                    NetworkSourcePin* pin);
  ~SampleReadRequest() override;

  // Runs with the network source's lock held, either inside BeginRead on
  // the reading thread or inside Write on the browser's thread.
  void OnReadComplete() override;

  // Marks the calling thread as being inside BeginRead for this request, so
  // that its completion there can be told from a later one.
  class ScopedBeginRead {
   public:
    explicit ScopedBeginRead(const SampleReadRequest* request);
    ~ScopedBeginRead();
    ScopedBeginRead(const ScopedBeginRead&) = delete;
    ScopedBeginRead& operator=(const ScopedBeginRead&) = delete;
  };

  DWORD_PTR user() const { return user_; }
  IMediaSample* sample() const { return sample_; }

 private:
  const DWORD_PTR user_;
  IMediaSample* const sample_;   // not counted: the puller keeps it
  NetworkSourcePin* const pin_;  // not owned
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_SAMPLE_READ_REQUEST_H_
