#include "platform/mf/mf/media_stream.h"

#include "platform/mf/mf/media_source.h"

namespace mf {

using Microsoft::WRL::ComPtr;

MediaStream::MediaStream(MediaSource* source,
                         int index,
                         IMFStreamDescriptor* descriptor,
                         IMFMediaEventQueue* queue)
    : index_(index), descriptor_(descriptor), source_(source), queue_(queue) {}

MediaStream::~MediaStream() = default;

ComPtr<IMFMediaEventQueue> MediaStream::TakeQueue() {
  base::AutoLock lock(stream_lock_);
  return queue_;
}

HRESULT MediaStream::Queue(MediaEventType type,
                           HRESULT status,
                           const PROPVARIANT* value) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->QueueEventParamVar(type, GUID_NULL, status, value);
}

HRESULT MediaStream::QueueUnknown(MediaEventType type,
                                  HRESULT status,
                                  IUnknown* value) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->QueueEventParamUnk(type, GUID_NULL, status, value);
}

void MediaStream::Shutdown() {
  ComPtr<IMFMediaEventQueue> queue;
  ComPtr<MediaSource> source;
  {
    base::AutoLock lock(stream_lock_);
    queue = std::move(queue_);
    source = std::move(source_);
  }
  if (queue)
    queue->Shutdown();
}

HRESULT MediaStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator ||
      riid == IID_IMFMediaStream)
    return com::QiHit(static_cast<IMFMediaStream*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->GetEvent(flags, event);
}

HRESULT MediaStream::BeginGetEvent(IMFAsyncCallback* callback,
                                   IUnknown* state) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->BeginGetEvent(callback, state);
}

HRESULT MediaStream::EndGetEvent(IMFAsyncResult* result,
                                 IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->EndGetEvent(result, event);
}

HRESULT MediaStream::QueueEvent(MediaEventType type,
                                REFGUID extended_type,
                                HRESULT status,
                                const PROPVARIANT* value) {
  ComPtr<IMFMediaEventQueue> queue = TakeQueue();
  if (!queue)
    return MF_E_SHUTDOWN;
  return queue->QueueEventParamVar(type, extended_type, status, value);
}

HRESULT MediaStream::GetMediaSource(IMFMediaSource** source) {
  if (!source)
    return E_POINTER;
  base::AutoLock lock(stream_lock_);
  *source = nullptr;
  if (!source_)
    return MF_E_SHUTDOWN;
  *source = source_.Get();
  (*source)->AddRef();
  return S_OK;
}

HRESULT MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (!descriptor)
    return E_POINTER;
  {
    base::AutoLock lock(stream_lock_);
    if (!source_) {
      *descriptor = nullptr;
      return MF_E_SHUTDOWN;
    }
  }
  return descriptor_.CopyTo(descriptor);
}

HRESULT MediaStream::RequestSample(IUnknown* token) {
  ComPtr<MediaSource> source;
  {
    base::AutoLock lock(stream_lock_);
    source = source_;
  }
  if (!source)
    return MF_E_SHUTDOWN;
  return source->OnSampleRequest(index_);
}

}  // namespace mf
