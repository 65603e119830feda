// The splitter's view of its upstream IAsyncReader as a codec::ByteReader.
// Headers are read synchronously (SyncRead) until streaming starts; then
// aligned blocks are asked for ahead of the read position with Request,
// several at a time, and collected with WaitForNext, as a parser pulls.
#ifndef PLATFORM_DSHOW_QUARTZ_PULL_READER_H_
#define PLATFORM_DSHOW_QUARTZ_PULL_READER_H_

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "platform/codec/byte_reader.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace quartz {

using Microsoft::WRL::ComPtr;

class PullReader : public codec::ByteReader {
 public:
  static constexpr LONG kBlockSize = 32 * 1024;
  static constexpr int kReadAhead = 4;

  explicit PullReader(IAsyncReader* reader);
  ~PullReader() override;

  // Queries the length and sets up the allocator for streaming reads.
  HRESULT Initialize();
  // Streaming (asynchronous) or header (synchronous) reads.
  void SetStreaming(bool streaming) { streaming_ = streaming; }

  // From the thread that stops streaming: wakes a blocked read, which then
  // fails, and refuses further reads until EndFlush.
  void BeginFlush();
  // After the reading thread has gone: collects what the source still
  // returns, drops the rest, and lets reads work again.
  void EndFlush();

  // codec::ByteReader
  int Read(uint8_t* buf, int size) override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override { return length_ > 0 ? length_ : -1; }
  bool IsSeekable() override { return true; }

  HRESULT last_error() const { return last_error_; }
  // Whether a read failed since the last call.
  bool TakeFailed() { return std::exchange(failed_, false); }

 private:
  struct Block {
    std::vector<uint8_t> data;
  };
  int ReadSync(uint8_t* buf, int size);
  // Reads what there is of |size| bytes at |offset| when the source's end is
  // not known; the count, or -1 when a flush came.
  LONG ReadUpToEnd(int64_t offset, LONG size, uint8_t* buf);
  int ReadStreaming(uint8_t* buf, int size);
  // Issues requests for blocks [first, first + kReadAhead) not yet asked for.
  HRESULT RequestAhead(int64_t first);
  // Waits for one outstanding request to complete.
  HRESULT CollectOne();
  void DropOutstanding();

  ComPtr<IAsyncReader> reader_;
  ComPtr<IMemAllocator> allocator_;
  LONG align_ = 1;
  int64_t length_ = 0;
  int64_t position_ = 0;
  bool streaming_ = false;
  std::atomic<bool> flushing_{false};
  HRESULT last_error_ = S_OK;
  bool failed_ = false;
  std::map<int64_t, Block> cache_;  // by block index
  std::map<int64_t, ComPtr<IMediaSample>> outstanding_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_PULL_READER_H_
