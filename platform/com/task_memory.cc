// Task memory and the PROPVARIANT functions.
#include <stdlib.h>
#include <wchar.h>

#include "platform/com/com.h"

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
  // A zero-byte request still yields a distinct, freeable block.
  return malloc(cb ? cb : 1);
}

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  return realloc(pv, cb ? cb : 1);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) {
  free(pv);
}

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
  if (!lpsz || cchMax < 39)
    return 0;
  swprintf(lpsz, cchMax, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           rguid.Data1, rguid.Data2, rguid.Data3, rguid.Data4[0],
           rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4],
           rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
  return 39;
}

namespace {

bool IsPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
    case VT_FILETIME:
      return true;
    default:
      return false;
  }
}

bool CopyBytes(const void* src, size_t size, void** dest) {
  *dest = nullptr;
  if (!src)
    return true;
  *dest = CoTaskMemAlloc(size);
  if (!*dest)
    return false;
  memcpy(*dest, src, size);
  return true;
}

}  // namespace

STDAPI PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar)
    return S_OK;
  switch (pvar->vt) {
    case VT_LPWSTR:
    case VT_LPSTR:
    case VT_CLSID:
      // pwszVal, pszVal and puuid share the pointer slot.
      CoTaskMemFree(pvar->pwszVal);
      break;
    case VT_BLOB:
      CoTaskMemFree(pvar->blob.pBlobData);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(pvar->caub.pElems);
      break;
    case VT_UNKNOWN:
      if (pvar->punkVal)
        pvar->punkVal->Release();
      break;
    default:
      if (!IsPlainValue(pvar->vt))
        return DISP_E_BADVARTYPE;
      break;
  }
  PropVariantInit(pvar);
  return S_OK;
}

STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (!pvarDest || !pvarSrc)
    return E_INVALIDARG;
  PROPVARIANT copy = *pvarSrc;
  bool ok = true;
  switch (pvarSrc->vt) {
    case VT_LPWSTR:
      ok = CopyBytes(
          pvarSrc->pwszVal,
          pvarSrc->pwszVal ? (wcslen(pvarSrc->pwszVal) + 1) * sizeof(WCHAR) : 0,
          reinterpret_cast<void**>(&copy.pwszVal));
      break;
    case VT_LPSTR:
      ok = CopyBytes(pvarSrc->pszVal,
                     pvarSrc->pszVal ? strlen(pvarSrc->pszVal) + 1 : 0,
                     reinterpret_cast<void**>(&copy.pszVal));
      break;
    case VT_CLSID:
      ok = CopyBytes(pvarSrc->puuid, sizeof(CLSID),
                     reinterpret_cast<void**>(&copy.puuid));
      break;
    case VT_BLOB:
      ok = CopyBytes(pvarSrc->blob.cbSize ? pvarSrc->blob.pBlobData : nullptr,
                     pvarSrc->blob.cbSize,
                     reinterpret_cast<void**>(&copy.blob.pBlobData));
      if (!copy.blob.pBlobData)
        copy.blob.cbSize = 0;
      break;
    case VT_VECTOR | VT_UI1:
      ok = CopyBytes(pvarSrc->caub.cElems ? pvarSrc->caub.pElems : nullptr,
                     pvarSrc->caub.cElems,
                     reinterpret_cast<void**>(&copy.caub.pElems));
      if (!copy.caub.pElems)
        copy.caub.cElems = 0;
      break;
    case VT_UNKNOWN:
      if (copy.punkVal)
        copy.punkVal->AddRef();
      break;
    default:
      if (!IsPlainValue(pvarSrc->vt)) {
        PropVariantInit(pvarDest);
        return DISP_E_BADVARTYPE;
      }
      break;
  }
  if (!ok) {
    PropVariantInit(pvarDest);
    return E_OUTOFMEMORY;
  }
  *pvarDest = copy;
  return S_OK;
}
