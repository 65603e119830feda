#include "platform/codec/file_byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace codec {

std::unique_ptr<FileByteReader> FileByteReader::Open(const std::string& path,
                                                     std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error)
      *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error)
      *error = path + " is not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileByteReader>(new FileByteReader(fd, st.st_size));
}

FileByteReader::FileByteReader(int fd, int64_t size) : fd_(fd), size_(size) {}

FileByteReader::~FileByteReader() {
  ::close(fd_);
}

int FileByteReader::Read(uint8_t* buf, int size) {
  if (size <= 0)
    return 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buf, static_cast<size_t>(size), position_);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    position_ += n;
    return static_cast<int>(n);
  }
}

int64_t FileByteReader::Seek(int64_t pos) {
  if (pos < 0)
    return -1;
  position_ = pos;
  return position_;
}

int64_t FileByteReader::Size() {
  return size_;
}

}  // namespace codec
