#ifndef PLATFORM_CODEC_FILE_BYTE_READER_H_
#define PLATFORM_CODEC_FILE_BYTE_READER_H_

#include <memory>
#include <string>

#include "platform/codec/byte_reader.h"

namespace codec {

// ByteReader over a local file (tools and tests).
class FileByteReader : public ByteReader {
 public:
  // Null with |error| set when the file cannot be opened.
  static std::unique_ptr<FileByteReader> Open(const std::string& path,
                                              std::string* error);
  ~FileByteReader() override;

  FileByteReader(const FileByteReader&) = delete;
  FileByteReader& operator=(const FileByteReader&) = delete;

  int Read(uint8_t* buf, int size) override;
  int64_t Seek(int64_t pos) override;
  int64_t Size() override;
  bool IsSeekable() override { return true; }

 private:
  FileByteReader(int fd, int64_t size);

  const int fd_;
  const int64_t size_;
  int64_t position_ = 0;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_FILE_BYTE_READER_H_
