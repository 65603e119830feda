#include "npapi/media/dshow/network_source_filter.h"

namespace media_plugin {

NetworkSourceFilter::NetworkSourceFilter(NetworkSource* source)
    : pin_(new NetworkSourcePin(this, source)) {}

NetworkSourceFilter::~NetworkSourceFilter() {
  // The pin may outlive the filter in someone's hands; it must not report
  // a dead owner.
  pin_->ClearOwner();
  pin_.Reset();
}

HRESULT NetworkSourceFilter::GetClassID(CLSID*) {
  return E_NOTIMPL;
}

int32_t NetworkSourceFilter::GetPinCount() {
  return 1;
}

PinBase* NetworkSourceFilter::GetPin(int32_t n) {
  return n == 0 ? pin_.Get() : nullptr;
}

}  // namespace media_plugin
