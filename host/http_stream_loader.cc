#include "host/http_stream_loader.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace host {

class HttpStreamLoader::Transfers {};

void HttpStreamLoader::GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpStreamLoader::HttpStreamLoader(Params params)
    : StreamLoader(std::move(params)) {}

HttpStreamLoader::~HttpStreamLoader() {
  StopReader();
}

void HttpStreamLoader::WakeReader() {
  StreamLoader::WakeReader();
}

void HttpStreamLoader::Run() {
  PushEnd(StreamEnd::kOpenFailed);
}

}  // namespace host
