// One contiguous stretch of the media resource, stored in a temporary file.
#ifndef NPAPI_MEDIA_BYTE_CACHE_BLOCK_H_
#define NPAPI_MEDIA_BYTE_CACHE_BLOCK_H_

#include <stdint.h>

#include <vector>

#include "npapi/media/byte_range.h"
#include "npapi/media/byte_range_set.h"
#include "platform/win32/windows.h"

namespace media_plugin {

class ReadRequest;

// Byte p of the resource lies at file position p - start. The block accepts
// writes up to its limit and serves reads within its window: from start to
// the farthest byte written plus 10 MiB, but never past the limit or the
// largest end a resource can have.
class ByteCacheBlock {
 public:
  // How far past its data a block keeps accepting writes.
  static constexpr int64_t kWindowSlack = 0xA00000;

  // Creates the backing file; when that fails the block still exists and
  // every write into it fails.
  explicit ByteCacheBlock(int64_t start);
  ByteCacheBlock(const ByteCacheBlock&) = delete;
  ByteCacheBlock& operator=(const ByteCacheBlock&) = delete;
  ~ByteCacheBlock();

  ByteRange Window() const;
  // Lowers the limit to `x` unless the block starts after `x`.
  void SetLimit(int64_t x);
  // Stores the part of `range` that falls in [start, limit); `data` holds
  // the bytes of the whole range.
  void Write(const ByteRange& range, const uint8_t* data);
  // Copies the first present piece of the request's range into its buffer.
  void Read(ReadRequest* request);
  int64_t PresentBytesIn(const ByteRange& range) const;
  int64_t FirstMissing(int64_t position) const;
  Coverage Classify(const ByteRange& range) const;

  int64_t start() const { return extent_.offset; }
  const ByteRange& extent() const { return extent_; }
  int64_t limit() const { return limit_; }
  const ByteRangeSet& present() const { return present_; }
  bool has_file() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  // Bytes written or read, 0 at end of file, -1 on failure.
  int32_t WriteAt(int64_t file_position, const uint8_t* data, int32_t n);
  int32_t ReadAt(int64_t file_position, uint8_t* data, int32_t n);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  ByteRange extent_;
  int64_t limit_ = 0;     // 0: no limit.
  ByteRangeSet present_;  // Absolute resource positions.
  // Reused so that reads and byte counts do not allocate each time.
  mutable std::vector<ByteRange> pieces_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_BYTE_CACHE_BLOCK_H_
