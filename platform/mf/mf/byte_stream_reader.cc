#include "platform/mf/mf/byte_stream_reader.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/condition_variable.h"
#include "platform/base/logging.h"

namespace mf {

using Microsoft::WRL::ComPtr;

// One outstanding BeginRead. It owns the buffer the byte stream fills, so a
// read abandoned by Abort can still complete safely later; its Invoke always
// calls EndRead, which is where byte streams release what a read holds.
class ByteStreamReadOp final : public com::RefCounted<IMFAsyncCallback> {
 public:
  ByteStreamReadOp(IMFByteStream* stream, ULONG size)
      : stream_(stream), buffer_(size) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ULONG read = 0;
    HRESULT hr = stream_->EndRead(result, &read);
    base::AutoLock lock(op_lock_);
    done_ = true;
    hr_ = hr;
    bytes_ = read;
    done_cv_.Broadcast();
    return S_OK;
  }

  BYTE* buffer() { return buffer_.data(); }
  ULONG capacity() const { return static_cast<ULONG>(buffer_.size()); }

  // Waits for the completion or for |aborted| (read under op_lock_ after
  // every wake-up; Wake signals a change). True when the read completed.
  bool Wait(const bool* aborted, base::Lock* abort_lock) {
    base::AutoLock lock(op_lock_);
    while (!done_) {
      {
        base::AutoLock check(*abort_lock);
        if (*aborted)
          return false;
      }
      done_cv_.Wait();
    }
    return true;
  }
  void Wake() {
    base::AutoLock lock(op_lock_);
    done_cv_.Broadcast();
  }
  HRESULT result() {
    base::AutoLock lock(op_lock_);
    return hr_;
  }
  ULONG bytes() {
    base::AutoLock lock(op_lock_);
    return bytes_;
  }

 private:
  ~ByteStreamReadOp() = default;

  const ComPtr<IMFByteStream> stream_;
  std::vector<BYTE> buffer_;
  base::Lock op_lock_;
  base::ConditionVariable done_cv_{&op_lock_};
  bool done_ = false;
  HRESULT hr_ = S_OK;
  ULONG bytes_ = 0;
};

ByteStreamReader::ByteStreamReader(IMFByteStream* stream) : stream_(stream) {
  DWORD caps = 0;
  if (SUCCEEDED(stream_->GetCapabilities(&caps)))
    seekable_ = (caps & MFBYTESTREAM_IS_SEEKABLE) != 0;
  QWORD length = 0;
  if (SUCCEEDED(stream_->GetLength(&length)) &&
      length <= static_cast<QWORD>(std::numeric_limits<int64_t>::max()))
    length_ = static_cast<int64_t>(length);
  QWORD position = 0;
  if (SUCCEEDED(stream_->GetCurrentPosition(&position)) &&
      position <= static_cast<QWORD>(std::numeric_limits<int64_t>::max()))
    position_ = static_cast<int64_t>(position);
}

ByteStreamReader::~ByteStreamReader() = default;

int ByteStreamReader::Read(uint8_t* buf, int size) {
  if (size <= 0)
    return 0;
  if (length_ >= 0 && position_ >= length_)
    return 0;
  auto op = com::Adopt<ByteStreamReadOp>(
      new ByteStreamReadOp(stream_.Get(), static_cast<ULONG>(size)));
  {
    base::AutoLock lock(abort_lock_);
    if (aborted_)
      return -1;
    current_op_ = op;
  }
  auto clear_current = [this] {
    base::AutoLock lock(abort_lock_);
    current_op_.Reset();
  };
  // Every read names its position: other users of the byte stream may have
  // moved it.
  HRESULT hr = stream_->SetCurrentPosition(static_cast<QWORD>(position_));
  if (SUCCEEDED(hr))
    hr = stream_->BeginRead(op->buffer(), op->capacity(), op.Get(), nullptr);
  if (FAILED(hr)) {
    clear_current();
    // Logged as a warning: whether a failed read is fatal is the demuxer's
    // call, and the source reports that.
    NPM_LOG(kWarning,
            "byte stream read: starting %d bytes at %lld failed (hr=0x%08x)",
            size, static_cast<long long>(position_), static_cast<unsigned>(hr));
    read_failed_ = true;
    return -1;
  }
  bool completed = op->Wait(&aborted_, &abort_lock_);
  clear_current();
  if (!completed) {
    NPM_LOG(kDebug, "byte stream read: aborted at %lld",
            static_cast<long long>(position_));
    read_failed_ = true;
    return -1;
  }
  if (FAILED(op->result())) {
    NPM_LOG(kWarning, "byte stream read: %d bytes at %lld failed (hr=0x%08x)",
            size, static_cast<long long>(position_),
            static_cast<unsigned>(op->result()));
    read_failed_ = true;
    return -1;
  }
  ULONG got = op->bytes();
  if (got > static_cast<ULONG>(size))
    got = static_cast<ULONG>(size);  // a byte stream must not overfill
  if (got == 0) {
    // A byte stream that ends before its announced length is truncated.
    read_failed_ = length_ >= 0 && position_ < length_;
    if (read_failed_) {
      NPM_LOG(kWarning,
              "byte stream read: the stream ended at %lld of its %lld bytes",
              static_cast<long long>(position_),
              static_cast<long long>(length_));
    }
    return 0;
  }
  memcpy(buf, op->buffer(), got);
  position_ += got;
  return static_cast<int>(got);
}

int64_t ByteStreamReader::Seek(int64_t pos) {
  if (pos < 0 || (!seekable_ && pos != position_))
    return -1;
  position_ = pos;
  return pos;
}

int64_t ByteStreamReader::Size() {
  return length_;
}

bool ByteStreamReader::IsSeekable() {
  return seekable_;
}

void ByteStreamReader::Abort() {
  ComPtr<ByteStreamReadOp> op;
  {
    base::AutoLock lock(abort_lock_);
    aborted_ = true;
    op = current_op_;
  }
  if (op)
    op->Wake();
}

}  // namespace mf
