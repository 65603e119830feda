// Shared pieces of the Media Foundation back-end tests: the mfplat
// functions the plug-in itself never calls (samples, buffers, media types,
// clocks), looked up the way the plug-in looks up its own, and a callback
// that runs a test's closure.
#ifndef TESTS_MEDIA_WMF_MF_TEST_SUPPORT_H_
#define TESTS_MEDIA_WMF_MF_TEST_SUPPORT_H_

#include <atomic>
#include <functional>

#include "platform/mf/mf.h"
#include "platform/win32/windows.h"

namespace media_plugin {

// The mfplat module of the build, loaded once for the whole test process:
// its work queue lives from the first start to the process's end, so the
// module must not be unloaded between tests.
HMODULE PinnedMfplat();

// True under Wine, whose Media Foundation falls short of Windows' in ways
// that some tests name (see their callers).
bool RunningUnderWine();

// The same for mf.dll.
HMODULE PinnedMf();

// F must carry the platform's calling convention (STDAPICALLTYPE): a 32-bit
// caller that assumes another one corrupts its stack.
template <typename F>
F MfplatFunction(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void (*)()>(GetProcAddress(PinnedMfplat(), name)));
}

// A function that Windows keeps in mf.dll and the stand-in in mfplat
// (MFCreatePresentationClock): looked up in mf first, then in mfplat.
template <typename F>
F PlatformFunction(const char* name) {
  FARPROC found = PinnedMf() ? GetProcAddress(PinnedMf(), name) : nullptr;
  if (!found)
    found = GetProcAddress(PinnedMfplat(), name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
}

// Test-side factories from mfplat.
IMFSample* NewSample(LONGLONG time);
IMFMediaBuffer* NewMemoryBuffer(const BYTE* data, DWORD length);
IMFMediaBuffer* New2DBuffer(DWORD width, DWORD height, BYTE fill);
IMFMediaType* NewVideoType(const GUID& subtype, UINT32 width, UINT32 height);
IMFPresentationClock* NewSystemClock();
IMFMediaEvent* TakeEvent(IMFMediaEventGenerator* generator);

// An IMFAsyncCallback running `on_invoke`; reference counted like the
// objects Media Foundation hands callbacks to.
class ClosureCallback final : public IMFAsyncCallback {
 public:
  explicit ClosureCallback(std::function<void(IMFAsyncResult*)> on_invoke);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  ~ClosureCallback() = default;

  std::atomic<int32_t> refs_{1};
  std::function<void(IMFAsyncResult*)> on_invoke_;
};

}  // namespace media_plugin

#endif  // TESTS_MEDIA_WMF_MF_TEST_SUPPORT_H_
