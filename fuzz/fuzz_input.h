// Shared by the fuzz targets: reading structured values off the input, and
// a check that aborts (the one verdict a fuzzer understands) with a message.
#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
              #condition);                                             \
      abort();                                                         \
    }                                                                  \
  } while (0)

namespace fuzz {

// Values are taken from the front; an exhausted input reads as zeros, so
// every prefix of an input is itself a valid, shorter program.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  size_t remaining() const { return empty() ? 0 : size_ - position_; }

  uint8_t Byte() { return empty() ? 0 : data_[position_++]; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() {
    return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16);
  }
  // In [0, n); n > 0. Takes one byte for small n, more for larger ones.
  uint32_t Below(uint32_t n) {
    if (n <= 256)
      return Byte() % n;
    if (n <= 65536)
      return U16() % n;
    return U32() % n;
  }
  bool Bool() { return Byte() & 1; }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t position_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_FUZZ_INPUT_H_
