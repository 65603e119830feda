// IMFCollection: an ordered list of interface pointers (null allowed).
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/exports.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

class Collection final : public com::RefCounted<IMFCollection> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFCollection)
      return com::QiHit(static_cast<IMFCollection*>(this), ppv);
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) override {
    if (!pcElements)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(collection_lock_);
    *pcElements = static_cast<DWORD>(elements_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex,
                                       IUnknown** ppUnkElement) override {
    if (!ppUnkElement)
      return E_POINTER;
    *ppUnkElement = nullptr;
    std::lock_guard<std::mutex> hold(collection_lock_);
    if (dwElementIndex >= elements_.size())
      return E_INVALIDARG;
    elements_[dwElementIndex].CopyTo(ppUnkElement);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) override {
    std::lock_guard<std::mutex> hold(collection_lock_);
    elements_.emplace_back(pUnkElement);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex,
                                          IUnknown** ppUnkElement) override {
    if (!ppUnkElement)
      return E_POINTER;
    *ppUnkElement = nullptr;
    std::lock_guard<std::mutex> hold(collection_lock_);
    if (dwElementIndex >= elements_.size())
      return E_INVALIDARG;
    *ppUnkElement = elements_[dwElementIndex].Detach();
    elements_.erase(elements_.begin() + dwElementIndex);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex,
                                            IUnknown* pUnknown) override {
    std::lock_guard<std::mutex> hold(collection_lock_);
    if (dwIndex > elements_.size())
      return E_INVALIDARG;
    elements_.emplace(elements_.begin() + dwIndex, pUnknown);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllElements() override {
    std::vector<ComPtr<IUnknown>> dropped;
    {
      std::lock_guard<std::mutex> hold(collection_lock_);
      dropped.swap(elements_);
    }
    return S_OK;
  }

 private:
  ~Collection() = default;

  std::mutex collection_lock_;
  std::vector<ComPtr<IUnknown>> elements_;
};

}  // namespace
}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateCollection(IMFCollection** ppIMFCollection) {
  if (!ppIMFCollection)
    return E_POINTER;
  *ppIMFCollection = new mfplat::Collection();
  return S_OK;
}
