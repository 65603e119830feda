// A small HTTP/1.1 server on 127.0.0.1 (random port) for the host and
// end-to-end tests: serves byte buffers with or without Range support,
// redirects, errors and bodies cut short of their announced length, one
// thread per connection, and records every request.
#ifndef TESTS_HOST_HTTP_TEST_SERVER_H_
#define TESTS_HOST_HTTP_TEST_SERVER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/lock.h"

namespace host_test {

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
  };
  struct Request {
    std::string path;
    std::string range;  // the Range header, empty when absent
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
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  // Guards everything below.
  base::Lock lock_;
  bool stopping_ = false;
  std::map<std::string, Resource> resources_;
  std::vector<Request> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace host_test

#endif  // TESTS_HOST_HTTP_TEST_SERVER_H_
