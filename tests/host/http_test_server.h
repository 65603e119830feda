// A small HTTP/1.1 server on 127.0.0.1 (random port) for the host and
// end-to-end tests: serves byte buffers with or without Range support,
// redirects, errors, and the ways a real server misbehaves: bodies cut short
// of their announced length or reset mid-way, stalls, trickles, resources
// that change between requests, broken Content-Range answers, huge lengths,
// oversized headers and garbage status lines. One thread per connection;
// every request is recorded.
#ifndef TESTS_HOST_HTTP_TEST_SERVER_H_
#define TESTS_HOST_HTTP_TEST_SERVER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"

namespace host_test {

// A socket: a descriptor on Linux, a Winsock SOCKET in the Windows build.
#if defined(_WIN32)
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kNoSocket = ~static_cast<uintptr_t>(0);
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

class HttpTestServer {
 public:
  struct Resource {
    int status = 200;  // 200, or an error status (no body)
    // Shared, so large bodies are not copied per request; null answers 404.
    std::shared_ptr<const std::vector<uint8_t>> body;
    std::string content_type = "video/mp4";
    bool ranges = true;       // "Accept-Ranges: bytes" and 206 answers
    bool send_length = true;  // else the end of the connection ends the body
    std::string redirect_to;  // answer 302 with this Location
    // Close the connection after this many body bytes although the full
    // length was announced; negative sends everything.
    int64_t cut_after = -1;
    // Reset the connection (RST) when the body reaches this byte of the
    // resource; an answer that starts there or later is reset at once.
    int64_t reset_after = -1;
    // Send this many body bytes, then nothing until the server stops.
    int64_t stall_after = -1;
    // cut_after, reset_after and stall_after apply to the first this many
    // requests for the resource only; negative: to all.
    int misbehave_requests = -1;
    // Body pace; 0 sends at once.
    int64_t bytes_per_second = 0;
    // Validators sent with the body; a request whose If-Range does not match
    // the current one gets the whole body (200).
    std::string etag;
    std::string last_modified;
    // From the second request on, the resource has this ETag instead.
    std::string etag_later;
    // Added to the first byte position 206 answers name (a broken server).
    int64_t content_range_shift = 0;
    // Announced instead of the real length (the real body still follows).
    int64_t announce_length = -1;
    // Bytes of filler headers added to the answer.
    size_t extra_header_bytes = 0;
    // Sent verbatim instead of a proper answer, then the connection closes.
    std::string raw_response;
  };
  struct Request {
    std::string path;
    std::string range;     // the Range header, empty when absent
    std::string if_range;  // the If-Range header, empty when absent
  };

  HttpTestServer() = default;
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool Start();
  std::string Url(const std::string& path) const;
  void Add(const std::string& path, Resource resource);
  std::vector<Request> Requests();

 private:
  void AcceptLoop();
  void Serve(SocketHandle fd);

  SocketHandle listen_fd_ = kNoSocket;
  int port_ = 0;
  std::thread acceptor_;

  // Guards everything below.
  base::Lock lock_;
  bool stopping_ = false;
  base::ConditionVariable stop_signal_{&lock_};
  std::map<std::string, Resource> resources_;
  std::map<std::string, int> served_;  // requests per path so far
  std::vector<Request> requests_;
  std::vector<SocketHandle> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace host_test

#endif  // TESTS_HOST_HTTP_TEST_SERVER_H_
