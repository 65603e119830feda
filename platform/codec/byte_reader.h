#ifndef PLATFORM_CODEC_BYTE_READER_H_
#define PLATFORM_CODEC_BYTE_READER_H_

#include <cstdint>

namespace codec {

// The bytes of one resource, supplied by the caller (a file, a media byte
// stream, a memory buffer). Calls come from the thread that drives the
// demuxer; a Read may block until data arrives.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  // Reads up to |size| bytes at the current position. Returns the number of
  // bytes read (1..size), 0 at the end of the resource, < 0 on an error.
  virtual int Read(uint8_t* buf, int size) = 0;
  // Moves to the absolute position |pos|; returns the new position, or -1.
  virtual int64_t Seek(int64_t pos) = 0;
  // Total length in bytes, or -1 when unknown.
  virtual int64_t Size() = 0;
  // False when Seek cannot work (a live stream): demuxers then read straight
  // through.
  virtual bool IsSeekable() = 0;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_BYTE_READER_H_
