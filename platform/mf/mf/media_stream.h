// One stream of a MediaSource: its own event queue (MEStreamStarted,
// MEMediaSample, MEEndOfStream, ...) and sample requests, which the source's
// demuxing thread answers.
#ifndef PLATFORM_MF_MF_MEDIA_STREAM_H_
#define PLATFORM_MF_MF_MEDIA_STREAM_H_

#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class MediaSource;

class MediaStream final : public com::RefCounted<IMFMediaStream> {
 public:
  // |index| is the stream's place among the source's descriptors.
  MediaStream(MediaSource* source,
              int index,
              IMFStreamDescriptor* descriptor,
              IMFMediaEventQueue* queue);

  // Queues an event on this stream; fails after shutdown.
  HRESULT Queue(MediaEventType type, HRESULT status, const PROPVARIANT* value);
  HRESULT QueueUnknown(MediaEventType type, HRESULT status, IUnknown* value);
  // Shuts the event queue down and forgets the source.
  void Shutdown();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags,
                                     IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended_type,
                                       HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFMediaStream
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
  HRESULT STDMETHODCALLTYPE
  GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

 private:
  ~MediaStream();
  ComPtr<IMFMediaEventQueue> TakeQueue();

  const int index_;
  const ComPtr<IMFStreamDescriptor> descriptor_;
  base::Lock stream_lock_;  // guards source_ and queue_
  ComPtr<MediaSource> source_;
  ComPtr<IMFMediaEventQueue> queue_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_MEDIA_STREAM_H_
