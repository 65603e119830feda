// The typed key/value store behind every IMFAttributes of the stand-in: items
// keep their insertion order (GetItemByIndex), values are owned PROPVARIANT
// copies of the seven attribute types, and LockStore holds the store for one
// thread across several calls.
#ifndef PLATFORM_MF_MFPLAT_ATTRIBUTE_STORE_H_
#define PLATFORM_MF_MFPLAT_ATTRIBUTE_STORE_H_

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mf/mf.h"

namespace mfplat {

// True when both values have the same type and equal contents (interfaces
// compare by pointer).
bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b);

class AttributeStore {
 public:
  AttributeStore();
  ~AttributeStore();
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;

  HRESULT GetItem(REFGUID key, PROPVARIANT* value);
  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
  HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result);
  // self is the interface this store stands behind.
  HRESULT Compare(IMFAttributes* self,
                  IMFAttributes* theirs,
                  MF_ATTRIBUTES_MATCH_TYPE type,
                  BOOL* result);
  HRESULT GetUINT32(REFGUID key, UINT32* value);
  HRESULT GetUINT64(REFGUID key, UINT64* value);
  HRESULT GetDouble(REFGUID key, double* value);
  HRESULT GetGUID(REFGUID key, GUID* value);
  HRESULT GetStringLength(REFGUID key, UINT32* length);
  HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 size, UINT32* length);
  HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length);
  HRESULT GetBlobSize(REFGUID key, UINT32* size);
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blob_size);
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
  HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv);
  HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
  HRESULT DeleteItem(REFGUID key);
  HRESULT DeleteAllItems();
  HRESULT SetUINT32(REFGUID key, UINT32 value);
  HRESULT SetUINT64(REFGUID key, UINT64 value);
  HRESULT SetDouble(REFGUID key, double value);
  HRESULT SetGUID(REFGUID key, REFGUID value);
  HRESULT SetString(REFGUID key, LPCWSTR value);
  HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
  HRESULT SetUnknown(REFGUID key, IUnknown* value);
  HRESULT LockStore();
  HRESULT UnlockStore();
  HRESULT GetCount(UINT32* count);
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
  HRESULT CopyAllItems(IMFAttributes* dest);

  // Deep copies of every item, in order; the caller clears the values.
  std::vector<std::pair<GUID, PROPVARIANT>> Snapshot();

 private:
  // Recursive for its owner, so a thread that called LockStore can go on
  // using the store while other threads wait.
  class StoreLock {
   public:
    void Acquire();
    bool Release();  // false when the calling thread does not hold it

   private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
  };
  class Hold;

  // Under the store lock.
  PROPVARIANT* Find(REFGUID key);
  // Takes ownership of value; the replaced value goes to *old.
  void Put(REFGUID key, const PROPVARIANT& value, PROPVARIANT* old);
  // Finds key with type vt: S_OK, MF_E_ATTRIBUTENOTFOUND or MF_E_INVALIDTYPE.
  HRESULT FindTyped(REFGUID key, VARTYPE vt, PROPVARIANT** item);
  HRESULT SetOwned(REFGUID key, PROPVARIANT value);

  StoreLock store_lock_;
  std::vector<std::pair<GUID, PROPVARIANT>> items_;
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_ATTRIBUTE_STORE_H_
