// Puts the instance's NetworkSource into a DirectShow graph as a pull
// source: one output pin that the splitter reads through IAsyncReader. The
// filter has no thread of its own and its state changes nothing in reading.
#ifndef NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_FILTER_H_
#define NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_FILTER_H_

#include "npapi/media/dshow/filter_base.h"
#include "npapi/media/dshow/network_source_pin.h"

namespace media_plugin {

class NetworkSource;

class NetworkSourceFilter final : public FilterBase {
 public:
  // |source| must outlive every read through the pin.
  explicit NetworkSourceFilter(NetworkSource* source);

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;

  int32_t GetPinCount() override;
  PinBase* GetPin(int32_t n) override;

 private:
  ~NetworkSourceFilter() override;

  ComPtr<NetworkSourcePin> pin_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_NETWORK_SOURCE_FILTER_H_
