// IMFAttributes, all thirty methods, over an AttributeStore: the base of every
// stand-in object whose interface derives from IMFAttributes.
#ifndef PLATFORM_MF_MFPLAT_ATTRIBUTES_IMPL_H_
#define PLATFORM_MF_MFPLAT_ATTRIBUTES_IMPL_H_

#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attribute_store.h"

namespace mfplat {

// Base is IMFAttributes or an interface derived from it.
template <typename Base>
class AttributesImpl : public Base {
 public:
  // Like the methods below, this only forwards: argument checks, locking and error codes are the
  // store's. A behaviour changed there changes for each class built on this template.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey,
                                    PROPVARIANT* pValue) override {
    return attributes_.GetItem(guidKey, pValue);
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey,
                                        MF_ATTRIBUTE_TYPE* pType) override {
    return attributes_.GetItemType(guidKey, pType);
  }
  // A type mismatch gives FALSE in pbResult, not an error.
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey,
                                        REFPROPVARIANT Value,
                                        BOOL* pbResult) override {
    return attributes_.CompareItem(guidKey, Value, pbResult);
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs,
                                    MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                    BOOL* pbResult) override {
    // The store has no link to the object around it, so this is passed along to let it notice a
    // comparison with itself by pointer.
    return attributes_.Compare(this, pTheirs, MatchType, pbResult);
  }
  // The typed getters do not convert: reading a UINT64 item with GetUINT32 fails with
  // MF_E_INVALIDTYPE and leaves the output alone.
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey,
                                      UINT32* punValue) override {
    return attributes_.GetUINT32(guidKey, punValue);
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey,
                                      UINT64* punValue) override {
    return attributes_.GetUINT64(guidKey, punValue);
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey,
                                      double* pfValue) override {
    return attributes_.GetDouble(guidKey, pfValue);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey,
                                    GUID* pguidValue) override {
    return attributes_.GetGUID(guidKey, pguidValue);
  }
  // The length leaves out the terminator, so a buffer for GetString needs one character more.
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey,
                                            UINT32* pcchLength) override {
    return attributes_.GetStringLength(guidKey, pcchLength);
  }
  // pcchLength may be null, unlike in GetAllocatedString.
  HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey,
                                      LPWSTR pwszValue,
                                      UINT32 cchBufSize,
                                      UINT32* pcchLength) override {
    return attributes_.GetString(guidKey, pwszValue, cchBufSize, pcchLength);
  }
  // On success the caller owns the string and frees it with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey,
                                               LPWSTR* ppwszValue,
                                               UINT32* pcchLength) override {
    return attributes_.GetAllocatedString(guidKey, ppwszValue, pcchLength);
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey,
                                        UINT32* pcbBlobSize) override {
    return attributes_.GetBlobSize(guidKey, pcbBlobSize);
  }
  // cbBufSize may exceed the blob; only the blob's own bytes are written, and the optional
  // pcbBlobSize tells how many.
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey,
                                    UINT8* pBuf,
                                    UINT32 cbBufSize,
                                    UINT32* pcbBlobSize) override {
    return attributes_.GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey,
                                             UINT8** ppBuf,
                                             UINT32* pcbSize) override {
    return attributes_.GetAllocatedBlob(guidKey, ppBuf, pcbSize);
  }
  // The returned pointer comes from the stored object's QueryInterface, so the caller holds a
  // reference and must release it.
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey,
                                       REFIID riid,
                                       LPVOID* ppv) override {
    return attributes_.GetUnknown(guidKey, riid, ppv);
  }
  // The value is copied, so the caller still owns and clears its own PROPVARIANT.
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey,
                                    REFPROPVARIANT Value) override {
    return attributes_.SetItem(guidKey, Value);
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override {
    return attributes_.DeleteItem(guidKey);
  }
  // Interfaces held by the items are released during this call, which can run their destructors on
  // the calling thread.
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    return attributes_.DeleteAllItems();
  }
  // A setter replaces whatever the key held, whatever its type: after SetUINT32 on a key that held
  // a string, GetString fails with MF_E_INVALIDTYPE.
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey,
                                      UINT32 unValue) override {
    return attributes_.SetUINT32(guidKey, unValue);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey,
                                      UINT64 unValue) override {
    return attributes_.SetUINT64(guidKey, unValue);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override {
    return attributes_.SetDouble(guidKey, fValue);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey,
                                    REFGUID guidValue) override {
    return attributes_.SetGUID(guidKey, guidValue);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey,
                                      LPCWSTR wszValue) override {
    return attributes_.SetString(guidKey, wszValue);
  }
  // The bytes are copied, so the buffer may be reused once this returns.
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey,
                                    const UINT8* pBuf,
                                    UINT32 cbBufSize) override {
    return attributes_.SetBlob(guidKey, pBuf, cbBufSize);
  }
  // The store takes its own reference and keeps it until the item is replaced, deleted or
  // destroyed with the store. An object that stores itself, directly or through others, would
  // therefore keep itself alive.
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey,
                                       IUnknown* pUnknown) override {
    return attributes_.SetUnknown(guidKey, pUnknown);
  }
  // Must be paired with UnlockStore on the same thread, once per call; until then the methods of
  // this object that use the store block on other threads.
  HRESULT STDMETHODCALLTYPE LockStore() override {
    return attributes_.LockStore();
  }
  // Gives E_UNEXPECTED when the calling thread does not hold the store.
  HRESULT STDMETHODCALLTYPE UnlockStore() override {
    return attributes_.UnlockStore();
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override {
    return attributes_.GetCount(pcItems);
  }
  // A null pValue fetches just the key; an index at or past the count gives E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex,
                                           GUID* pguidKey,
                                           PROPVARIANT* pValue) override {
    return attributes_.GetItemByIndex(unIndex, pguidKey, pValue);
  }
  // Replaces the contents of pDest and does not merge: items it held before are deleted first.
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override {
    return attributes_.CopyAllItems(pDest);
  }

 protected:
  // Protected and not virtual: deletion has to go through the derived class, not a pointer to this
  // template.
  ~AttributesImpl() = default;
  // Protected so that derived classes can reach the store directly, without the virtual calls.
  AttributeStore attributes_;
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_ATTRIBUTES_IMPL_H_
