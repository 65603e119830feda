/*
 * Stores typed values under GUID keys in a vector that is searched from the front; a key occurs
 * once and keeps its place when overwritten. Setters build an owned PROPVARIANT first and hand it
 * to SetOwned, which swaps it in under the store lock. Typed getters take the same lock and go
 * through FindTyped, which checks the type before a union member is read. Hold scopes the lock and
 * collects replaced or deleted values. Compare and CopyAllItems work on snapshots, so they keep no
 * Hold on this store while calling into the other one.
 */
#include "platform/mf/mfplat/attribute_store.h"

#include <wchar.h>

#include "platform/com/com_ptr.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

// The MF_ATTRIBUTE_ constants equal the matching VT_ codes (MF_ATTRIBUTE_UINT32 is VT_UI4), so a
// vt can be tested directly. SetItem uses this to keep out types that AttributeValuesEqual has no
// case for.
bool IsAttributeType(VARTYPE vt) {
  switch (vt) {
    case MF_ATTRIBUTE_UINT32:
    case MF_ATTRIBUTE_UINT64:
    case MF_ATTRIBUTE_DOUBLE:
    case MF_ATTRIBUTE_GUID:
    case MF_ATTRIBUTE_STRING:
    case MF_ATTRIBUTE_BLOB:
    case MF_ATTRIBUTE_IUNKNOWN:
      return true;
    default:
      return false;
  }
}

// PROPVARIANT has no destructor, so clearing the vector alone would leak strings, blobs and GUIDs
// and leave interfaces unreleased.
void ClearAll(std::vector<PROPVARIANT>* values) {
  for (PROPVARIANT& v : *values)
    PropVariantClear(&v);
  values->clear();
}

using Items = std::vector<std::pair<GUID, PROPVARIANT>>;

void ClearItems(Items* items) {
  for (auto& item : *items)
    PropVariantClear(&item.second);
  items->clear();
}

// The result points into items and is valid only while that vector is unchanged.
const PROPVARIANT* FindIn(const Items& items, REFGUID key) {
  for (const auto& item : items) {
    if (item.first == key)
      return &item.second;
  }
  return nullptr;
}

// Every item of a is in b with an equal value.
bool Covers(const Items& a, const Items& b) {
  // An empty a passes, and items found only in b go unnoticed, so testing two sets for equality
  // needs a size check as well.
  for (const auto& item : a) {
    const PROPVARIANT* other = FindIn(b, item.first);
    if (!other || !AttributeValuesEqual(item.second, *other))
      return false;
  }
  return true;
}

}  // namespace

bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt)
    return false;
  switch (a.vt) {
    case MF_ATTRIBUTE_UINT32:
      return a.ulVal == b.ulVal;
    case MF_ATTRIBUTE_UINT64:
      return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case MF_ATTRIBUTE_DOUBLE:
      // Plain floating-point comparison: a NaN is unequal even to itself, while 0.0 equals -0.0.
      return a.dblVal == b.dblVal;
    case MF_ATTRIBUTE_GUID:
      return *a.puuid == *b.puuid;
    case MF_ATTRIBUTE_STRING:
      return wcscmp(a.pwszVal, b.pwszVal) == 0;
    case MF_ATTRIBUTE_BLOB:
      // Sizes are compared first, so memcmp stays within both buffers; for two empty blobs the
      // pointers are not touched.
      return a.caub.cElems == b.caub.cElems &&
             (a.caub.cElems == 0 ||
              memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case MF_ATTRIBUTE_IUNKNOWN:
      return a.punkVal == b.punkVal;
    default:
      return false;
  }
}

// The mutex guards only the owner and depth, not the items; ownership outlasts this call because
// it is kept in those two fields. For example, LockStore brings depth_ to 1, a GetCount by the
// same thread takes it to 2 and back to 1, and UnlockStore brings it to 0 and lets other threads
// in.
void AttributeStore::StoreLock::Acquire() {
  std::unique_lock<std::mutex> hold(mutex_);
  std::thread::id me = std::this_thread::get_id();
  released_.wait(hold, [&] { return depth_ == 0 || owner_ == me; });
  owner_ = me;
  ++depth_;
}

bool AttributeStore::StoreLock::Release() {
  std::lock_guard<std::mutex> hold(mutex_);
  // An unmatched release, or one from another thread, changes nothing and is reported as false.
  if (depth_ == 0 || owner_ != std::this_thread::get_id())
    return false;
  // Only the outermost release gives up ownership; waiters cannot proceed before depth_ is 0.
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    released_.notify_all();
  }
  return true;
}

