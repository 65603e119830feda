#include "platform/mf/mf/source_resolver.h"

#include <string>

#include "platform/base/logging.h"
#include "platform/mf/mf/media_source.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// MIME types and extensions are ASCII; anything else is dropped.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) {
    if (*text > 0 && *text < 0x80)
      out.push_back(static_cast<char>(*text));
  }
  return out;
}

std::string HintFor(IMFByteStream* byte_stream, LPCWSTR url) {
  ComPtr<IMFAttributes> attributes;
  byte_stream->QueryInterface(
      IID_PPV_ARGS(attributes.ReleaseAndGetAddressOf()));
  if (attributes) {
    WCHAR* content_type = nullptr;
    UINT32 length = 0;
    if (SUCCEEDED(attributes->GetAllocatedString(MF_BYTESTREAM_CONTENT_TYPE,
                                                 &content_type, &length))) {
      std::string hint = Narrow(content_type);
      CoTaskMemFree(content_type);
      if (!hint.empty())
        return hint;
    }
  }
  std::string name = Narrow(url);
  size_t cut = name.find_first_of("?#");
  if (cut != std::string::npos)
    name.resize(cut);
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string();
  return name.substr(dot + 1);
}

}  // namespace

HRESULT SourceResolver::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFSourceResolver)
    return com::QiHit(this, ppv);
  return com::QiMiss(ppv);
}

HRESULT SourceResolver::CreateObjectFromURL(LPCWSTR url,
                                            DWORD flags,
                                            IPropertyStore* props,
                                            MF_OBJECT_TYPE* object_type,
                                            IUnknown** object) {
  if (object_type)
    *object_type = MF_OBJECT_INVALID;
  if (object)
    *object = nullptr;
  if (!url || !object_type || !object)
    return E_POINTER;
  return MF_E_UNSUPPORTED_SCHEME;
}

HRESULT SourceResolver::CreateObjectFromByteStream(IMFByteStream* byte_stream,
                                                   LPCWSTR url,
                                                   DWORD flags,
                                                   IPropertyStore* props,
                                                   MF_OBJECT_TYPE* object_type,
                                                   IUnknown** object) {
  if (object_type)
    *object_type = MF_OBJECT_INVALID;
  if (object)
    *object = nullptr;
  if (!byte_stream || !object_type || !object)
    return E_POINTER;
  const bool want_source = (flags & MF_RESOLUTION_MEDIASOURCE) != 0;
  const bool want_stream = (flags & MF_RESOLUTION_BYTESTREAM) != 0;
  if (want_source && want_stream)
    return MF_E_SOURCERESOLVER_MUTUALLY_EXCLUSIVE_FLAGS;
  if (!want_source)
    return E_INVALIDARG;
  DWORD caps = 0;
  if (FAILED(byte_stream->GetCapabilities(&caps)) ||
      !(caps & MFBYTESTREAM_IS_READABLE)) {
    NPM_LOG_ERROR(
        "source resolver: the byte stream is not readable (hr=0x%08x)",
        static_cast<unsigned>(MF_E_UNSUPPORTED_BYTESTREAM_TYPE));
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  }
  MediaSource* source = nullptr;
  // The source logs why it could not be created.
  HRESULT hr =
      MediaSource::Create(byte_stream, HintFor(byte_stream, url), &source);
  if (FAILED(hr))
    return hr;
  *object = static_cast<IMFMediaSource*>(source);
  *object_type = MF_OBJECT_MEDIASOURCE;
  return S_OK;
}

HRESULT SourceResolver::BeginCreateObjectFromURL(LPCWSTR,
                                                 DWORD,
                                                 IPropertyStore*,
                                                 IUnknown** cancel_cookie,
                                                 IMFAsyncCallback*,
                                                 IUnknown*) {
  if (cancel_cookie)
    *cancel_cookie = nullptr;
  return E_NOTIMPL;
}

HRESULT SourceResolver::EndCreateObjectFromURL(IMFAsyncResult*,
                                               MF_OBJECT_TYPE* object_type,
                                               IUnknown** object) {
  if (object_type)
    *object_type = MF_OBJECT_INVALID;
  if (object)
    *object = nullptr;
  return E_NOTIMPL;
}

HRESULT SourceResolver::BeginCreateObjectFromByteStream(
    IMFByteStream*,
    LPCWSTR,
    DWORD,
    IPropertyStore*,
    IUnknown** cancel_cookie,
    IMFAsyncCallback*,
    IUnknown*) {
  if (cancel_cookie)
    *cancel_cookie = nullptr;
  return E_NOTIMPL;
}

HRESULT SourceResolver::EndCreateObjectFromByteStream(
    IMFAsyncResult*,
    MF_OBJECT_TYPE* object_type,
    IUnknown** object) {
  if (object_type)
    *object_type = MF_OBJECT_INVALID;
  if (object)
    *object = nullptr;
  return E_NOTIMPL;
}

HRESULT SourceResolver::CancelObjectCreation(IUnknown*) {
  return E_NOTIMPL;
}

}  // namespace mf
