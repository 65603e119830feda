/*
 * Implements a pool of sample objects that point into one shared block of memory. SetProperties
 * fixes the layout, Commit builds the pool, GetBuffer takes a sample out, and the sample's last
 * Release brings it back through ReleaseBuffer. The pool lock guards the free list and the count
 * of samples out; a sample's own fields are not locked and belong to whoever holds it. Memory is
 * freed only when the pool is decommitted with no sample out, or when the allocator is destroyed.
 */
#include "platform/dshow/quartz/memory_allocator.h"

#include <string.h>

#include <atomic>

#include "platform/dshow/quartz/media_type.h"

namespace quartz {

class MediaSample final : public IMediaSample {
 public:
  MediaSample(MemoryAllocator* allocator, BYTE* buffer, LONG size)
      : buffer_(buffer), size_(size) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample)
      return com::QiHit(static_cast<IMediaSample*>(this), ppv);
    return com::QiMiss(ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // Zero means free, not deleted. The owner's reference moves to a local because the allocator
    // may have no other left: it then dies at the end of this block and deletes this sample with
    // it. So no member may be touched after ReleaseBuffer, and the result comes from a local.
    if (left == 0) {
      // Back to the pool, which holds the sample while it is free.
      ComPtr<IMemAllocator> allocator = std::move(owner_);
      // Has to come before ReleaseBuffer, since another thread may be handed the sample as soon as
      // it is in the pool.
      Reset();
      allocator->ReleaseBuffer(this);
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override {
    if (!ppBuffer)
      return E_POINTER;
    *ppBuffer = buffer_;
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return size_; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start,
                                    REFERENCE_TIME* end) override {
    if (!start || !end)
      return E_POINTER;
    if (!has_start_)
      return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    // A start without an end is still a success, but with its own code: a start of 400 gives an
    // end of 401 and VFW_S_NO_STOP_TIME.
    if (!has_end_) {
      *end = start_ + 1;
      return VFW_S_NO_STOP_TIME;
    }
    *end = end_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start,
                                    REFERENCE_TIME* end) override {
    has_start_ = start != nullptr;
    // An end without a start is dropped. Two nulls clear both times.
    has_end_ = start && end;
    start_ = start ? *start : 0;
    end_ = has_end_ ? *end : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override {
    return sync_ ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override {
    sync_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPreroll() override {
    return preroll_ ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override {
    preroll_ = value != FALSE;
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_)
      return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // S_FALSE with a null type means that none is attached to this sample. Otherwise the caller
    // gets a copy and frees it with DeleteMediaType.
    if (!media_type_)
      return S_FALSE;
    *out = CreateMediaType(media_type_->get());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* mt) override {
    if (!mt) {
      media_type_.reset();
      return S_OK;
    }
    media_type_ = std::make_unique<MediaType>(*mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override {
    return discontinuity_ ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override {
    discontinuity_ = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start,
                                         LONGLONG* end) override {
    if (!start || !end)
      return E_POINTER;
    if (!has_media_time_)
      return VFW_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *end = media_end_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start,
                                         LONGLONG* end) override {
    has_media_time_ = start && end;
    media_start_ = start ? *start : 0;
    media_end_ = end ? *end : 0;
    return S_OK;
  }

  // Handed out by the allocator with one reference.
  void HandOut(MemoryAllocator* owner) {
    // A sample in use keeps its allocator alive, and with it the memory behind the buffer. Free
    // samples hold no such reference, or the allocator and its pool would keep each other alive
    // for ever.
    owner_ = owner;
    refs_.store(1);
  }

 private:
  void Reset() {
    has_start_ = has_end_ = has_media_time_ = false;
    sync_ = preroll_ = discontinuity_ = false;
    length_ = 0;
    media_type_.reset();
  }

  ComPtr<IMemAllocator> owner_;  // while handed out
  BYTE* const buffer_;
  const LONG size_;
  std::atomic<ULONG> refs_{0};
  bool has_start_ = false;
  bool has_end_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  bool has_media_time_ = false;
  LONGLONG media_start_ = 0;
  LONGLONG media_end_ = 0;
  bool sync_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  LONG length_ = 0;
  std::unique_ptr<MediaType> media_type_;
};

MemoryAllocator::MemoryAllocator() = default;

MemoryAllocator::~MemoryAllocator() {
  // No sample can be out here, as each one handed out holds a reference on the allocator.
  std::lock_guard<std::mutex> hold(pool_lock_);
  FreeBuffersLocked();
}

HRESULT MemoryAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMemAllocator)
    return com::QiHit(static_cast<IMemAllocator*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                       ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(pool_lock_);
  if (committed_)
    return VFW_E_ALREADY_COMMITTED;
  // Samples still out after Decommit use memory laid out by the old properties, so these must not
  // change yet.
  if (outstanding_ > 0)
    return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = pRequest->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
  // and is refused.
  if (align <= 0 || (align & (align - 1)) != 0)
    return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 ||
      pRequest->cbPrefix < 0)
    return E_INVALIDARG;
  // Each buffer, prefix included, starts on the alignment.
  int64_t size = pRequest->cbBuffer + pRequest->cbPrefix;
  // The rounding is given to the buffer, so the caller may get more than it asked for: 1000 bytes
  // with prefix 4 and alignment 16 make 1004, rounded up to 1008, and cbBuffer becomes 1004.
  size = (size + align - 1) / align * align;
  if (size > (1 << 28) || pRequest->cBuffers > 1024 ||
      size * pRequest->cBuffers > (int64_t{1} << 30))
    return E_OUTOFMEMORY;
  props_ = *pRequest;
  props_.cbBuffer = static_cast<LONG>(size - pRequest->cbPrefix);
  *pActual = props_;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(pool_lock_);
  *pProps = props_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() {
  std::lock_guard<std::mutex> hold(pool_lock_);
  if (committed_)
    return S_OK;
  // SetProperties accepts zero sizes; they are refused here, as is a Commit with no properties
  // set.
  if (props_.cbBuffer <= 0 || props_.cBuffers <= 0)
    return VFW_E_SIZENOTSET;
  // If samples were still out at the last Decommit, the block and the free list survive and are
  // used again. The properties still fit, because SetProperties is refused while samples are out.
  if (!memory_ && outstanding_ == 0) {
    const size_t stride =
        static_cast<size_t>(props_.cbBuffer) + props_.cbPrefix;
    const size_t align = props_.cbAlign;
    // The extra bytes leave room to move the start up to the alignment: with 16, a block at 1009
    // starts at 1024.
    memory_.reset(new (std::nothrow) uint8_t[stride * props_.cBuffers + align]);
    if (!memory_)
      return E_OUTOFMEMORY;
    uintptr_t base = reinterpret_cast<uintptr_t>(memory_.get());
    base = (base + align - 1) / align * align;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      // The stride is a multiple of the alignment, so each prefix starts aligned and the sample's
      // data follows it.
      BYTE* p = reinterpret_cast<BYTE*>(base + i * stride) + props_.cbPrefix;
      free_.push_back(new MediaSample(this, p, props_.cbBuffer));
    }
  }
  committed_ = true;
  return S_OK;
}

HRESULT MemoryAllocator::Decommit() {
  std::lock_guard<std::mutex> hold(pool_lock_);
  committed_ = false;
  if (outstanding_ == 0)
    FreeBuffersLocked();
  // Wakes all waiters, since each has to see that the pool is decommitted and give up.
  sample_returned_.notify_all();
  return S_OK;
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** ppBuffer,
                                   REFERENCE_TIME* pStartTime,
                                   REFERENCE_TIME* pEndTime,
                                   DWORD dwFlags) {
  if (!ppBuffer)
    return E_POINTER;
  *ppBuffer = nullptr;
  std::unique_lock<std::mutex> hold(pool_lock_);
  // The state is tested anew after each wakeup: another thread may have taken the sample, or
  // Decommit may have run. Decommit wins even if a sample is free.
  for (;;) {
    if (!committed_)
      return VFW_E_NOT_COMMITTED;
    if (!free_.empty())
      break;
    if (dwFlags & AM_GBF_NOWAIT)
      return VFW_E_TIMEOUT;
    sample_returned_.wait(hold);
  }
  MediaSample* sample = free_.back();
  free_.pop_back();
  // Counted before the lock is dropped, so a Decommit that comes in between does not free the
  // memory under this sample.
  ++outstanding_;
  hold.unlock();
  sample->HandOut(this);
  if (pStartTime && pEndTime)
    sample->SetTime(pStartTime, pEndTime);
  *ppBuffer = sample;
  return S_OK;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(pool_lock_);
  free_.push_back(static_cast<MediaSample*>(pBuffer));
  --outstanding_;
  // The last sample back after a Decommit finishes the freeing that Decommit put off. This deletes
  // pBuffer too.
  if (!committed_ && outstanding_ == 0)
    FreeBuffersLocked();
  sample_returned_.notify_one();
  return S_OK;
}

// The caller holds pool_lock_ and no sample may be out, because the buffers of all samples lie in
// memory_.
void MemoryAllocator::FreeBuffersLocked() {
  for (MediaSample* s : free_)
    delete s;
  free_.clear();
  memory_.reset();
}

}  // namespace quartz
