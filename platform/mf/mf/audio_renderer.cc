#include "platform/mf/mf/audio_renderer.h"

#include <string>
#include <utility>

#include "platform/audio/null_audio_output.h"
#include "platform/mf/mf/mf_extensions.h"

namespace mf {

using Microsoft::WRL::ComPtr;

HRESULT AudioRenderer::Create(IMFAttributes* attributes, IMFMediaSink** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  std::unique_ptr<audio::AudioOutput> output;
  std::string error;
  WCHAR* named = nullptr;
  UINT32 length = 0;
  if (attributes &&
      SUCCEEDED(attributes->GetAllocatedString(
          MF_AUDIO_RENDERER_ATTRIBUTE_NPM_OUTPUT, &named, &length))) {
    std::string description;
    for (UINT32 i = 0; i < length; ++i) {
      if (named[i] <= 0 || named[i] >= 0x80) {
        CoTaskMemFree(named);
        return E_INVALIDARG;  // output descriptions are ASCII here
      }
      description.push_back(static_cast<char>(named[i]));
    }
    CoTaskMemFree(named);
    output = audio::CreateOutputFromDescription(description, &error);
    if (!output)
      return E_INVALIDARG;
  } else {
    output = audio::CreateDefaultOutput(&error);
    if (!output)
      output = std::make_unique<audio::NullAudioOutput>();
  }
  auto renderer = com::Adopt<AudioRenderer>(new AudioRenderer());
  auto stream = com::Adopt<AudioStreamSink>(new AudioStreamSink(
      static_cast<IMFMediaSink*>(renderer.Get()), std::move(output)));
  HRESULT hr = stream->Initialize();
  if (FAILED(hr)) {
    stream->Shutdown();
    return hr;
  }
  renderer->stream_ = stream;
  *out = static_cast<IMFMediaSink*>(renderer.Detach());
  return S_OK;
}

AudioRenderer::~AudioRenderer() {
  if (stream_)
    stream_->Shutdown();
}

ComPtr<AudioStreamSink> AudioRenderer::StreamSink() {
  base::AutoLock lock(renderer_lock_);
  return shut_down_ ? ComPtr<AudioStreamSink>() : stream_;
}

HRESULT AudioRenderer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaSink)
    return com::QiHit(static_cast<IMFMediaSink*>(this), ppv);
  if (riid == IID_IMFClockStateSink)
    return com::QiHit(static_cast<IMFClockStateSink*>(this), ppv);
  if (riid == IID_IMFGetService)
    return com::QiHit(static_cast<IMFGetService*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT AudioRenderer::GetCharacteristics(DWORD* characteristics) {
  if (!characteristics)
    return E_POINTER;
  base::AutoLock lock(renderer_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  *characteristics = MEDIASINK_FIXED_STREAMS;
  return S_OK;
}

HRESULT AudioRenderer::AddStreamSink(DWORD,
                                     IMFMediaType*,
                                     IMFStreamSink** sink) {
  if (sink)
    *sink = nullptr;
  base::AutoLock lock(renderer_lock_);
  return shut_down_ ? MF_E_SHUTDOWN : MF_E_STREAMSINKS_FIXED;
}

HRESULT AudioRenderer::RemoveStreamSink(DWORD) {
  base::AutoLock lock(renderer_lock_);
  return shut_down_ ? MF_E_SHUTDOWN : MF_E_STREAMSINKS_FIXED;
}

HRESULT AudioRenderer::GetStreamSinkCount(DWORD* count) {
  if (!count)
    return E_POINTER;
  base::AutoLock lock(renderer_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  *count = 1;
  return S_OK;
}

HRESULT AudioRenderer::GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink) {
  if (!sink)
    return E_POINTER;
  *sink = nullptr;
  ComPtr<AudioStreamSink> stream = StreamSink();
  if (!stream)
    return MF_E_SHUTDOWN;
  if (index != 0)
    return MF_E_INVALIDINDEX;
  *sink = static_cast<IMFStreamSink*>(stream.Detach());
  return S_OK;
}

HRESULT AudioRenderer::GetStreamSinkById(DWORD id, IMFStreamSink** sink) {
  if (!sink)
    return E_POINTER;
  *sink = nullptr;
  ComPtr<AudioStreamSink> stream = StreamSink();
  if (!stream)
    return MF_E_SHUTDOWN;
  if (id != AudioStreamSink::kStreamId)
    return MF_E_INVALIDSTREAMNUMBER;
  *sink = static_cast<IMFStreamSink*>(stream.Detach());
  return S_OK;
}

HRESULT AudioRenderer::SetPresentationClock(IMFPresentationClock* clock) {
  ComPtr<IMFPresentationClock> old;
  ComPtr<AudioStreamSink> stream;
  {
    base::AutoLock lock(renderer_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    old = clock_;
    clock_ = clock;
    stream = stream_;
  }
  // The clock calls its sinks outside its own locks, so registering with it
  // here, without ours, cannot deadlock against a notification.
  if (old && old.Get() != clock)
    old->RemoveClockStateSink(static_cast<IMFClockStateSink*>(this));
  if (clock && old.Get() != clock)
    clock->AddClockStateSink(static_cast<IMFClockStateSink*>(this));
  stream->SetClock(clock);
  return S_OK;
}

HRESULT AudioRenderer::GetPresentationClock(IMFPresentationClock** clock) {
  if (!clock)
    return E_POINTER;
  base::AutoLock lock(renderer_lock_);
  *clock = nullptr;
  if (shut_down_)
    return MF_E_SHUTDOWN;
  if (!clock_)
    return MF_E_NO_CLOCK;
  return clock_.CopyTo(clock);
}

HRESULT AudioRenderer::Shutdown() {
  ComPtr<IMFPresentationClock> clock;
  ComPtr<AudioStreamSink> stream;
  {
    base::AutoLock lock(renderer_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    shut_down_ = true;
    clock = std::move(clock_);
    stream = std::move(stream_);
  }
  if (clock)
    clock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(this));
  if (stream)
    stream->Shutdown();  // completes the output (a WAV file is finished)
  return S_OK;
}

HRESULT AudioRenderer::OnClockStart(MFTIME, LONGLONG offset) {
  ComPtr<AudioStreamSink> stream = StreamSink();
  return stream ? stream->OnClockStart(offset) : MF_E_SHUTDOWN;
}

HRESULT AudioRenderer::OnClockStop(MFTIME) {
  ComPtr<AudioStreamSink> stream = StreamSink();
  return stream ? stream->OnClockStop() : MF_E_SHUTDOWN;
}

HRESULT AudioRenderer::OnClockPause(MFTIME) {
  ComPtr<AudioStreamSink> stream = StreamSink();
  return stream ? stream->OnClockPause() : MF_E_SHUTDOWN;
}

HRESULT AudioRenderer::OnClockRestart(MFTIME) {
  ComPtr<AudioStreamSink> stream = StreamSink();
  return stream ? stream->OnClockRestart() : MF_E_SHUTDOWN;
}

HRESULT AudioRenderer::OnClockSetRate(MFTIME, float rate) {
  ComPtr<AudioStreamSink> stream = StreamSink();
  return stream ? stream->OnClockSetRate(rate) : MF_E_SHUTDOWN;
}

HRESULT AudioRenderer::GetService(REFGUID service,
                                  REFIID riid,
                                  LPVOID* object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (service != MR_STREAM_VOLUME_SERVICE)
    return MF_E_UNSUPPORTED_SERVICE;
  if (riid != IID_IMFAudioStreamVolume)
    return E_NOINTERFACE;
  ComPtr<AudioStreamSink> stream = StreamSink();
  if (!stream)
    return MF_E_SHUTDOWN;
  return stream->QueryInterface(riid, object);
}

}  // namespace mf
