// IMFAttributes, all thirty methods, forwarded to an inner attribute store
// made by MFCreateAttributes: the base of the module's objects whose
// interface derives from IMFAttributes (topologies, nodes).
#ifndef PLATFORM_MF_MF_ATTRIBUTES_FORWARDER_H_
#define PLATFORM_MF_MF_ATTRIBUTES_FORWARDER_H_

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

using Microsoft::WRL::ComPtr;

// Base is IMFAttributes or an interface derived from it. Without an inner
// store (its creation failed) every method answers E_FAIL.
template <typename Base>
class AttributesForwarder : public Base {
 public:
  AttributesForwarder() {
    MFCreateAttributes(inner_.ReleaseAndGetAddressOf(), 4);
  }

  HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey,
                                    PROPVARIANT* pValue) override {
    return inner_ ? inner_->GetItem(guidKey, pValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey,
                                        MF_ATTRIBUTE_TYPE* pType) override {
    return inner_ ? inner_->GetItemType(guidKey, pType) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey,
                                        REFPROPVARIANT Value,
                                        BOOL* pbResult) override {
    return inner_ ? inner_->CompareItem(guidKey, Value, pbResult) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs,
                                    MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                    BOOL* pbResult) override {
    return inner_ ? inner_->Compare(pTheirs, MatchType, pbResult) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey,
                                      UINT32* punValue) override {
    return inner_ ? inner_->GetUINT32(guidKey, punValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey,
                                      UINT64* punValue) override {
    return inner_ ? inner_->GetUINT64(guidKey, punValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey,
                                      double* pfValue) override {
    return inner_ ? inner_->GetDouble(guidKey, pfValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey,
                                    GUID* pguidValue) override {
    return inner_ ? inner_->GetGUID(guidKey, pguidValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey,
                                            UINT32* pcchLength) override {
    return inner_ ? inner_->GetStringLength(guidKey, pcchLength) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey,
                                      LPWSTR pwszValue,
                                      UINT32 cchBufSize,
                                      UINT32* pcchLength) override {
    return inner_
               ? inner_->GetString(guidKey, pwszValue, cchBufSize, pcchLength)
               : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey,
                                               LPWSTR* ppwszValue,
                                               UINT32* pcchLength) override {
    return inner_ ? inner_->GetAllocatedString(guidKey, ppwszValue, pcchLength)
                  : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey,
                                        UINT32* pcbBlobSize) override {
    return inner_ ? inner_->GetBlobSize(guidKey, pcbBlobSize) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey,
                                    UINT8* pBuf,
                                    UINT32 cbBufSize,
                                    UINT32* pcbBlobSize) override {
    return inner_ ? inner_->GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize)
                  : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey,
                                             UINT8** ppBuf,
                                             UINT32* pcbSize) override {
    return inner_ ? inner_->GetAllocatedBlob(guidKey, ppBuf, pcbSize) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey,
                                       REFIID riid,
                                       LPVOID* ppv) override {
    return inner_ ? inner_->GetUnknown(guidKey, riid, ppv) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey,
                                    REFPROPVARIANT Value) override {
    return inner_ ? inner_->SetItem(guidKey, Value) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override {
    return inner_ ? inner_->DeleteItem(guidKey) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    return inner_ ? inner_->DeleteAllItems() : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey,
                                      UINT32 unValue) override {
    return inner_ ? inner_->SetUINT32(guidKey, unValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey,
                                      UINT64 unValue) override {
    return inner_ ? inner_->SetUINT64(guidKey, unValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override {
    return inner_ ? inner_->SetDouble(guidKey, fValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey,
                                    REFGUID guidValue) override {
    return inner_ ? inner_->SetGUID(guidKey, guidValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey,
                                      LPCWSTR wszValue) override {
    return inner_ ? inner_->SetString(guidKey, wszValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey,
                                    const UINT8* pBuf,
                                    UINT32 cbBufSize) override {
    return inner_ ? inner_->SetBlob(guidKey, pBuf, cbBufSize) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey,
                                       IUnknown* pUnknown) override {
    return inner_ ? inner_->SetUnknown(guidKey, pUnknown) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE LockStore() override {
    return inner_ ? inner_->LockStore() : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE UnlockStore() override {
    return inner_ ? inner_->UnlockStore() : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override {
    return inner_ ? inner_->GetCount(pcItems) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex,
                                           GUID* pguidKey,
                                           PROPVARIANT* pValue) override {
    return inner_ ? inner_->GetItemByIndex(unIndex, pguidKey, pValue) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override {
    return inner_ ? inner_->CopyAllItems(pDest) : E_FAIL;
  }

 protected:
  ~AttributesForwarder() = default;
  IMFAttributes* attributes() const { return inner_.Get(); }

 private:
  ComPtr<IMFAttributes> inner_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_ATTRIBUTES_FORWARDER_H_
