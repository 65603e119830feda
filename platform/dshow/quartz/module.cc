// quartz.dll's stand-in: DllGetClassObject hands out the factories of the
// module's classes, which CoCreateInstance finds through the class registry.
#include "platform/dshow/dshow.h"
#include "platform/dshow/quartz/audio_renderer.h"
#include "platform/dshow/quartz/decoder_filters.h"
#include "platform/dshow/quartz/filter_graph.h"
#include "platform/dshow/quartz/memory_allocator.h"
#include "platform/dshow/quartz/splitter.h"
#include "platform/dshow/quartz/system_clock.h"

namespace quartz {
namespace {

using Creator = IUnknown* (*)(HRESULT* hr);

template <typename T, typename I>
IUnknown* Make(HRESULT* hr) {
  *hr = S_OK;
  return static_cast<I*>(new T());
}

// Has its own creator because Create can fail: it then returns null and leaves the reason in hr.
IUnknown* MakeAudioRenderer(HRESULT* hr) {
  AudioRenderer* r = AudioRenderer::Create(hr);
  return r ? static_cast<IBaseFilter*>(r) : nullptr;
}

struct ClassEntry {
  const CLSID* clsid;
  Creator create;
};

// The position in this table is the link to g_factories: entry i here is served by factory i
// there. A new class needs an entry in both, at the same index.
const ClassEntry kClasses[] = {
    {&CLSID_FilterGraph, &Make<FilterGraph, IFilterGraph2>},
    {&CLSID_SystemClock, &Make<SystemClock, IReferenceClock>},
    {&CLSID_MemoryAllocator, &Make<MemoryAllocator, IMemAllocator>},
    {&CLSID_DSoundRender, &MakeAudioRenderer},
    {&CLSID_QuartzSplitter, &Make<Splitter, IBaseFilter>},
    {&CLSID_QuartzVideoDecoder, &Make<VideoDecoderFilter, IBaseFilter>},
    {&CLSID_QuartzAudioDecoder, &Make<AudioDecoderFilter, IBaseFilter>},
};

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Creator create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // No AddRef is needed on the way out, since the count is a constant.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factories are static: the count does not keep them alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer,
                                           REFIID riid,
                                           void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    HRESULT hr = E_FAIL;
    IUnknown* object = create_(&hr);
    // A creator that returns null without setting a failure code must not be reported as success.
    if (!object)
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    hr = object->QueryInterface(riid, ppv);
    // Drops the creator's reference. If QueryInterface succeeded, the caller's is the one left; if
    // it failed, this destroys the object.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const Creator create_;
};

ClassFactory g_factories[] = {
    ClassFactory(kClasses[0].create), ClassFactory(kClasses[1].create),
    ClassFactory(kClasses[2].create), ClassFactory(kClasses[3].create),
    ClassFactory(kClasses[4].create), ClassFactory(kClasses[5].create),
    ClassFactory(kClasses[6].create),
};
// Catches a class added to one table only. It compares the lengths, not the order.
static_assert(sizeof(g_factories) / sizeof(g_factories[0]) ==
              sizeof(kClasses) / sizeof(kClasses[0]));

}  // namespace
}  // namespace quartz

// Finds the class by a linear search and lets its factory answer for riid, so a known class asked
// for an interface other than IUnknown or IClassFactory gives E_NOINTERFACE, and an unknown class
// CLASS_E_CLASSNOTAVAILABLE.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < sizeof(quartz::kClasses) / sizeof(quartz::kClasses[0]);
       ++i) {
    if (*quartz::kClasses[i].clsid == rclsid)
      return quartz::g_factories[i].QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Objects of this module may be alive in other modules' hands: it stays
// loaded for the process (the class registry never frees it either).
STDAPI DllCanUnloadNow() {
  return S_FALSE;
}
