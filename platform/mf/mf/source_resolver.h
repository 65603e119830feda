// IMFSourceResolver: makes a MediaSource from a byte stream. The content
// type attribute of the byte stream and the URL's extension are only hints;
// the bytes decide.
#ifndef PLATFORM_MF_MF_SOURCE_RESOLVER_H_
#define PLATFORM_MF_MF_SOURCE_RESOLVER_H_

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf {

class SourceResolver final : public com::RefCounted<IMFSourceResolver> {
 public:
  SourceResolver() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // URLs name no byte source this module can open: MF_E_UNSUPPORTED_SCHEME.
  HRESULT STDMETHODCALLTYPE CreateObjectFromURL(LPCWSTR url,
                                                DWORD flags,
                                                IPropertyStore* props,
                                                MF_OBJECT_TYPE* object_type,
                                                IUnknown** object) override;
  HRESULT STDMETHODCALLTYPE
  CreateObjectFromByteStream(IMFByteStream* byte_stream,
                             LPCWSTR url,
                             DWORD flags,
                             IPropertyStore* props,
                             MF_OBJECT_TYPE* object_type,
                             IUnknown** object) override;
  // The asynchronous forms are not offered: E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE BeginCreateObjectFromURL(LPCWSTR url,
                                                     DWORD flags,
                                                     IPropertyStore* props,
                                                     IUnknown** cancel_cookie,
                                                     IMFAsyncCallback* callback,
                                                     IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndCreateObjectFromURL(IMFAsyncResult* result,
                                                   MF_OBJECT_TYPE* object_type,
                                                   IUnknown** object) override;
  HRESULT STDMETHODCALLTYPE
  BeginCreateObjectFromByteStream(IMFByteStream* byte_stream,
                                  LPCWSTR url,
                                  DWORD flags,
                                  IPropertyStore* props,
                                  IUnknown** cancel_cookie,
                                  IMFAsyncCallback* callback,
                                  IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE
  EndCreateObjectFromByteStream(IMFAsyncResult* result,
                                MF_OBJECT_TYPE* object_type,
                                IUnknown** object) override;
  HRESULT STDMETHODCALLTYPE
  CancelObjectCreation(IUnknown* cancel_cookie) override;

 private:
  ~SourceResolver() = default;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SOURCE_RESOLVER_H_
