// Every byte of the media resource that has arrived, kept on disk.
#ifndef NPAPI_MEDIA_BYTE_CACHE_H_
#define NPAPI_MEDIA_BYTE_CACHE_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "npapi/media/byte_cache_block.h"
#include "npapi/media/byte_range.h"
#include "npapi/media/byte_range_set.h"

namespace media_plugin {

class ReadRequest;

// A sorted list of blocks, each backed by one temporary file. A write within
// 10 MiB past a block's data extends that block; a write farther away starts
// a new block, so a seek ahead opens a second file instead of a sparse hole.
// Nothing is evicted; the files vanish when the cache is destroyed. No lock:
// the owner serialises every call.
class ByteCache {
 public:
  // Results of Read.
  enum ReadResult {
    kNothingAvailable = 0,
    kFilled = 1,
    kPartlyAvailable = 2,
  };

  ByteCache();
  ByteCache(const ByteCache&) = delete;
  ByteCache& operator=(const ByteCache&) = delete;
  ~ByteCache();

  // Effective only once, with a length in (0, 2^31).
  void SetTotalLength(int64_t length);
  // Stores `range` from `data`. Empty, negative or out-of-limit ranges are
  // refused.
  void Write(const ByteRange& range, const uint8_t* data);
  // 0: no byte of the request is available; 1: the request is filled and
  // complete; 2: some but not all bytes are available, or a file read fell
  // short. The transferred count is touched only on the way to 1 or to a
  // short read.
  int32_t Read(ReadRequest* request);
  bool IsFullyPresent(const ByteRange& range) const;
  // The first absent position at or after `position`, or -1 when every byte
  // from there up to the total length is present.
  int64_t FirstMissing(int32_t position) const;
  int64_t PresentBytes() const;
  int64_t PresentBytesIn(const ByteRange& range) const;
  // Inserts every block's present ranges into `out`, merging across blocks.
  void CollectPresent(ByteRangeSet* out) const;
  // The end of the farthest byte ever written into the last block.
  int64_t DataEnd() const;

  int64_t total_length() const { return total_length_; }
  const std::vector<std::unique_ptr<ByteCacheBlock>>& blocks() const {
    return blocks_;
  }

 private:
  // Starts a block at range.offset, limited by the next block or the end.
  void AddBlock(const ByteRange& range);

  std::vector<std::unique_ptr<ByteCacheBlock>> blocks_;  // Ascending start.
  int64_t total_length_ = 0;                             // 0: not announced.
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_BYTE_CACHE_H_
