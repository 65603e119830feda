// A stream over http: or https:, fetched with libcurl's multi interface on
// the reader thread.
//
// The main transfer follows redirects itself (at most max_redirects, to
// http/https only): each redirect is queued as NPP_URLRedirectNotify ahead of
// any byte of the new location, and the stream opens once a 2xx response's
// headers are in (length from Content-Length, seekable when the server
// answers "Accept-Ranges: bytes"). Error statuses open no stream. Ranges
// asked for with NPN_RequestRead are fetched one at a time with Range
// requests to the final URL, ahead of the sequential bytes. Transfers are
// paused (not buffered without bound) while the queue to the plug-in is full
// or the bandwidth limit holds them back.
#ifndef HOST_HTTP_STREAM_LOADER_H_
#define HOST_HTTP_STREAM_LOADER_H_

#include <memory>
#include <string>

#include "host/stream_loader.h"

namespace host {

class HttpStreamLoader : public StreamLoader {
 public:
  explicit HttpStreamLoader(Params params);

  // Initialises libcurl once per process; called by the browser before any
  // thread uses it.
  static void GlobalInit();

 private:
  struct Transfer;

  ~HttpStreamLoader() override;
  void Run() override;
  void WakeReader() override;

  Transfer* StartTransfer(const std::string& url,
                          int64_t range_offset,
                          int64_t range_length);
  void EndTransfer(Transfer* transfer);
  // Queues what |transfer| has received, as far as the queue and the
  // bandwidth limit allow. Sets |*wait| when the limit holds it back and
  // |*blocked| when the queue is full.
  void Move(Transfer* transfer, base::TimeDelta* wait, bool* blocked);
  void Resume(Transfer* transfer);

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  void HeadersDone(Transfer* transfer);

  // Guards multi_ against WakeReader while Run creates or drops it.
  base::Lock wake_lock_;
  void* multi_ = nullptr;  // CURLM*
  // Reader thread.
  bool announced_ = false;  // the stream has been opened
  std::string final_url_;   // where range requests go
};

}  // namespace host

#endif  // HOST_HTTP_STREAM_LOADER_H_
