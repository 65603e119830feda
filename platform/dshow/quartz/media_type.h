// AM_MEDIA_TYPE handling shared by the quartz module's filters: copies that
// own their format block, and the helpers the published documentation
// describes (FreeMediaType, DeleteMediaType, CopyMediaType).
#ifndef PLATFORM_DSHOW_QUARTZ_MEDIA_TYPE_H_
#define PLATFORM_DSHOW_QUARTZ_MEDIA_TYPE_H_

#include <chrono>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace quartz {

using Microsoft::WRL::ComPtr;

// Frees the format block (CoTaskMemFree) and releases pUnk; the structure
// itself stays.
void FreeMediaType(AM_MEDIA_TYPE* mt);
// FreeMediaType, then CoTaskMemFree of the structure.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into an uninitialised |dst|. E_OUTOFMEMORY leaves it zeroed.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A CoTaskMemAlloc'ed deep copy, as enumerators hand out; null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

// An AM_MEDIA_TYPE that owns its format block and pUnk.
class MediaType {
 public:
  MediaType();
  MediaType(const AM_MEDIA_TYPE& mt);  // NOLINT: a deep copy
  MediaType(const MediaType& other);
  MediaType& operator=(const MediaType& other);
  ~MediaType();

  AM_MEDIA_TYPE* get() { return &mt_; }
  const AM_MEDIA_TYPE* get() const { return &mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }
  AM_MEDIA_TYPE* operator->() { return &mt_; }
  // Replaces the format block with |size| bytes copied from |data|.
  bool SetFormat(const void* data, size_t size);
  void Clear();

 private:
  AM_MEDIA_TYPE mt_;
};

// Whether |partial| (GUID_NULL fields match anything) matches |full|.
bool MatchesPartial(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE& full);
// Major type, subtype and format type all set.
bool IsFullySpecified(const AM_MEDIA_TYPE* mt);

// Filter and pin names.
std::wstring Wide(const char* text);
void CopyName(const std::wstring& name, WCHAR* out, size_t capacity);

// The system's monotonic clock in 100-ns units.
inline REFERENCE_TIME MonotonicNow() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_MEDIA_TYPE_H_
