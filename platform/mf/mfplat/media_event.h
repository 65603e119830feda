// IMFMediaEvent: an attribute store with a type, an extended type, a status
// and a value, all fixed at creation.
#ifndef PLATFORM_MF_MFPLAT_MEDIA_EVENT_H_
#define PLATFORM_MF_MFPLAT_MEDIA_EVENT_H_

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attributes_impl.h"

namespace mfplat {

class MediaEvent final : public com::RefCounted<AttributesImpl<IMFMediaEvent>> {
 public:
  // value may be null (VT_EMPTY). Fails only when the value cannot be copied.
  static HRESULT Create(MediaEventType type,
                        REFGUID extended_type,
                        HRESULT status,
                        const PROPVARIANT* value,
                        IMFMediaEvent** event);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) override;
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) override;
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) override;
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) override;

 private:
  MediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status);
  ~MediaEvent();

  const MediaEventType type_;
  const GUID extended_type_;
  const HRESULT status_;
  PROPVARIANT value_;
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_MEDIA_EVENT_H_
