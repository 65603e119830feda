// A PROPVARIANT cleared when it goes out of scope.
#ifndef PLATFORM_MF_MF_SCOPED_PROP_VARIANT_H_
#define PLATFORM_MF_MF_SCOPED_PROP_VARIANT_H_

#include "platform/mf/mf.h"

namespace mf {

class ScopedPropVariant {
 public:
  ScopedPropVariant() { PropVariantInit(&value_); }
  ~ScopedPropVariant() { PropVariantClear(&value_); }
  ScopedPropVariant(const ScopedPropVariant&) = delete;
  ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

  PROPVARIANT* Get() { return &value_; }
  const PROPVARIANT& ref() const { return value_; }
  PROPVARIANT* operator->() { return &value_; }

 private:
  PROPVARIANT value_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SCOPED_PROP_VARIANT_H_
