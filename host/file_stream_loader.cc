#include "host/file_stream_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace host {

namespace {
// Longest wait between checks of the stop flag when the queue is full.
constexpr base::TimeDelta kIdleWait = base::TimeDelta::FromMilliseconds(100);
}  // namespace

FileStreamLoader::FileStreamLoader(Params params, std::string path)
    : StreamLoader(std::move(params)), path_(std::move(path)) {}

FileStreamLoader::~FileStreamLoader() {
  StopReader();
}

bool FileStreamLoader::Serve(int fd,
                             int64_t offset,
                             int64_t length,
                             int64_t file_length) {
  int64_t end = std::min(offset + length, file_length);
  while (offset < end) {
    if (stopping())
      return false;
    int64_t n = limiter().MaxPiece(std::min<int64_t>(end - offset, kMaxWrite));
    if (QueueSpace() < n) {
      WaitForWork(kIdleWait);
      continue;
    }
    base::TimeDelta wait;
    if (!limiter().TryTake(n, base::TimeTicks::Now(), &wait)) {
      WaitForWork(wait);
      continue;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    ssize_t got;
    do {
      got = pread(fd, bytes.data(), bytes.size(), offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // An error, or the file shrank under us.
      PushEnd(StreamEnd::kNetworkError,
              got < 0 ? std::string("read failed: ") + strerror(errno)
                      : std::string("the file shrank while it was read"));
      return false;
    }
    bytes.resize(static_cast<size_t>(got));
    PushData(offset, std::move(bytes));
    offset += got;
  }
  return true;
}

void FileStreamLoader::Run() {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    PushEnd(StreamEnd::kOpenFailed, strerror(errno));
    return;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    PushEnd(StreamEnd::kOpenFailed, "not a regular file");
    return;
  }
  if (info.st_size > kMaxResourceLength) {
    close(fd);
    PushEnd(StreamEnd::kOpenFailed, std::to_string(info.st_size) +
                                        " bytes, over the limit of " +
                                        std::to_string(kMaxResourceLength));
    return;
  }
  // Regular files never block; the flag only kept open() from waiting on a
  // FIFO.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int64_t file_length = info.st_size;

  OpenInfo open_info;
  open_info.length = file_length;
  open_info.seekable = true;
  open_info.url = params().url;
  PushOpen(open_info);

  int64_t position = 0;
  while (!stopping()) {
    int64_t range_offset, range_length;
    if (NextRange(&range_offset, &range_length)) {
      if (!Serve(fd, range_offset, range_length, file_length))
        break;
      continue;
    }
    if (position < file_length) {
      // One piece at a time, so ranges asked for meanwhile go first.
      int64_t n = std::min<int64_t>(file_length - position, kMaxWrite);
      n = limiter().MaxPiece(n);
      if (!Serve(fd, position, n, file_length))
        break;
      position += n;
      continue;
    }
    if (FinishIfIdle()) {
      PushEnd(StreamEnd::kDone);
      break;
    }
  }
  close(fd);
}

}  // namespace host