// Holds the store lock for a scope; values retired meanwhile are cleared
// after the lock is released, since clearing may release an interface whose
// destructor runs arbitrary code.
class AttributeStore::Hold {
 public:
  explicit Hold(AttributeStore* store) : store_(store) {
    store_->store_lock_.Acquire();
  }
  // The release must come before ClearAll, and it undoes just the one level taken by the
  // constructor.
  ~Hold() {
    store_->store_lock_.Release();
    ClearAll(&retired_);
  }
  // Gives an empty slot for a value about to be replaced. The pointer is good only until the next
  // Retire, which may move the vector's storage.
  PROPVARIANT* Retire() {
    retired_.emplace_back();
    PropVariantInit(&retired_.back());
    return &retired_.back();
  }
  // Takes over the value without a deep copy, so the caller must drop its own struct without
  // clearing it, or the contents would be freed twice.
  void Retire(const PROPVARIANT& v) { retired_.push_back(v); }

 private:
  AttributeStore* store_;
  std::vector<PROPVARIANT> retired_;
};

AttributeStore::AttributeStore() = default;

// Takes no lock: no other thread may be using the store by now.
AttributeStore::~AttributeStore() {
  ClearItems(&items_);
}

// The pointer goes stale once an item is added or erased, so use it only under the lock and before
// such a change.
PROPVARIANT* AttributeStore::Find(REFGUID key) {
  for (auto& item : items_) {
    if (item.first == key)
      return &item.second;
  }
  return nullptr;
}

// Overwriting keeps the item's index. For a new key *old is left untouched, so it must arrive
// initialised; the empty slot from Hold::Retire then clears to nothing.
void AttributeStore::Put(REFGUID key,
                         const PROPVARIANT& value,
                         PROPVARIANT* old) {
  if (PROPVARIANT* existing = Find(key)) {
    *old = *existing;
    *existing = value;
    return;
  }
  items_.emplace_back(key, value);
}

// On a type mismatch *item is still set, so callers must go by the HRESULT and not by the pointer.
HRESULT AttributeStore::FindTyped(REFGUID key, VARTYPE vt, PROPVARIANT** item) {
  *item = Find(key);
  if (!*item)
    return MF_E_ATTRIBUTENOTFOUND;
  if ((*item)->vt != vt)
    return MF_E_INVALIDTYPE;
  return S_OK;
}

// The common end of the setters. The value must own its contents already, since nothing is copied
// here, and the caller must not clear it afterwards.
HRESULT AttributeStore::SetOwned(REFGUID key, PROPVARIANT value) {
  Hold hold(this);
  Put(key, value, hold.Retire());
  return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
  Hold hold(this);
  PROPVARIANT* item = Find(key);
  if (!item)
    return MF_E_ATTRIBUTENOTFOUND;
  // A null value turns the call into a test for the key; otherwise the caller gets its own copy to
  // clear.
  return value ? PropVariantCopy(value, item) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  if (!type)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item = Find(key);
  if (!item)
    return MF_E_ATTRIBUTENOTFOUND;
  *type = static_cast<MF_ATTRIBUTE_TYPE>(item->vt);
  return S_OK;
}

HRESULT AttributeStore::CompareItem(REFGUID key,
                                    REFPROPVARIANT value,
                                    BOOL* result) {
  if (!result)
    return E_POINTER;
  Hold hold(this);
  // A missing key is no error: the result is FALSE with S_OK.
  PROPVARIANT* item = Find(key);
  *result = item && AttributeValuesEqual(*item, value);
  return S_OK;
}

// An item whose copy fails is left out, so the result can be shorter than the store.
Items AttributeStore::Snapshot() {
  Hold hold(this);
  Items copy;
  copy.reserve(items_.size());
  for (auto& item : items_) {
    PROPVARIANT v;
    if (SUCCEEDED(PropVariantCopy(&v, &item.second)))
      copy.emplace_back(item.first, v);
  }
  return copy;
}

