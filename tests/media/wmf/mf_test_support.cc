#include "tests/media/wmf/mf_test_support.h"

#include <string.h>

#include <utility>

namespace media_plugin {

HMODULE PinnedMfplat() {
  static HMODULE module = LoadLibraryW(L"mfplat.dll");
  return module;
}

bool RunningUnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

HMODULE PinnedMf() {
  static HMODULE module = LoadLibraryW(L"mf.dll");
  return module;
}

IMFSample* NewSample(LONGLONG time) {
  auto create =
      MfplatFunction<HRESULT(STDAPICALLTYPE*)(IMFSample**)>("MFCreateSample");
  IMFSample* sample = nullptr;
  if (!create || FAILED(create(&sample)))
    return nullptr;
  sample->SetSampleTime(time);
  return sample;
}

IMFMediaBuffer* NewMemoryBuffer(const BYTE* data, DWORD length) {
  auto create =
      MfplatFunction<HRESULT(STDAPICALLTYPE*)(DWORD, IMFMediaBuffer**)>(
          "MFCreateMemoryBuffer");
  IMFMediaBuffer* buffer = nullptr;
  if (!create || FAILED(create(length, &buffer)))
    return nullptr;
  BYTE* bytes = nullptr;
  buffer->Lock(&bytes, nullptr, nullptr);
  memcpy(bytes, data, length);
  buffer->Unlock();
  buffer->SetCurrentLength(length);
  return buffer;
}

IMFMediaBuffer* New2DBuffer(DWORD width, DWORD height, BYTE fill) {
  auto create = MfplatFunction<HRESULT(STDAPICALLTYPE*)(
      DWORD, DWORD, DWORD, BOOL, IMFMediaBuffer**)>("MFCreate2DMediaBuffer");
  IMFMediaBuffer* buffer = nullptr;
  if (!create ||
      FAILED(create(width, height, MFVideoFormat_NV12.Data1, FALSE, &buffer)))
    return nullptr;
  BYTE* bytes = nullptr;
  DWORD max_length = 0;
  buffer->Lock(&bytes, &max_length, nullptr);
  memset(bytes, fill, max_length);
  buffer->Unlock();
  buffer->SetCurrentLength(max_length);
  return buffer;
}

IMFMediaType* NewVideoType(const GUID& subtype, UINT32 width, UINT32 height) {
  auto create = MfplatFunction<HRESULT(STDAPICALLTYPE*)(IMFMediaType**)>(
      "MFCreateMediaType");
  IMFMediaType* type = nullptr;
  if (!create || FAILED(create(&type)))
    return nullptr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
  return type;
}

IMFPresentationClock* NewSystemClock() {
  auto create_clock =
      PlatformFunction<HRESULT(STDAPICALLTYPE*)(IMFPresentationClock**)>(
          "MFCreatePresentationClock");
  auto create_source =
      MfplatFunction<HRESULT(STDAPICALLTYPE*)(IMFPresentationTimeSource**)>(
          "MFCreateSystemTimeSource");
  IMFPresentationClock* clock = nullptr;
  IMFPresentationTimeSource* source = nullptr;
  if (!create_clock || !create_source || FAILED(create_clock(&clock)))
    return nullptr;
  if (FAILED(create_source(&source))) {
    clock->Release();
    return nullptr;
  }
  clock->SetTimeSource(source);
  source->Release();
  return clock;
}

IMFMediaEvent* TakeEvent(IMFMediaEventGenerator* generator) {
  IMFMediaEvent* event = nullptr;
  if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)))
    return nullptr;
  return event;
}

ClosureCallback::ClosureCallback(std::function<void(IMFAsyncResult*)> on_invoke)
    : on_invoke_(std::move(on_invoke)) {}

HRESULT STDMETHODCALLTYPE ClosureCallback::QueryInterface(REFIID iid,
                                                          void** out) {
  if (!out)
    return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
    *out = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClosureCallback::AddRef() {
  return refs_.fetch_add(1) + 1;
}

ULONG STDMETHODCALLTYPE ClosureCallback::Release() {
  const int32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0)
    delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE ClosureCallback::GetParameters(DWORD*, DWORD*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ClosureCallback::Invoke(IMFAsyncResult* result) {
  on_invoke_(result);
  return S_OK;
}

}  // namespace media_plugin
