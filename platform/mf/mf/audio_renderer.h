// The audio renderer (MFCreateAudioRenderer): a media sink with one fixed
// stream sink that plays float PCM on the presentation clock, and
// IMFAudioStreamVolume through MFGetService(MR_STREAM_VOLUME_SERVICE).
#ifndef PLATFORM_MF_MF_AUDIO_RENDERER_H_
#define PLATFORM_MF_MF_AUDIO_RENDERER_H_

#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/audio_stream_sink.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class AudioRenderer final
    : public com::RefCounted<IMFMediaSink, IMFClockStateSink, IMFGetService> {
 public:
  // The output comes from MF_AUDIO_RENDERER_ATTRIBUTE_NPM_OUTPUT in
  // |attributes|, else from the environment (NPMEDIA_AUDIO); an output that
  // cannot be made falls back to the null output only when none was named
  // explicitly.
  static HRESULT Create(IMFAttributes* attributes, IMFMediaSink** out);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaSink
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD id,
                                          IMFMediaType* type,
                                          IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD id) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index,
                                                 IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD id,
                                              IMFStreamSink** sink) override;
  HRESULT STDMETHODCALLTYPE
  SetPresentationClock(IMFPresentationClock* clock) override;
  HRESULT STDMETHODCALLTYPE
  GetPresentationClock(IMFPresentationClock** clock) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  // IMFClockStateSink
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME system_time,
                                         LONGLONG offset) override;
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME system_time) override;
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME system_time,
                                           float rate) override;
  // IMFGetService
  HRESULT STDMETHODCALLTYPE GetService(REFGUID service,
                                       REFIID riid,
                                       LPVOID* object) override;

 private:
  AudioRenderer() = default;
  ~AudioRenderer();
  ComPtr<AudioStreamSink> StreamSink();

  base::Lock renderer_lock_;  // guards the fields below
  bool shut_down_ = false;
  ComPtr<IMFPresentationClock> clock_;
  ComPtr<AudioStreamSink> stream_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_AUDIO_RENDERER_H_