HRESULT AttributeStore::Compare(IMFAttributes* self,
                                IMFAttributes* theirs,
                                MF_ATTRIBUTES_MATCH_TYPE type,
                                BOOL* result) {
  if (!theirs || !result)
    return E_POINTER;
  // The range test relies on the match types being consecutive enum values.
  if (type < MF_ATTRIBUTES_MATCH_OUR_ITEMS ||
      type > MF_ATTRIBUTES_MATCH_SMALLER) {
    return E_INVALIDARG;
  }
  // Both sides are copied one after the other, never locked together, so
  // two stores comparing each other cannot deadlock.
  Items ours = Snapshot();
  Items their_items;
  if (theirs == self) {
    their_items = Snapshot();
  } else {
    // Holding their store across the loop keeps the count and the indexes in step, since each
    // GetItemByIndex is a separate call.
    theirs->LockStore();
    UINT32 count = 0;
    theirs->GetCount(&count);
    for (UINT32 i = 0; i < count; ++i) {
      GUID key;
      PROPVARIANT v;
      PropVariantInit(&v);
      if (SUCCEEDED(theirs->GetItemByIndex(i, &key, &v)))
        their_items.emplace_back(key, v);
    }
    theirs->UnlockStore();
  }
  bool match = false;
  switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
      match = Covers(ours, their_items);
      break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
      match = Covers(their_items, ours);
      break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
      // Keys are unique within a store, so equal sizes plus one-way coverage mean the same set of
      // items.
      match = ours.size() == their_items.size() && Covers(ours, their_items);
      break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
      // Only keys present on both sides can spoil the match. Ours {A=1, B=2} and theirs {A=1, C=3}
      // match here but fail the other four types; sets with no common key match too.
      match = true;
      for (const auto& item : ours) {
        const PROPVARIANT* other = FindIn(their_items, item.first);
        if (other && !AttributeValuesEqual(item.second, *other)) {
          match = false;
          break;
        }
      }
      break;
    case MF_ATTRIBUTES_MATCH_SMALLER:
      // The smaller set must be covered by the larger; at equal size ours is the one checked.
      match = ours.size() <= their_items.size() ? Covers(ours, their_items)
                                                : Covers(their_items, ours);
      break;
  }
  // The snapshots own deep copies, so both must be cleared on the way out.
  ClearItems(&ours);
  ClearItems(&their_items);
  *result = match;
  return S_OK;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
  if (!value)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_UI4, &item);
  if (SUCCEEDED(hr))
    *value = item->ulVal;
  return hr;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
  if (!value)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_UI8, &item);
  if (SUCCEEDED(hr))
    *value = item->uhVal.QuadPart;
  return hr;
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
  if (!value)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_R8, &item);
  if (SUCCEEDED(hr))
    *value = item->dblVal;
  return hr;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
  if (!value)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_CLSID, &item);
  if (SUCCEEDED(hr))
    *value = *item->puuid;
  return hr;
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) {
  if (!length)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_LPWSTR, &item);
  if (SUCCEEDED(hr))
    *length = static_cast<UINT32>(wcslen(item->pwszVal));
  return hr;
}

HRESULT AttributeStore::GetString(REFGUID key,
                                  LPWSTR buffer,
                                  UINT32 size,
                                  UINT32* length) {
  if (!buffer)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_LPWSTR, &item);
  if (FAILED(hr))
    return hr;
  // For "abc" chars is 3: a size of 4 is enough, 3 fails, and the reported length is 3 without the
  // terminator.
  size_t chars = wcslen(item->pwszVal);
  // The size counts the terminator.
  if (chars + 1 > size)
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, item->pwszVal, (chars + 1) * sizeof(WCHAR));
  if (length)
    *length = static_cast<UINT32>(chars);
  return S_OK;
}

HRESULT AttributeStore::GetAllocatedString(REFGUID key,
                                           LPWSTR* value,
                                           UINT32* length) {
  if (!value || !length)
    return E_POINTER;
  *value = nullptr;
  *length = 0;
  // The outputs are already null and 0 here, so each later failure leaves them that way.
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_LPWSTR, &item);
  if (FAILED(hr))
    return hr;
  size_t chars = wcslen(item->pwszVal);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((chars + 1) * sizeof(WCHAR)));
  if (!copy)
    return E_OUTOFMEMORY;
  memcpy(copy, item->pwszVal, (chars + 1) * sizeof(WCHAR));
  *value = copy;
  *length = static_cast<UINT32>(chars);
  return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) {
  if (!size)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &item);
  if (SUCCEEDED(hr))
    *size = item->caub.cElems;
  return hr;
}

