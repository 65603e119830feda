// A stream over http: or https:, fetched on the reader thread with libcurl's
// multi interface (http_stream_loader.cc), or in the Windows build with the
// system's WinHTTP (winhttp_stream_loader.cc). Both keep the contract below.
//
// The main transfer follows redirects itself (at most max_redirects, to
// http/https only): each redirect is queued as NPP_URLRedirectNotify ahead of
// any byte of the new location, and the stream opens once a 2xx response's
// headers are in (length from Content-Length, seekable when the server
// answers "Accept-Ranges: bytes"). Error statuses open no stream; every
// failure carries a reason (the status, the redirect count, the refused
// scheme, the limit, the transfer's error). Ranges
// asked for with NPN_RequestRead are fetched one at a time with Range
// requests to the final URL, ahead of the sequential bytes. Transfers are
// paused (not buffered without bound) while the queue to the plug-in is full
// or the bandwidth limit holds them back.
//
// A body that breaks off (connection reset, fewer bytes than announced) is
// resumed the way a browser does, when the server takes ranges: a Range
// request from the first missing byte, with If-Range naming the validator the
// first answer gave, after a back-off, a bounded number of times. The
// continuation must be the same resource (206, Content-Range starting there,
// the same total length, the same validator), or the stream fails as a
// network error; bytes of another resource are never spliced in.
#ifndef HOST_HTTP_STREAM_LOADER_H_
#define HOST_HTTP_STREAM_LOADER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/http_response.h"
#include "host/stream_loader.h"

namespace host {

class HttpStreamLoader : public StreamLoader {
 public:
  explicit HttpStreamLoader(Params params);

  // Initialises the HTTP library once per process; called by the browser
  // before any thread uses it.
  static void GlobalInit();

 private:
#if defined(_WIN32)
 public:
  // One request and its step in flight; WinHTTP's callback completes it.
  struct Request;

 private:
  ~HttpStreamLoader() override;
  void Run() override;

  // Opens a request and reads its response's headers; null with the reason
  // in |*failure| when no answer came. |range_length| > 0 asks for a range;
  // |if_range| adds that header. |follow| lets WinHTTP follow redirects.
  Request* Open(const std::string& url,
                int64_t range_offset,
                int64_t range_length,
                bool follow,
                const std::string& if_range,
                std::string* failure);
  void Close(Request* request);
  // Marks a step as started, then waits for its completion (|started| is
  // what the WinHTTP call returned). False with the error when it failed or
  // the stream is stopping.
  void BeginStep(Request* request);
  bool Await(Request* request, bool started, unsigned long* error);
  // Reads up to |size| body bytes: the count, 0 at the end, -1 on error
  // (the reason in |*failure|).
  int64_t Read(Request* request,
               uint8_t* buffer,
               size_t size,
               std::string* failure);
  // Queues |bytes| at |offset| once the queue has room and the bandwidth
  // limit lets them through. False when the stream is stopping.
  bool Deliver(int64_t offset, std::vector<uint8_t> bytes);
  // Serves one NPN_RequestRead range; a failure is not fatal.
  void ServeRange(int64_t offset, int64_t length);
  // Serves the ranges asked for; false when stopping.
  bool ServeRanges();

  // Reader thread.
  void* session_ = nullptr;  // HINTERNET
  int orphans_ = 0;          // requests left to WinHTTP's callback
  std::string final_url_;
  int64_t length_ = 0;
  bool seekable_ = false;
  HttpValidator validator_;
#else
  struct Transfer;

  ~HttpStreamLoader() override;
  void Run() override;
  void WakeReader() override;

  Transfer* StartTransfer(const std::string& url,
                          int64_t range_offset,
                          int64_t range_length,
                          bool resume = false);
  // Why |transfer| failed, for the stream's end.
  std::string FailureReason(Transfer* transfer, int redirects) const;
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
  int64_t length_ = 0;      // announced, 0 when unknown
  bool seekable_ = false;   // ranges are accepted, so a break can resume
  // What the first answer named the resource by; a resumed answer must name
  // it the same.
  HttpValidator validator_;
#endif
};

}  // namespace host

#endif  // HOST_HTTP_STREAM_LOADER_H_
