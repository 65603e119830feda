/*
 * Manages the two things an AM_MEDIA_TYPE can own, its format block and its pUnk reference. The
 * free functions do the work, and MediaType wraps them so that construction, assignment and
 * destruction keep ownership right. CopyMediaType overwrites its target without freeing it, so a
 * type already in use has to be cleared first, as the assignment operator does.
 */
#include "platform/dshow/quartz/media_type.h"

#include <string.h>

namespace quartz {

void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt)
    return;
  if (mt->pbFormat)
    CoTaskMemFree(mt->pbFormat);
  // Nulled so that a second call on the same structure finds nothing to free.
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk)
    mt->pUnk->Release();
  mt->pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt)
    return;
  FreeMediaType(mt);
  CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  *dst = *src;
  // Dropped before the allocation, so dst never shares the block of src.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
      // Also clears the pUnk copied above, which has no reference yet; a later FreeMediaType would
      // release one too many.
      memset(dst, 0, sizeof(*dst));
      return E_OUTOFMEMORY;
    }
    memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk)
    dst->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt)
    return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

MediaType::MediaType() {
  memset(&mt_, 0, sizeof(mt_));
}

MediaType::MediaType(const AM_MEDIA_TYPE& mt) {
  if (FAILED(CopyMediaType(&mt_, &mt)))
    memset(&mt_, 0, sizeof(mt_));
}

MediaType::MediaType(const MediaType& other) : MediaType(other.mt_) {}

MediaType& MediaType::operator=(const MediaType& other) {
  // Clear would otherwise free the block about to be copied.
  if (this != &other) {
    Clear();
    if (FAILED(CopyMediaType(&mt_, &other.mt_)))
      memset(&mt_, 0, sizeof(mt_));
  }
  return *this;
}

MediaType::~MediaType() {
  FreeMediaType(&mt_);
}

// data must not point into the current block, which is freed before the copy. On failure the type
// is left with no format.
bool MediaType::SetFormat(const void* data, size_t size) {
  if (mt_.pbFormat)
    CoTaskMemFree(mt_.pbFormat);
  mt_.pbFormat = nullptr;
  mt_.cbFormat = 0;
  if (!size)
    return true;
  mt_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!mt_.pbFormat)
    return false;
  memcpy(mt_.pbFormat, data, size);
  mt_.cbFormat = static_cast<ULONG>(size);
  return true;
}

void MediaType::Clear() {
  FreeMediaType(&mt_);
  memset(&mt_, 0, sizeof(mt_));
}

bool MatchesPartial(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE& full) {
  if (!partial)
    return true;
  if (partial->majortype != GUID_NULL && partial->majortype != full.majortype)
    return false;
  if (partial->subtype != GUID_NULL && partial->subtype != full.subtype)
    return false;
  if (partial->formattype != GUID_NULL &&
      partial->formattype != full.formattype)
    return false;
  return true;
}

bool IsFullySpecified(const AM_MEDIA_TYPE* mt) {
  return mt && mt->majortype != GUID_NULL && mt->subtype != GUID_NULL &&
         mt->formattype != GUID_NULL;
}

std::wstring Wide(const char* text) {
  std::wstring w;
  for (const char* p = text; *p; ++p)
    w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return w;
}

void CopyName(const std::wstring& name, WCHAR* out, size_t capacity) {
  // One place is kept for the terminator, so capacity must be at least 1: a name of 5 characters
  // with capacity 4 gives 3 characters and a 0.
  size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i)
    out[i] = name[i];
  out[n] = 0;
}

}  // namespace quartz
