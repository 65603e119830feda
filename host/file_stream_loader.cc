#include "host/file_stream_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <utility>

#include "host/wide_text.h"

namespace host {

namespace {
// Longest wait between checks of the stop flag when the queue is full.
constexpr base::TimeDelta kIdleWait = base::TimeDelta::FromMilliseconds(100);
}  // namespace

// A regular file opened for positional reads.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // False with the reason when |path| is no regular file that can be read.
  bool Open(const std::string& path, std::string* error);
  int64_t length() const { return length_; }
  // Bytes read at |offset| (0 at the end), or -1 with the reason.
  int64_t ReadAt(int64_t offset, void* buffer, size_t size, std::string* error);

 private:
#if defined(_WIN32)
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  int64_t length_ = 0;
};

#if defined(_WIN32)

ReadOnlyFile::~ReadOnlyFile() {
  if (file_ != INVALID_HANDLE_VALUE)
    CloseHandle(file_);
}

bool ReadOnlyFile::Open(const std::string& path, std::string* error) {
  const std::wstring wide = WideFromUtf8(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "not a regular file";
    return false;
  }
  // Others may go on writing, renaming or deleting it, as with POSIX files.
  file_ = CreateFileW(wide.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  // Pipes, consoles and devices could stall or flood the reader.
  LARGE_INTEGER size;
  if (GetFileType(file_) != FILE_TYPE_DISK || !GetFileSizeEx(file_, &size)) {
    *error = "not a regular file";
    return false;
  }
  length_ = size.QuadPart;
  return true;
}

int64_t ReadOnlyFile::ReadAt(int64_t offset,
                             void* buffer,
                             size_t size,
                             std::string* error) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(file_, buffer, static_cast<DWORD>(size), &got, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF)
      return 0;
    *error = SystemErrorText(code);
    return -1;
  }
  return got;
}

#else

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0)
    close(fd_);
}

bool ReadOnlyFile::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  // Regular files never block; the flag only kept open() from waiting on a
  // FIFO.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  length_ = info.st_size;
  return true;
}

int64_t ReadOnlyFile::ReadAt(int64_t offset,
                             void* buffer,
                             size_t size,
                             std::string* error) {
  ssize_t got;
  do {
    got = pread(fd_, buffer, size, offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0)
    *error = strerror(errno);
  return got;
}

#endif

FileStreamLoader::FileStreamLoader(Params params, std::string path)
    : StreamLoader(std::move(params)), path_(std::move(path)) {}

FileStreamLoader::~FileStreamLoader() {
  StopReader();
}

bool FileStreamLoader::Serve(ReadOnlyFile* file,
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
    std::string error;
    int64_t got = file->ReadAt(offset, bytes.data(), bytes.size(), &error);
    if (got <= 0) {
      // An error, or the file shrank under us.
      PushEnd(StreamEnd::kNetworkError,
              got < 0 ? "read failed: " + error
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
  ReadOnlyFile file;
  std::string error;
  if (!file.Open(path_, &error)) {
    PushEnd(StreamEnd::kOpenFailed, error);
    return;
  }
  if (file.length() > kMaxResourceLength) {
    PushEnd(StreamEnd::kOpenFailed, std::to_string(file.length()) +
                                        " bytes, over the limit of " +
                                        std::to_string(kMaxResourceLength));
    return;
  }
  const int64_t file_length = file.length();

  OpenInfo open_info;
  open_info.length = file_length;
  open_info.seekable = true;
  open_info.url = params().url;
  PushOpen(open_info);

  int64_t position = 0;
  while (!stopping()) {
    int64_t range_offset, range_length;
    if (NextRange(&range_offset, &range_length)) {
      if (!Serve(&file, range_offset, range_length, file_length))
        break;
      continue;
    }
    if (position < file_length) {
      // One piece at a time, so ranges asked for meanwhile go first.
      int64_t n = std::min<int64_t>(file_length - position, kMaxWrite);
      n = limiter().MaxPiece(n);
      if (!Serve(&file, position, n, file_length))
        break;
      position += n;
      continue;
    }
    if (FinishIfIdle()) {
      PushEnd(StreamEnd::kDone);
      break;
    }
  }
}

}  // namespace host