HRESULT AttributeStore::GetBlob(REFGUID key,
                                UINT8* buffer,
                                UINT32 size,
                                UINT32* blob_size) {
  if (!buffer)
    return E_POINTER;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &item);
  if (FAILED(hr))
    return hr;
  // Nothing is written on this failure, not even blob_size; GetBlobSize tells how much room is
  // needed.
  if (item->caub.cElems > size)
    return E_NOT_SUFFICIENT_BUFFER;
  if (item->caub.cElems)
    memcpy(buffer, item->caub.pElems, item->caub.cElems);
  if (blob_size)
    *blob_size = item->caub.cElems;
  return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key,
                                         UINT8** buffer,
                                         UINT32* size) {
  if (!buffer || !size)
    return E_POINTER;
  *buffer = nullptr;
  *size = 0;
  Hold hold(this);
  PROPVARIANT* item;
  HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &item);
  if (FAILED(hr))
    return hr;
  // The copy comes from the COM task allocator, so the caller frees it with CoTaskMemFree.
  auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(item->caub.cElems));
  if (!copy)
    return E_OUTOFMEMORY;
  if (item->caub.cElems)
    memcpy(copy, item->caub.pElems, item->caub.cElems);
  *buffer = copy;
  *size = item->caub.cElems;
  return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // This reference keeps the object alive once the lock is released, even if another thread then
  // replaces or deletes the item.
  ComPtr<IUnknown> object;
  {
    Hold hold(this);
    PROPVARIANT* item;
    HRESULT hr = FindTyped(key, VT_UNKNOWN, &item);
    if (FAILED(hr))
      return hr;
    object = item->punkVal;
  }
  // A null interface may be stored by SetUnknown; the key then exists but has nothing to query.
  if (!object)
    return E_NOINTERFACE;
  // Outside the lock: QueryInterface is the object's own code.
  return object->QueryInterface(riid, ppv);
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) {
  if (!IsAttributeType(value.vt))
    return MF_E_INVALIDTYPE;
  // The string and GUID getters dereference the stored pointer unchecked, so null ones must be
  // kept out here.
  if (value.vt == VT_LPWSTR && !value.pwszVal)
    return E_POINTER;
  if (value.vt == VT_CLSID && !value.puuid)
    return E_POINTER;
  PROPVARIANT copy;
  // The deep copy is made before SetOwned takes the lock, and a failed copy leaves the old item in
  // place.
  HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr))
    return hr;
  return SetOwned(key, copy);
}

HRESULT AttributeStore::DeleteItem(REFGUID key) {
  Hold hold(this);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      // Ownership moves to the Hold first; erase then drops only the struct. A key that is not
      // found still gives S_OK.
      hold.Retire(it->second);
      items_.erase(it);
      break;
    }
  }
  return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
  // The values are handed to the Hold one by one, after which clearing the vector frees no
  // contents.
  Hold hold(this);
  for (auto& item : items_)
    hold.Retire(item.second);
  items_.clear();
  return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI8;
  v.uhVal.QuadPart = value;
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_CLSID;
  // PropVariantClear frees this with the COM task allocator, so it must be allocated there.
  v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
  if (!v.puuid)
    return E_OUTOFMEMORY;
  *v.puuid = value;
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
  if (!value)
    return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  // The terminator is included: "abc" with a two-byte WCHAR takes (3 + 1) * 2 = 8 bytes.
  size_t bytes = (wcslen(value) + 1) * sizeof(WCHAR);
  v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!v.pwszVal)
    return E_OUTOFMEMORY;
  memcpy(v.pwszVal, value, bytes);
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  // A null buffer is accepted for an empty blob, which is stored as an item of size 0.
  if (!buffer && size)
    return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_VECTOR | VT_UI1;
  v.caub.cElems = size;
  v.caub.pElems = static_cast<uint8_t*>(CoTaskMemAlloc(size));
  if (!v.caub.pElems)
    return E_OUTOFMEMORY;
  if (size)
    memcpy(v.caub.pElems, buffer, size);
  return SetOwned(key, v);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = value;
  // The stored value owns this reference; PropVariantClear releases it when the item goes.
  if (value)
    value->AddRef();
  return SetOwned(key, v);
}

HRESULT AttributeStore::LockStore() {
  store_lock_.Acquire();
  return S_OK;
}

HRESULT AttributeStore::UnlockStore() {
  return store_lock_.Release() ? S_OK : E_UNEXPECTED;
}

HRESULT AttributeStore::GetCount(UINT32* count) {
  if (!count)
    return E_POINTER;
  Hold hold(this);
  *count = static_cast<UINT32>(items_.size());
  return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 index,
                                       GUID* key,
                                       PROPVARIANT* value) {
  if (!key)
    return E_POINTER;
  Hold hold(this);
  // Indexes follow insertion order and shift down when an earlier item is deleted, so hold
  // LockStore while walking them.
  if (index >= items_.size())
    return E_INVALIDARG;
  *key = items_[index].first;
  return value ? PropVariantCopy(value, &items_[index].second) : S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* dest) {
  if (!dest)
    return E_POINTER;
  // Copying before dest is emptied keeps the items even when dest stands on this same store.
  Items copy = Snapshot();
  dest->LockStore();
  HRESULT hr = dest->DeleteAllItems();
  for (auto& item : copy) {
    // The first failure stops the copying but not the loop, and dest keeps what it has received so
    // far; its former items are not restored.
    if (SUCCEEDED(hr))
      hr = dest->SetItem(item.first, item.second);
  }
  dest->UnlockStore();
  ClearItems(&copy);
  return hr;
}

}  // namespace mfplat
