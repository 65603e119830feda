// IMFStreamDescriptor with its IMFMediaTypeHandler, and
// IMFPresentationDescriptor: what a media source describes its streams with.
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mfplat/attributes_impl.h"
#include "platform/mf/mfplat/exports.h"

namespace mfplat {

using Microsoft::WRL::ComPtr;

namespace {

class MediaTypeHandler final : public com::RefCounted<IMFMediaTypeHandler> {
 public:
  MediaTypeHandler(DWORD count, IMFMediaType** types) {
    for (DWORD i = 0; i < count; ++i)
      types_.emplace_back(types[i]);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFMediaTypeHandler)
      return com::QiHit(static_cast<IMFMediaTypeHandler*>(this), ppv);
    return com::QiMiss(ppv);
  }

  // Supported: equal in major type, subtype and format data to one of the
  // stream's types.
  HRESULT STDMETHODCALLTYPE
  IsMediaTypeSupported(IMFMediaType* pMediaType,
                       IMFMediaType** ppMediaType) override {
    if (ppMediaType)
      *ppMediaType = nullptr;
    if (!pMediaType)
      return E_POINTER;
    const DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    GUID major = GUID_NULL;
    pMediaType->GetMajorType(&major);
    ComPtr<IMFMediaType> closest;
    for (const auto& type : types_) {
      DWORD flags = 0;
      type->IsEqual(pMediaType, &flags);
      if ((flags & needed) == needed)
        return S_OK;
      GUID theirs;
      if (!closest && SUCCEEDED(type->GetMajorType(&theirs)) &&
          theirs == major) {
        closest = type;
      }
    }
    if (ppMediaType)
      *ppMediaType = closest.Detach();
    return MF_E_INVALIDMEDIATYPE;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override {
    if (!pdwTypeCount)
      return E_POINTER;
    *pdwTypeCount = static_cast<DWORD>(types_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override {
    if (!ppType)
      return E_POINTER;
    *ppType = nullptr;
    if (dwIndex >= types_.size())
      return MF_E_NO_MORE_TYPES;
    types_[dwIndex].CopyTo(ppType);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCurrentMediaType(IMFMediaType* pMediaType) override {
    if (!pMediaType)
      return E_POINTER;
    HRESULT hr = IsMediaTypeSupported(pMediaType, nullptr);
    if (FAILED(hr))
      return hr;
    std::lock_guard<std::mutex> hold(handler_lock_);
    current_ = pMediaType;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetCurrentMediaType(IMFMediaType** ppMediaType) override {
    if (!ppMediaType)
      return E_POINTER;
    *ppMediaType = nullptr;
    std::lock_guard<std::mutex> hold(handler_lock_);
    if (!current_)
      return MF_E_NOT_INITIALIZED;
    current_.CopyTo(ppMediaType);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
    if (!pguidMajorType)
      return E_POINTER;
    ComPtr<IMFMediaType> type;
    {
      std::lock_guard<std::mutex> hold(handler_lock_);
      type = current_ ? current_
                      : (types_.empty() ? ComPtr<IMFMediaType>() : types_[0]);
    }
    if (!type)
      return MF_E_NOT_INITIALIZED;
    return type->GetMajorType(pguidMajorType);
  }

 private:
  ~MediaTypeHandler() = default;

  std::vector<ComPtr<IMFMediaType>> types_;  // fixed at creation
  std::mutex handler_lock_;
  ComPtr<IMFMediaType> current_;
};

class StreamDescriptor final
    : public com::RefCounted<AttributesImpl<IMFStreamDescriptor>> {
 public:
  StreamDescriptor(DWORD id, DWORD count, IMFMediaType** types)
      : id_(id),
        handler_(com::Adopt<IMFMediaTypeHandler>(
            new MediaTypeHandler(count, types))) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
        riid == IID_IMFStreamDescriptor) {
      return com::QiHit(static_cast<IMFStreamDescriptor*>(this), ppv);
    }
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE
  GetStreamIdentifier(DWORD* pdwStreamIdentifier) override {
    if (!pdwStreamIdentifier)
      return E_POINTER;
    *pdwStreamIdentifier = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) override {
    if (!ppMediaTypeHandler)
      return E_POINTER;
    handler_.CopyTo(ppMediaTypeHandler);
    return S_OK;
  }

 private:
  ~StreamDescriptor() = default;

  const DWORD id_;
  const ComPtr<IMFMediaTypeHandler> handler_;
};

class PresentationDescriptor final
    : public com::RefCounted<AttributesImpl<IMFPresentationDescriptor>> {
 public:
  struct Stream {
    ComPtr<IMFStreamDescriptor> descriptor;
    bool selected;
  };
  explicit PresentationDescriptor(std::vector<Stream> streams)
      : streams_(std::move(streams)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
        riid == IID_IMFPresentationDescriptor) {
      return com::QiHit(static_cast<IMFPresentationDescriptor*>(this), ppv);
    }
    return com::QiMiss(ppv);
  }
  HRESULT STDMETHODCALLTYPE
  GetStreamDescriptorCount(DWORD* pdwDescriptorCount) override {
    if (!pdwDescriptorCount)
      return E_POINTER;
    *pdwDescriptorCount = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetStreamDescriptorByIndex(DWORD dwIndex,
                             BOOL* pfSelected,
                             IMFStreamDescriptor** ppDescriptor) override {
    if (!pfSelected || !ppDescriptor)
      return E_POINTER;
    *ppDescriptor = nullptr;
    std::lock_guard<std::mutex> hold(selection_lock_);
    if (dwIndex >= streams_.size())
      return E_INVALIDARG;
    *pfSelected = streams_[dwIndex].selected;
    streams_[dwIndex].descriptor.CopyTo(ppDescriptor);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) override {
    return SetSelected(dwDescriptorIndex, true);
  }
  HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) override {
    return SetSelected(dwDescriptorIndex, false);
  }
  // The copy shares the stream descriptors and has its own attributes and
  // selection.
  HRESULT STDMETHODCALLTYPE
  Clone(IMFPresentationDescriptor** ppPresentationDescriptor) override {
    if (!ppPresentationDescriptor)
      return E_POINTER;
    std::vector<Stream> streams;
    {
      std::lock_guard<std::mutex> hold(selection_lock_);
      streams = streams_;
    }
    auto* copy = new PresentationDescriptor(std::move(streams));
    HRESULT hr = CopyAllItems(copy);
    if (FAILED(hr)) {
      copy->Release();
      *ppPresentationDescriptor = nullptr;
      return hr;
    }
    *ppPresentationDescriptor = copy;
    return S_OK;
  }

 private:
  ~PresentationDescriptor() = default;

  HRESULT SetSelected(DWORD index, bool selected) {
    std::lock_guard<std::mutex> hold(selection_lock_);
    if (index >= streams_.size())
      return E_INVALIDARG;
    streams_[index].selected = selected;
    return S_OK;
  }

  std::mutex selection_lock_;
  std::vector<Stream> streams_;
};

}  // namespace
}  // namespace mfplat

MFPLAT_EXPORT HRESULT
MFCreateStreamDescriptor(DWORD dwStreamIdentifier,
                         DWORD cMediaTypes,
                         IMFMediaType** apMediaTypes,
                         IMFStreamDescriptor** ppDescriptor) {
  if (!ppDescriptor || (cMediaTypes && !apMediaTypes))
    return E_POINTER;
  *ppDescriptor = nullptr;
  if (cMediaTypes == 0)
    return E_INVALIDARG;
  for (DWORD i = 0; i < cMediaTypes; ++i) {
    if (!apMediaTypes[i])
      return E_POINTER;
  }
  *ppDescriptor = new mfplat::StreamDescriptor(dwStreamIdentifier, cMediaTypes,
                                               apMediaTypes);
  return S_OK;
}

MFPLAT_EXPORT HRESULT MFCreatePresentationDescriptor(
    DWORD cStreamDescriptors,
    IMFStreamDescriptor** apStreamDescriptors,
    IMFPresentationDescriptor** ppPresentationDescriptor) {
  if (!ppPresentationDescriptor ||
      (cStreamDescriptors && !apStreamDescriptors)) {
    return E_POINTER;
  }
  *ppPresentationDescriptor = nullptr;
  std::vector<mfplat::PresentationDescriptor::Stream> streams;
  for (DWORD i = 0; i < cStreamDescriptors; ++i) {
    if (!apStreamDescriptors[i])
      return E_POINTER;
    // Streams start deselected; the source selects its defaults.
    streams.push_back({apStreamDescriptors[i], false});
  }
  *ppPresentationDescriptor =
      new mfplat::PresentationDescriptor(std::move(streams));
  return S_OK;
}
