// IMFMediaType: an attribute store with major type, compression, equality
// and the DirectShow representations (AM_MEDIA_TYPE with VIDEOINFOHEADER or
// WAVEFORMATEX).
#ifndef PLATFORM_MF_MFPLAT_MEDIA_TYPE_H_
#define PLATFORM_MF_MFPLAT_MEDIA_TYPE_H_

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attributes_impl.h"

namespace mfplat {

// Declares a reference-counted media type on top of the shared attribute store, so the format is
// kept as attributes and the class adds no fields of its own. The private destructor leaves the
// object's end to its reference count: it can't be a local variable, and callers can't delete it.
class MediaType final : public com::RefCounted<AttributesImpl<IMFMediaType>> {
 public:
  MediaType() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType,
                                    DWORD* pdwFlags) override;
  HRESULT STDMETHODCALLTYPE
  GetRepresentation(GUID guidRepresentation,
                    LPVOID* ppvRepresentation) override;
  // Releases a block obtained from GetRepresentation, and takes the same GUID that was used to get
  // it.
  HRESULT STDMETHODCALLTYPE
  FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override;

 private:
  ~MediaType() = default;

  HRESULT FillVideoInfo(AM_MEDIA_TYPE* mt);
  HRESULT FillWaveFormat(AM_MEDIA_TYPE* mt);
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_MEDIA_TYPE_H_
