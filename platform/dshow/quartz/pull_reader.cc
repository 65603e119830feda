#include "platform/dshow/quartz/pull_reader.h"

#include <string.h>

#include <algorithm>

namespace quartz {

namespace {
constexpr REFERENCE_TIME kUnitsPerByte = 10000000;
// How long one WaitForNext waits before the flush flag is looked at again.
constexpr DWORD kWaitSliceMs = 200;
// Blocks kept behind the read position, for demuxers that step back a little.
constexpr int64_t kKeepBehind = 4;
}  // namespace

PullReader::PullReader(IAsyncReader* reader) : reader_(reader) {}

PullReader::~PullReader() {
  DropOutstanding();
  if (allocator_)
    allocator_->Decommit();
}

HRESULT PullReader::Initialize() {
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader_->Length(&total, &available);
  if (FAILED(hr))
    return hr;
  length_ = total;
  ALLOCATOR_PROPERTIES want = {kReadAhead * 2, kBlockSize, 1, 0};
  hr = reader_->RequestAllocator(nullptr, &want, allocator_.GetAddressOf());
  if (FAILED(hr) || !allocator_)
    return FAILED(hr) ? hr : E_FAIL;
  ALLOCATOR_PROPERTIES actual = {};
  allocator_->GetProperties(&actual);
  align_ = std::max<LONG>(1, actual.cbAlign);
  if (actual.cbBuffer < kBlockSize) {
    // The reader chose its own sizes; ask for ours.
    allocator_->Decommit();
    if (FAILED(allocator_->SetProperties(&want, &actual)) ||
        actual.cbBuffer < kBlockSize)
      return VFW_E_BADALIGN;
  }
  return allocator_->Commit();
}

void PullReader::BeginFlush() {
  flushing_.store(true);
  reader_->BeginFlush();
  // Wakes a request waiting for a free buffer.
  if (allocator_)
    allocator_->Decommit();
}

void PullReader::EndFlush() {
  // Sources hand back the requests a flush aborted; take them all.
  for (int i = 0; i < 64 && !outstanding_.empty(); ++i) {
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    reader_->WaitForNext(0, &sample, &user);
    if (!sample)
      break;
    outstanding_.erase(static_cast<int64_t>(user));
  }
  DropOutstanding();
  cache_.clear();
  reader_->EndFlush();
  if (allocator_)
    allocator_->Commit();
  flushing_.store(false);
}

void PullReader::DropOutstanding() {
  outstanding_.clear();
}

int64_t PullReader::Seek(int64_t pos) {
  if (pos < 0 || (length_ > 0 && pos > length_))
    return -1;
  position_ = pos;
  return pos;
}

int PullReader::Read(uint8_t* buf, int size) {
  if (size <= 0)
    return 0;
  if (flushing_.load()) {
    last_error_ = VFW_E_WRONG_STATE;
    failed_ = true;
    return -1;
  }
  if (length_ > 0 && position_ >= length_)
    return 0;
  int n = streaming_ ? ReadStreaming(buf, size) : ReadSync(buf, size);
  if (n < 0)
    failed_ = true;
  return n;
}

LONG PullReader::ReadUpToEnd(int64_t offset, LONG size, uint8_t* buf) {
  // A short read does not say how much it read: ask for less until a read
  // is whole. Only a source that gave no length needs this, at its end.
  LONG got = 0;
  LONG n = size / 2;
  while (n > 0 && got < size) {
    if (flushing_.load())
      return -1;
    n = std::min(n, size - got);
    HRESULT hr = reader_->SyncRead(offset + got, n, buf + got);
    if (hr == VFW_E_WRONG_STATE)
      return -1;
    if (hr == S_OK)
      got += n;  // whole: the end is further on
    else
      n /= 2;
  }
  return got;
}

int PullReader::ReadSync(uint8_t* buf, int size) {
  LONG n = size;
  if (length_ > 0 && position_ + n > length_)
    n = static_cast<LONG>(length_ - position_);
  HRESULT hr = reader_->SyncRead(position_, n, buf);
  if (hr != S_OK && length_ <= 0 && hr != VFW_E_WRONG_STATE) {
    n = ReadUpToEnd(position_, n, buf);
    if (n < 0) {
      last_error_ = VFW_E_WRONG_STATE;
      return -1;
    }
    position_ += n;
    return n;
  }
  if (hr == S_FALSE) {
    // Short read at the end of the data: the source does not say how much
    // it read, so treat it as the end.
    return 0;
  }
  if (FAILED(hr)) {
    last_error_ = hr;
    return -1;
  }
  position_ += n;
  return n;
}

int PullReader::ReadStreaming(uint8_t* buf, int size) {
  const int64_t block = position_ / kBlockSize;
  // Forget blocks well behind us.
  while (!cache_.empty() && cache_.begin()->first < block - kKeepBehind)
    cache_.erase(cache_.begin());
  for (;;) {
    auto it = cache_.find(block);
    if (it != cache_.end()) {
      const Block& b = it->second;
      const int64_t offset = position_ - block * kBlockSize;
      if (offset >= static_cast<int64_t>(b.data.size()))
        return 0;  // a short last block
      int n = static_cast<int>(std::min<int64_t>(size, b.data.size() - offset));
      memcpy(buf, b.data.data() + offset, n);
      position_ += n;
      // Keep the requests ahead of the reader.
      RequestAhead(block + 1);
      return n;
    }
    HRESULT hr = RequestAhead(block);
    if (FAILED(hr) && outstanding_.find(block) == outstanding_.end()) {
      if (length_ <= 0 && hr != VFW_E_WRONG_STATE) {
        // A source that gave no length may refuse a block that runs past
        // its end: the bytes up to the end are still there.
        Block& b = cache_[block];
        b.data.resize(kBlockSize);
        const LONG got =
            ReadUpToEnd(block * kBlockSize, kBlockSize, b.data.data());
        if (got < 0) {
          cache_.erase(block);
          last_error_ = VFW_E_WRONG_STATE;
          return -1;
        }
        b.data.resize(got);
        continue;
      }
      last_error_ = hr;
      return length_ > 0 ? -1 : 0;
    }
    hr = CollectOne();
    if (FAILED(hr)) {
      last_error_ = hr;
      return -1;
    }
  }
}

HRESULT PullReader::RequestAhead(int64_t first) {
  HRESULT result = S_OK;
  for (int64_t b = first; b < first + kReadAhead; ++b) {
    const int64_t offset = b * kBlockSize;
    if (length_ > 0 && offset >= length_)
      break;
    if (cache_.count(b) || outstanding_.count(b))
      continue;
    ComPtr<IMediaSample> sample;
    HRESULT hr = allocator_->GetBuffer(sample.GetAddressOf(), nullptr, nullptr,
                                       AM_GBF_NOWAIT);
    if (FAILED(hr)) {
      // Every buffer is out: wait for the ones asked for already.
      if (b == first && outstanding_.empty())
        result = hr;
      break;
    }
    LONG n = kBlockSize;
    if (length_ > 0 && offset + n > length_)
      n = static_cast<LONG>(length_ - offset);
    REFERENCE_TIME start = offset * kUnitsPerByte;
    REFERENCE_TIME stop = (offset + n) * kUnitsPerByte;
    sample->SetTime(&start, &stop);
    hr = reader_->Request(sample.Get(), static_cast<DWORD_PTR>(b));
    if (FAILED(hr)) {
      if (b == first)
        result = hr;
      break;
    }
    outstanding_[b] = std::move(sample);
  }
  return result;
}

HRESULT PullReader::CollectOne() {
  if (outstanding_.empty())
    return E_FAIL;
  for (;;) {
    if (flushing_.load())
      return VFW_E_WRONG_STATE;
    IMediaSample* sample = nullptr;
    DWORD_PTR user = 0;
    HRESULT hr = reader_->WaitForNext(kWaitSliceMs, &sample, &user);
    if (hr == VFW_E_TIMEOUT && !sample)
      continue;
    if (!sample)
      return FAILED(hr) ? hr : E_FAIL;
    auto it = outstanding_.find(static_cast<int64_t>(user));
    if (it == outstanding_.end() || it->second.Get() != sample)
      return E_UNEXPECTED;  // not one of ours
    ComPtr<IMediaSample> owned = std::move(it->second);
    outstanding_.erase(it);
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(owned->GetTime(&start, &stop)))
      return E_UNEXPECTED;
    BYTE* p = nullptr;
    owned->GetPointer(&p);
    int64_t n = (stop - start) / kUnitsPerByte;
    if (!p || n < 0 || n > owned->GetSize())
      return E_UNEXPECTED;
    if (hr == S_FALSE && length_ <= 0) {
      // The end of a source that gave no length: keep what it has.
      const int64_t offset = start / kUnitsPerByte;
      LONG got = ReadUpToEnd(offset, static_cast<LONG>(n), p);
      if (got < 0)
        return VFW_E_WRONG_STATE;
      n = got;
    } else if (hr != S_OK) {
      return FAILED(hr) ? hr : E_ABORT;  // the read was cut short
    }
    Block& b = cache_[static_cast<int64_t>(user)];
    b.data.assign(p, p + n);
    return S_OK;
  }
}

}  // namespace quartz
