// What a completed asynchronous read hands to its async result: how many
// bytes arrived and the request to collect in EndRead.
#ifndef NPAPI_MEDIA_WMF_READ_RESULT_H_
#define NPAPI_MEDIA_WMF_READ_RESULT_H_

#include <stdint.h>

#include "platform/com/com_ptr.h"

namespace media_plugin {

class MfReadRequest;

// {F4C0DF7C-11B4-46EB-A327-3EE10467AE91}
DEFINE_GUID(IID_MfReadResult,
            0xF4C0DF7C,
            0x11B4,
            0x46EB,
            0xA3,
            0x27,
            0x3E,
            0xE1,
            0x04,
            0x67,
            0xAE,
            0x91);

// A read result belongs to one async result at a time; its creator lets go
// of it before the async result is queued.
class ReadResult : public com::PluginRefCounted<IUnknown> {
 public:
  // request is null for a read completed at the end of the stream. The
  // creator holds the first reference.
  ReadResult(int32_t bytes_read, MfReadRequest* request);

  // IUnknown: IUnknown and IID_MfReadResult.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  virtual HRESULT GetBytesRead(int32_t* bytes_read);
  virtual MfReadRequest* GetRequest();

  // EndRead deletes the request; a second EndRead on the same result must
  // not find it again.
  void ClearRequest() { request_ = nullptr; }

 private:
  ~ReadResult() override;

  int32_t bytes_read_;
  MfReadRequest* request_;  // not owned
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_READ_RESULT_H_
