#include "tests/host/http_test_server.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <mutex>

#include <algorithm>

namespace host_test {

namespace {

#if defined(_WIN32)
// Winsock spells a few things its own way.
constexpr int kNoSignal = 0;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
constexpr int kCloexec = 0;
void CloseSocket(SocketHandle fd) {
  closesocket(static_cast<SOCKET>(fd));
}
int strncasecmp(const char* a, const char* b, size_t n) {
  return _strnicmp(a, b, n);
}
SocketHandle Accept(SocketHandle listener) {
  SOCKET fd = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return fd == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(fd);
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
constexpr int kCloexec = SOCK_CLOEXEC;
void CloseSocket(SocketHandle fd) {
  close(fd);
}
SocketHandle Accept(SocketHandle listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}
#endif

bool SendAll(SocketHandle fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
    auto n = send(fd, p, piece, kNoSignal);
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
    stop_signal_.Broadcast();
    for (SocketHandle fd : connections_)
      shutdown(fd, kShutBoth);
  }
  if (listen_fd_ != kNoSocket) {
    shutdown(listen_fd_, kShutBoth);
#if defined(_WIN32)
    // Winsock's shutdown does not end a blocked accept; closing does.
    CloseSocket(listen_fd_);
#endif
  }
  if (acceptor_.joinable())
    acceptor_.join();
  {
    base::AutoLock hold(lock_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers)
    worker.join();
#if !defined(_WIN32)
  if (listen_fd_ != kNoSocket)
    CloseSocket(listen_fd_);
#endif
}

bool HttpTestServer::Start() {
#if defined(_WIN32)
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
  listen_fd_ = fd == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(fd);
#else
  listen_fd_ = socket(AF_INET, SOCK_STREAM | kCloexec, 0);
  if (listen_fd_ < 0)
    listen_fd_ = kNoSocket;
#endif
  if (listen_fd_ == kNoSocket)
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
    SocketHandle fd = Accept(listen_fd_);
    if (fd == kNoSocket)
      return;
    base::AutoLock hold(lock_);
    if (stopping_) {
      CloseSocket(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpTestServer::Serve(SocketHandle fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.size() < 16384) {
    auto n = recv(fd, buffer, sizeof(buffer), 0);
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
  auto value_of = [](const std::string& header, size_t name_length) {
    size_t start = header.find_first_not_of(" ", name_length);
    return start == std::string::npos ? std::string() : header.substr(start);
  };
  while (line != std::string::npos) {
    size_t next = request.find("\r\n", line + 2);
    if (next == std::string::npos)
      break;
    std::string header = request.substr(line + 2, next - line - 2);
    if (strncasecmp(header.c_str(), "Range:", 6) == 0)
      record.range = value_of(header, 6);
    else if (strncasecmp(header.c_str(), "If-Range:", 9) == 0)
      record.if_range = value_of(header, 9);
    line = next;
  }
  Resource resource;
  bool found;
  int earlier = 0;  // requests for the path before this one
  {
    base::AutoLock hold(lock_);
    requests_.push_back(record);
    auto it = resources_.find(record.path);
    found = it != resources_.end();
    if (found)
      resource = it->second;
    earlier = served_[record.path]++;
  }
  const bool misbehave =
      resource.misbehave_requests < 0 || earlier < resource.misbehave_requests;
  const std::string etag = earlier > 0 && !resource.etag_later.empty()
                               ? resource.etag_later
                               : resource.etag;

  std::string head;
  size_t begin = 0;
  size_t end = 0;
  const std::vector<uint8_t>* body = resource.body.get();
  if (found && !resource.raw_response.empty()) {
    head = resource.raw_response;
  } else if (!found || (resource.status == 200 && !body &&
                        resource.redirect_to.empty())) {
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
    const bool validator_matches =
        record.if_range.empty() || record.if_range == etag ||
        (etag.empty() && record.if_range == resource.last_modified);
    if (resource.ranges && validator_matches &&
        record.range.rfind("bytes=", 0) == 0) {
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
               std::to_string(static_cast<int64_t>(begin) +
                              resource.content_range_shift) +
               "-" + std::to_string(end - 1) + "/" + std::to_string(total) +
               "\r\n";
      } else {
        head = "HTTP/1.1 200 OK\r\n";
      }
      head += "Content-Type: " + resource.content_type + "\r\n";
      if (resource.ranges)
        head += "Accept-Ranges: bytes\r\n";
      if (!etag.empty())
        head += "ETag: " + etag + "\r\n";
      if (!resource.last_modified.empty())
        head += "Last-Modified: " + resource.last_modified + "\r\n";
      for (size_t padded = 0; padded < resource.extra_header_bytes;
           padded += 1024) {
        head += "X-Filler: " + std::string(1010, 'f') + "\r\n";
      }
      if (resource.announce_length >= 0) {
        head += "Content-Length: " + std::to_string(resource.announce_length) +
                "\r\n";
      } else if (resource.send_length) {
        head += "Content-Length: " + std::to_string(end - begin) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
    }
  }
  size_t send_end = end;
  bool reset = false;
  bool stall = false;
  if (misbehave) {
    auto limit = [&](int64_t after) {
      send_end = std::min(send_end, begin + static_cast<size_t>(after));
    };
    if (resource.cut_after >= 0)
      limit(resource.cut_after);
    if (resource.reset_after >= 0) {
      send_end = std::min(
          send_end, std::max(begin, static_cast<size_t>(resource.reset_after)));
      reset = true;
    }
    if (resource.stall_after >= 0) {
      limit(resource.stall_after);
      stall = true;
    }
  }
  if (SendAll(fd, head.data(), head.size()) && send_end > begin) {
    if (resource.bytes_per_second <= 0) {
      SendAll(fd, body->data() + begin, send_end - begin);
    } else {
      // Pieces of a tenth of a second's worth, until the server stops.
      const size_t piece = std::max<size_t>(
          1, static_cast<size_t>(resource.bytes_per_second / 10));
      for (size_t at = begin; at < send_end; at += piece) {
        if (!SendAll(fd, body->data() + at, std::min(piece, send_end - at)))
          break;
        base::AutoLock hold(lock_);
        if (stopping_)
          break;
        stop_signal_.TimedWait(base::TimeDelta::FromMilliseconds(100));
        if (stopping_)
          break;
      }
    }
  }
  if (stall) {
    base::AutoLock hold(lock_);
    while (!stopping_)
      stop_signal_.Wait();
  }
  if (reset) {
    // A reset drops what the peer has not read yet; let it read up to the
    // break first (a while at most), so the break is where it was asked.
    for (int i = 0; i < 500; ++i) {
#if defined(_WIN32)
      // Winsock cannot tell what is unsent; the reset comes at once.
      break;
#else
      int unsent = 0;
      if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0)
        break;
#endif
      base::AutoLock hold(lock_);
      if (stopping_)
        break;
      stop_signal_.TimedWait(base::TimeDelta::FromMilliseconds(10));
    }
    // Closing with a zero linger time sends RST instead of FIN.
    linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof(hard));
  } else {
    shutdown(fd, kShutWrite);
  }
  base::AutoLock hold(lock_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                     connections_.end());
  CloseSocket(fd);
}

}  // namespace host_test
