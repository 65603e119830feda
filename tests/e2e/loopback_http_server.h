// An HTTP/1.1 server on 127.0.0.1 with a port of its own, for the end-to-end
// tests: serves files held in memory with Range support, redirects (302),
// and bodies cut short of their announced length. One thread per
// connection; every request is recorded.
#ifndef TESTS_E2E_LOOPBACK_HTTP_SERVER_H_
#define TESTS_E2E_LOOPBACK_HTTP_SERVER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/lock.h"

namespace e2e {

class LoopbackHttpServer {
 public:
  struct Resource {
    std::shared_ptr<const std::vector<uint8_t>> body;
    std::string content_type = "video/mp4";
    bool ranges = true;       // "Accept-Ranges: bytes" and 206 answers
    std::string redirect_to;  // answer 302 with this Location
    // Close the connection after this many body bytes although the full
    // length was announced; negative sends everything.
    int64_t cut_after = -1;
  };
  struct Request {
    std::string path;
    std::string range;  // the Range header's value, empty when absent
  };

  LoopbackHttpServer() = default;
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool Start();
  // http://127.0.0.1:<port><path>
  std::string Url(const std::string& path) const;
  void Add(const std::string& path, Resource resource);
  std::vector<Request> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  // Guards everything below.
  mutable base::Lock server_lock_;
  bool stopping_ = false;
  std::map<std::string, Resource> resources_;
  std::vector<Request> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace e2e

#endif  // TESTS_E2E_LOOPBACK_HTTP_SERVER_H_
