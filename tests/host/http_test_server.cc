#include "tests/host/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace host_test {

namespace {

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpTestServer::~HttpTestServer() {
  std::vector<std::thread> workers;
  {
    base::AutoLock hold(lock_);
    stopping_ = true;
    for (int fd : connections_)
      shutdown(fd, SHUT_RDWR);
  }
  if (listen_fd_ >= 0)
    shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable())
    acceptor_.join();
  {
    base::AutoLock hold(lock_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers)
    worker.join();
  if (listen_fd_ >= 0)
    close(listen_fd_);
}

bool HttpTestServer::Start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Add(const std::string& path, Resource resource) {
  base::AutoLock hold(lock_);
  resources_[path] = std::move(resource);
}

std::vector<HttpTestServer::Request> HttpTestServer::Requests() {
  base::AutoLock hold(lock_);
  return requests_;
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    base::AutoLock hold(lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpTestServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.size() < 16384) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    request.append(buffer, static_cast<size_t>(n));
  }
  Request record;
  size_t first_space = request.find(' ');
  size_t second_space = request.find(' ', first_space + 1);
  if (first_space != std::string::npos && second_space != std::string::npos)
    record.path =
        request.substr(first_space + 1, second_space - first_space - 1);
  size_t line = request.find("\r\n");
  while (line != std::string::npos) {
    size_t next = request.find("\r\n", line + 2);
    if (next == std::string::npos)
      break;
    std::string header = request.substr(line + 2, next - line - 2);
    if (strncasecmp(header.c_str(), "Range:", 6) == 0)
      record.range = header.substr(header.find_first_not_of(" ", 6));
    line = next;
  }
  Resource resource;
  bool found;
  {
    base::AutoLock hold(lock_);
    requests_.push_back(record);
    auto it = resources_.find(record.path);
    found = it != resources_.end();
    if (found)
      resource = it->second;
  }

  std::string head;
  size_t begin = 0;
  size_t end = 0;
  const std::vector<uint8_t>* body = resource.body.get();
  if (!found ||
      (resource.status == 200 && !body && resource.redirect_to.empty())) {
    head =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
  } else if (resource.status != 200) {
    const int status = resource.status;
    head = "HTTP/1.1 " + std::to_string(status) +
           " Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else if (!resource.redirect_to.empty()) {
    head = "HTTP/1.1 302 Found\r\nLocation: " + resource.redirect_to +
           "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
  } else {
    const size_t total = body->size();
    end = total;
    long long from = -1, to = -1;
    if (resource.ranges && record.range.rfind("bytes=", 0) == 0) {
      char* rest = nullptr;
      from = strtoll(record.range.c_str() + 6, &rest, 10);
      if (rest && *rest == '-' && rest[1])
        to = strtoll(rest + 1, nullptr, 10);
    }
    if (from >= 0 && static_cast<size_t>(from) >= total) {
      head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
             std::to_string(total) +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      end = 0;
    } else {
      if (from >= 0) {
        begin = static_cast<size_t>(from);
        if (to >= from)
          end = std::min(total, static_cast<size_t>(to) + 1);
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
               std::to_string(begin) + "-" + std::to_string(end - 1) + "/" +
               std::to_string(total) + "\r\n";
      } else {
        head = "HTTP/1.1 200 OK\r\n";
      }
      head += "Content-Type: " + resource.content_type + "\r\n";
      if (resource.ranges)
        head += "Accept-Ranges: bytes\r\n";
      if (resource.send_length)
        head += "Content-Length: " + std::to_string(end - begin) + "\r\n";
      head += "Connection: close\r\n\r\n";
    }
  }
  size_t send_end = end;
  if (resource.cut_after >= 0)
    send_end = std::min(end, begin + static_cast<size_t>(resource.cut_after));
  if (SendAll(fd, head.data(), head.size()) && send_end > begin)
    SendAll(fd, body->data() + begin, send_end - begin);
  shutdown(fd, SHUT_WR);
  base::AutoLock hold(lock_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                     connections_.end());
  close(fd);
}

}  // namespace host_test
