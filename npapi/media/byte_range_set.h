// An ordered, self-merging set of byte ranges.
#ifndef NPAPI_MEDIA_BYTE_RANGE_SET_H_
#define NPAPI_MEDIA_BYTE_RANGE_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <vector>

#include "npapi/media/byte_range.h"

namespace media_plugin {

// How much of a range a set holds.
enum Coverage {
  kNone = 0,
  kFull = 1,
  kPartial = 2,
};

// Ranges in ascending offset order. As long as only non-empty ranges are
// inserted the elements are disjoint and never adjacent: ranges that touch
// are merged. A plain value type; callers serialise access.
class ByteRangeSet {
 public:
  using List = std::list<ByteRange>;
  using const_iterator = List::const_iterator;

  ByteRangeSet() = default;
  ByteRangeSet(const ByteRangeSet&) = default;
  ByteRangeSet& operator=(const ByteRangeSet&) = default;
  ByteRangeSet(ByteRangeSet&&) = default;
  ByteRangeSet& operator=(ByteRangeSet&&) = default;

  // Adds `range`, merging it with every element it overlaps or touches.
  void Insert(const ByteRange& range);
  // Removes every byte of `range`, shortening or splitting elements.
  void Remove(const ByteRange& range);
  Coverage Classify(const ByteRange& range) const;
  bool ContainsRange(const ByteRange& range) const;
  // The first absent byte at or after `position` and the length of the hole
  // that begins there; a length of 0 means no present byte follows.
  void FindGap(int64_t position, int64_t* gap_start, int32_t* gap_length) const;
  // Cuts `range` into the pieces held by the set and those that are not; both
  // lists are optional and are emptied first.
  void Split(const ByteRange& range,
             std::vector<ByteRange>* present,
             std::vector<ByteRange>* missing) const;
  int64_t TotalLength() const;
  void InsertAll(const ByteRangeSet& other);
  void ToVector(std::vector<ByteRange>* out) const;
  void Clear();

  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }
  const_iterator begin() const { return ranges_.begin(); }
  const_iterator end() const { return ranges_.end(); }

 private:
  List ranges_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_BYTE_RANGE_SET_H_
