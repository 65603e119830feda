// Small COM helpers of the mf module: the platform's owning interface pointer
// and reference count, an owned PROPVARIANT, and the private identifiers the
// module's objects exchange among themselves.
#ifndef PLATFORM_MF_MF_COM_UTIL_H_
#define PLATFORM_MF_MF_COM_UTIL_H_

#include <atomic>
#include <utility>

#include "platform/mf/mf.h"
#include "platform/mf/mfplat/com_object.h"

namespace mf {

using mfplat::ComPtr;
using mfplat::QiHit;
using mfplat::QiMiss;

// AddRef / Release over an atomic count, for final classes whose creator
// holds the first reference.
#define MF_REFCOUNTING MFPLAT_REFCOUNTING

// A PROPVARIANT cleared when it goes out of scope.
class ScopedPropVariant {
 public:
  ScopedPropVariant() { PropVariantInit(&value_); }
  ~ScopedPropVariant() { PropVariantClear(&value_); }
  ScopedPropVariant(const ScopedPropVariant&) = delete;
  ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

  PROPVARIANT* get() { return &value_; }
  const PROPVARIANT& ref() const { return value_; }
  PROPVARIANT* operator->() { return &value_; }

 private:
  PROPVARIANT value_;
};

// Sample attribute carrying the decode time of a compressed sample (the
// published MFSampleExtension_DecodeTimestamp).
DEFINE_GUID(kSampleDecodeTimestamp,
            0x73A954D4,
            0x09E2,
            0x4861,
            0xBE,
            0xFC,
            0x94,
            0xBD,
            0x97,
            0xC0,
            0x8E,
            0x6E);
// Media type attribute (IUnknown) with which the media source hands the
// codec parameters of a stream to the session's decoders.
DEFINE_GUID(kMediaTypeCodecStream,
            0x0798A7AE,
            0x1FEE,
            0x4194,
            0x8A,
            0x0C,
            0xD2,
            0x60,
            0x50,
            0xA1,
            0xDA,
            0xDF);
}  // namespace mf

#endif  // PLATFORM_MF_MF_COM_UTIL_H_
