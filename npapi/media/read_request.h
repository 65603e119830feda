// One read of a byte range of the media resource into a caller's buffer.
#ifndef NPAPI_MEDIA_READ_REQUEST_H_
#define NPAPI_MEDIA_READ_REQUEST_H_

#include <stdint.h>

#include "npapi/media/byte_range.h"

namespace media_plugin {

// The record that a reader, the network source and the byte cache share.
// Readers derive from it to learn when a read finished. Flags and the
// transferred count are touched only under the network source's lock.
class ReadRequest {
 public:
  // Byte offset + i of the resource goes to buffer[i].
  ReadRequest(int64_t offset,
              int32_t length,
              uint8_t* buffer,
              bool synchronous);
  ReadRequest(const ReadRequest&) = delete;
  ReadRequest& operator=(const ReadRequest&) = delete;
  virtual ~ReadRequest();

  // Called when the stream ends with the request still queued.
  virtual void Abort();
  // Called exactly once, with the source's lock held, when the request has
  // been filled. Must return without calling back into the source.
  virtual void OnReadComplete();
  // Whether cancelling pending reads destroys this request.
  virtual bool ReleaseOnCancel();

  bool IsComplete() const { return transferred_ == range_.length; }

  void AddTransferred(int32_t n) { transferred_ += n; }
  void ResetTransferred() { transferred_ = 0; }
  void SetCancelled() { cancelled_ = true; }

  const ByteRange& range() const { return range_; }
  uint8_t* buffer() const { return buffer_; }
  bool synchronous() const { return synchronous_; }
  bool aborted() const { return aborted_; }
  bool cancelled() const { return cancelled_; }
  int32_t transferred() const { return transferred_; }

 private:
  const ByteRange range_;
  uint8_t* const buffer_;
  const bool synchronous_;
  bool aborted_ = false;
  bool cancelled_ = false;
  int32_t transferred_ = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_READ_REQUEST_H_
