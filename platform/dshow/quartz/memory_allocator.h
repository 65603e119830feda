// CLSID_MemoryAllocator: a fixed pool of aligned buffers handed out as
// media samples. A sample returns to the pool on its last Release; Decommit
// wakes every GetBuffer waiter and frees the memory once all samples are
// back.
#ifndef PLATFORM_DSHOW_QUARTZ_MEMORY_ALLOCATOR_H_
#define PLATFORM_DSHOW_QUARTZ_MEMORY_ALLOCATOR_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace quartz {

class MediaSample;

class MemoryAllocator final : public com::RefCounted<IMemAllocator> {
 public:
  MemoryAllocator();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE
  SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT STDMETHODCALLTYPE
  GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer,
                                      REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  ~MemoryAllocator() override;
  void FreeBuffersLocked();

  // Guards everything below.
  std::mutex pool_lock_;
  std::condition_variable sample_returned_;
  ALLOCATOR_PROPERTIES props_ = {};
  bool committed_ = false;
  std::vector<MediaSample*> free_;  // owned
  int outstanding_ = 0;
  std::unique_ptr<uint8_t[]> memory_;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_MEMORY_ALLOCATOR_H_
