// The plain attribute store of MFCreateAttributes.
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attributes_impl.h"
#include "platform/mf/mfplat/exports.h"

namespace mfplat {
namespace {

// Adds only identity to AttributesImpl: the item methods come from that base and the reference
// counting from com::RefCounted. QueryInterface answers to IUnknown and IMFAttributes alone.
class Attributes final : public com::RefCounted<AttributesImpl<IMFAttributes>> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes)
      return com::QiHit(static_cast<IMFAttributes*>(this), ppv);
    return com::QiMiss(ppv);
  }

 private:
  // Private, so that outside code cannot delete the object directly or place it on the stack; its
  // lifetime belongs to the reference count.
  ~Attributes() = default;
};

}  // namespace
}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes,
                                         UINT32 cInitialSize) {
  if (!ppMFAttributes)
    return E_POINTER;
  *ppMFAttributes = new mfplat::Attributes();
  return S_OK;
}
