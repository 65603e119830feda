// A half-open range of byte positions in a media resource.
#ifndef NPAPI_MEDIA_BYTE_RANGE_H_
#define NPAPI_MEDIA_BYTE_RANGE_H_

#include <stdint.h>

#include <algorithm>

namespace media_plugin {

// Resources are shorter than 2^31 bytes, so every end position fits in a
// signed 32-bit count and every difference of two positions is exact in one.
inline constexpr int64_t kMaxResourceEnd = INT32_MAX;

// [offset, offset + length). Positions are signed 64-bit, lengths signed
// 32-bit; all arithmetic on positions is done in 64 bits, and a length taken
// from a difference of positions keeps its low 32 bits.
struct ByteRange {
  constexpr ByteRange() = default;
  constexpr ByteRange(int64_t offset, int32_t length)
      : offset(offset), length(length) {}

  constexpr int64_t End() const {
    return offset + static_cast<int64_t>(length);
  }

  constexpr bool Contains(int64_t position) const {
    return offset <= position && position < End();
  }

  constexpr bool ContainsRange(const ByteRange& other) const {
    return Contains(other.offset) && Contains(other.End() - 1);
  }

  constexpr bool Overlaps(const ByteRange& other) const {
    return other.offset < End() && other.End() > offset;
  }

  constexpr ByteRange Intersect(const ByteRange& other) const {
    const int64_t start = std::max(offset, other.offset);
    const int64_t end = std::min(End(), other.End());
    const int64_t difference = end - start;
    return ByteRange(start,
                     difference < 0 ? 0 : static_cast<int32_t>(difference));
  }

  constexpr ByteRange WithMinLength(int32_t n) const {
    return ByteRange(offset, std::max(length, n));
  }

  // A range the cache accepts: not negative, and ending within the resource
  // limit (which also rules out 64-bit overflow of the end).
  constexpr bool IsValidResourceRange() const {
    return offset >= 0 && length >= 0 && offset <= kMaxResourceEnd - length;
  }

  constexpr bool operator==(const ByteRange& other) const = default;

  int64_t offset = 0;
  int32_t length = 0;
};

// The low 32 bits of a difference of two positions.
constexpr int32_t LengthBetween(int64_t start, int64_t end) {
  return static_cast<int32_t>(end - start);
}

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_BYTE_RANGE_H_
