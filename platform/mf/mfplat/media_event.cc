#include "platform/mf/mfplat/media_event.h"

#include "platform/mf/mfplat/exports.h"

namespace mfplat {

MediaEvent::MediaEvent(MediaEventType type,
                       REFGUID extended_type,
                       HRESULT status)
    : type_(type), extended_type_(extended_type), status_(status) {
  PropVariantInit(&value_);
}

MediaEvent::~MediaEvent() {
  PropVariantClear(&value_);
}

HRESULT MediaEvent::Create(MediaEventType type,
                           REFGUID extended_type,
                           HRESULT status,
                           const PROPVARIANT* value,
                           IMFMediaEvent** event) {
  if (!event)
    return E_POINTER;
  *event = nullptr;
  auto* created = new MediaEvent(type, extended_type, status);
  if (value) {
    HRESULT hr = PropVariantCopy(&created->value_, value);
    if (FAILED(hr)) {
      created->Release();
      return hr;
    }
  }
  *event = created;
  return S_OK;
}

HRESULT MediaEvent::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
      riid == IID_IMFMediaEvent) {
    return com::QiHit(static_cast<IMFMediaEvent*>(this), ppv);
  }
  return com::QiMiss(ppv);
}

HRESULT MediaEvent::GetType(MediaEventType* pmet) {
  if (!pmet)
    return E_POINTER;
  *pmet = type_;
  return S_OK;
}

HRESULT MediaEvent::GetExtendedType(GUID* pguidExtendedType) {
  if (!pguidExtendedType)
    return E_POINTER;
  *pguidExtendedType = extended_type_;
  return S_OK;
}

HRESULT MediaEvent::GetStatus(HRESULT* phrStatus) {
  if (!phrStatus)
    return E_POINTER;
  *phrStatus = status_;
  return S_OK;
}

HRESULT MediaEvent::GetValue(PROPVARIANT* pvValue) {
  if (!pvValue)
    return E_POINTER;
  return PropVariantCopy(pvValue, &value_);
}

}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateMediaEvent(MediaEventType met,
                                         REFGUID guidExtendedType,
                                         HRESULT hrStatus,
                                         const PROPVARIANT* pvValue,
                                         IMFMediaEvent** ppEvent) {
  return mfplat::MediaEvent::Create(met, guidExtendedType, hrStatus, pvValue,
                                    ppEvent);
}
