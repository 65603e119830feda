// The demuxer's view of an IMFByteStream: every read is an asynchronous
// BeginRead/EndRead pair, as Media Foundation's own sources read, waited for
// on the demuxing thread. Abort wakes a waiting read, so a byte stream that
// never answers cannot hold up a shutdown.
#ifndef PLATFORM_MF_MF_BYTE_STREAM_READER_H_
#define PLATFORM_MF_MF_BYTE_STREAM_READER_H_

#include <cstdint>

#include "platform/base/lock.h"
#include "platform/codec/byte_reader.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class ByteStreamReadOp;

class ByteStreamReader : public codec::ByteReader {
 public:
  explicit ByteStreamReader(IMFByteStream* stream);
  ~ByteStreamReader() override;

  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;

  // codec::ByteReader. Read returns 0 at the end of the stream and -1 when
  // the byte stream fails or the reader was aborted.
  int Read(uint8_t* buf, int size) override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  bool IsSeekable() override;

  // Makes the waiting read and every later one fail. Any thread.
  void Abort();
  // Why the last read ended the data: true for a failure, false for the end.
  bool read_failed() const { return read_failed_; }

 private:
  const ComPtr<IMFByteStream> stream_;
  int64_t position_ = 0;  // demuxing thread only
  int64_t length_ = -1;
  bool seekable_ = false;
  bool read_failed_ = false;

  base::Lock abort_lock_;  // guards aborted_ and current_op_
  bool aborted_ = false;
  ComPtr<ByteStreamReadOp> current_op_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_BYTE_STREAM_READER_H_
