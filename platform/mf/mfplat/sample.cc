// IMFSample: attributes, flags, optional time and duration, and an ordered
// list of buffers.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attributes_impl.h"
#include "platform/mf/mfplat/exports.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

// Holds a media sample as references to buffers in order, with flags and optional times, all
// guarded by sample_lock_. Methods that need the combined size or bytes go through TotalLocked and
// CopyLocked, which expect that lock to be held already. Joining the buffers replaces the list
// with a single new buffer, while copying to a caller's buffer leaves the list as it was.
class Sample final : public com::RefCounted<AttributesImpl<IMFSample>> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
        riid == IID_IMFSample) {
      return com::QiHit(static_cast<IMFSample*>(this), ppv);
    }
    return com::QiMiss(ppv);
  }

  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) override {
    if (!pdwSampleFlags)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    *pdwSampleFlags = flags_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) override {
    std::lock_guard<std::mutex> hold(sample_lock_);
    flags_ = dwSampleFlags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override {
    if (!phnsSampleTime)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    // Zero is a valid timestamp, so a separate flag records whether one was set. On this failure
    // the output isn't written.
    if (!has_time_)
      return MF_E_NO_SAMPLE_TIMESTAMP;
    *phnsSampleTime = time_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override {
    std::lock_guard<std::mutex> hold(sample_lock_);
    time_ = hnsSampleTime;
    has_time_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetSampleDuration(LONGLONG* phnsSampleDuration) override {
    if (!phnsSampleDuration)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    if (!has_duration_)
      return MF_E_NO_SAMPLE_DURATION;
    *phnsSampleDuration = duration_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetSampleDuration(LONGLONG hnsSampleDuration) override {
    std::lock_guard<std::mutex> hold(sample_lock_);
    duration_ = hnsSampleDuration;
    has_duration_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override {
    if (!pdwBufferCount)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
    if (!ppBuffer)
      return E_POINTER;
    *ppBuffer = nullptr;
    std::lock_guard<std::mutex> hold(sample_lock_);
    // Also covers an empty list, where even index 0 is refused; the output is already null by
    // then.
    if (dwIndex >= buffers_.size())
      return E_INVALIDARG;
    buffers_[dwIndex].CopyTo(ppBuffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
    if (ppBuffer)
      *ppBuffer = nullptr;
    std::lock_guard<std::mutex> hold(sample_lock_);
    if (buffers_.empty())
      return E_UNEXPECTED;
    // A single buffer is returned as it is, with no copy. With two or more, say 100 and 50 bytes,
    // a new 150-byte buffer is filled and takes their place, so a later call finds one buffer and
    // copies nothing.
    if (buffers_.size() > 1) {
      DWORD total = 0;
      if (FAILED(TotalLocked(&total)))
        return E_INVALIDARG;
      ComPtr<IMFMediaBuffer> joined;
      HRESULT hr = MFCreateMemoryBuffer(total, joined.ReleaseAndGetAddressOf());
      if (FAILED(hr))
        return hr;
      hr = CopyLocked(joined.Get());
      if (FAILED(hr))
        return hr;
      // The list is touched only after the copy has succeeded, so an earlier error leaves the
      // sample with its original buffers.
      buffers_.clear();
      buffers_.push_back(std::move(joined));
    }
    buffers_[0].CopyTo(ppBuffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer)
      return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(sample_lock_);
    // Keeps a reference rather than copying the bytes, so later changes to the buffer show through
    // the sample. The same buffer may be added more than once.
    buffers_.emplace_back(pBuffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) override {
    std::lock_guard<std::mutex> hold(sample_lock_);
    if (dwIndex >= buffers_.size())
      return E_INVALIDARG;
    // Later buffers move down by one, so indexes above this one change.
    buffers_.erase(buffers_.begin() + dwIndex);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    std::lock_guard<std::mutex> hold(sample_lock_);
    buffers_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override {
    if (!pcbTotalLength)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    return TotalLocked(pcbTotalLength);
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(sample_lock_);
    return CopyLocked(pBuffer);
  }

 private:
  ~Sample() = default;

  // Adds up the current lengths, giving 0 for an empty list. On failure total is left unwritten.
  HRESULT TotalLocked(DWORD* total) {
    uint64_t sum = 0;
    for (const auto& buffer : buffers_) {
      DWORD length = 0;
      buffer->GetCurrentLength(&length);
      sum += length;
    }
    // The 64-bit sum makes overflow visible: two buffers of 3,000,000,000 bytes add up to
    // 6,000,000,000 and are refused, where a 32-bit sum would wrap to 1,705,032,704.
    if (sum > 0xFFFFFFFFu)
      return E_INVALIDARG;
    *total = static_cast<DWORD>(sum);
    return S_OK;
  }

  HRESULT CopyLocked(IMFMediaBuffer* dest) {
    DWORD total = 0;
    HRESULT hr = TotalLocked(&total);
    if (FAILED(hr))
      return hr;
    BYTE* out = nullptr;
    DWORD max = 0;
    hr = dest->Lock(&out, &max, nullptr);
    if (FAILED(hr))
      return hr;
    // Checked before any byte is written, so a destination that is too small keeps its contents.
    // This exit must unlock too, as the Lock above succeeded.
    if (max < total) {
      dest->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    DWORD offset = 0;
    for (const auto& buffer : buffers_) {
      BYTE* data = nullptr;
      DWORD length = 0;
      if (FAILED(buffer->Lock(&data, nullptr, &length)))
        continue;
      // A buffer may have grown since the total was taken.
      length = std::min(length, max - offset);
      // The clamp keeps offset from passing max, so the unsigned max - offset can't wrap. With max
      // 150 and 100 bytes written, a second buffer grown from 50 to 80 contributes only 50.
      memcpy(out + offset, data, length);
      offset += length;
      buffer->Unlock();
    }
    dest->Unlock();
    // The length set is the number of bytes written, which can differ from the total taken
    // earlier.
    return dest->SetCurrentLength(offset);
  }

  std::mutex sample_lock_;
  DWORD flags_ = 0;
  bool has_time_ = false;
  bool has_duration_ = false;
  LONGLONG time_ = 0;
  LONGLONG duration_ = 0;
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

}  // namespace
}  // namespace mfplat

// A new sample has no buffers, time or duration, so reading either time fails until it is set.
MFPLAT_EXPORT HRESULT MFCreateSample(IMFSample** ppIMFSample) {
  if (!ppIMFSample)
    return E_POINTER;
  *ppIMFSample = new mfplat::Sample();
  return S_OK;
}
