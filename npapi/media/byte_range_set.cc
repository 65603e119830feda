#include "npapi/media/byte_range_set.h"

#include <algorithm>
#include <iterator>

namespace media_plugin {

void ByteRangeSet::Insert(const ByteRange& range) {
  if (ranges_.empty()) {
    ranges_.push_back(range);
    return;
  }

  // Appending at or after the last element is what a download does on every
  // write; with the elements disjoint and apart, only the last one can meet
  // such a range, so it is merged in place without a walk or an allocation.
  ByteRange& last_element = ranges_.back();
  if (range.length >= 0 && range.offset >= last_element.offset) {
    if (last_element.End() >= range.offset) {
      const int64_t new_end = std::max(range.End(), last_element.End());
      last_element.length = LengthBetween(last_element.offset, new_end);
    } else {
      ranges_.push_back(range);
    }
    return;
  }

  // An element that ends exactly where the range begins is merged too.
  auto first =
      std::find_if(ranges_.begin(), ranges_.end(),
                   [&](const ByteRange& e) { return e.End() >= range.offset; });
  const int64_t range_end = range.End();
  // An element that begins exactly where the range ends is merged too.
  auto last = std::find_if(first, ranges_.end(), [&](const ByteRange& e) {
    return e.offset > range_end;
  });
  if (first == last) {
    ranges_.insert(first, range);
    return;
  }
  const int64_t new_offset = std::min(first->offset, range.offset);
  const int64_t new_end = std::max(range_end, std::prev(last)->End());
  *first = ByteRange(new_offset, LengthBetween(new_offset, new_end));
  ranges_.erase(std::next(first), last);
}

void ByteRangeSet::Remove(const ByteRange& range) {
  // An empty range holds no byte to remove; cutting an element at its
  // position would leave two adjacent pieces behind.
  if (range.length <= 0 || ranges_.empty())
    return;

  const int64_t range_end = range.End();
  auto it = ranges_.begin();
  while (it != ranges_.end()) {
    if (it->End() <= range.offset) {
      ++it;
      continue;
    }
    if (it->offset >= range_end)
      return;
    if (range.ContainsRange(*it)) {
      it = ranges_.erase(it);
      continue;
    }
    if (range.Contains(it->End() - 1)) {
      // The range covers the tail of this element.
      it->length = LengthBetween(it->offset, range.offset);
      ++it;
      continue;
    }
    if (range.Contains(it->offset)) {
      // The range covers the head of this element.
      *it = ByteRange(range_end, LengthBetween(range_end, it->End()));
      return;
    }
    // The range lies strictly inside this element.
    const ByteRange head(it->offset, LengthBetween(it->offset, range.offset));
    const ByteRange tail(range_end, LengthBetween(range_end, it->End()));
    if (head.length > 0 && tail.length > 0) {
      *it = head;
      ranges_.insert(std::next(it), tail);
    } else if (head.length > 0) {
      *it = head;
    } else if (tail.length > 0) {
      *it = tail;
    } else {
      ranges_.erase(it);
    }
    return;
  }
}

Coverage ByteRangeSet::Classify(const ByteRange& range) const {
  for (const ByteRange& e : ranges_) {
    if (e.ContainsRange(range))
      return kFull;
    if (e.Overlaps(range))
      return kPartial;
    // Offsets ascend: no later element can contain or overlap the range.
    if (e.offset > range.offset && e.offset >= range.End())
      break;
  }
  return kNone;
}

bool ByteRangeSet::ContainsRange(const ByteRange& range) const {
  return Classify(range) == kFull;
}

void ByteRangeSet::FindGap(int64_t position,
                           int64_t* gap_start,
                           int32_t* gap_length) const {
  auto it =
      std::find_if(ranges_.begin(), ranges_.end(), [&](const ByteRange& e) {
        return e.offset >= position || e.End() > position;
      });
  if (it == ranges_.end()) {
    *gap_start = position;
    *gap_length = 0;
    return;
  }
  if (it->offset > position) {
    *gap_start = position;
    *gap_length = LengthBetween(position, it->offset);
    return;
  }
  *gap_start = it->End();
  auto next = std::next(it);
  *gap_length =
      next == ranges_.end() ? 0 : LengthBetween(it->End(), next->offset);
}

void ByteRangeSet::Split(const ByteRange& range,
                         std::vector<ByteRange>* present,
                         std::vector<ByteRange>* missing) const {
  if (present)
    present->clear();
  if (missing)
    missing->clear();
  int64_t pos = range.offset;
  const int64_t end = range.End();
  auto it = ranges_.begin();
  while (pos < end) {
    while (it != ranges_.end() && it->End() <= pos)
      ++it;
    if (it == ranges_.end()) {
      if (missing)
        missing->push_back(ByteRange(pos, LengthBetween(pos, end)));
      return;
    }
    if (it->offset > pos) {
      const int64_t hole_end = std::min(it->offset, end);
      if (missing)
        missing->push_back(ByteRange(pos, LengthBetween(pos, hole_end)));
      pos = hole_end;
      if (pos == end)
        return;
    }
    const int64_t piece_end = std::min(end, it->End());
    if (present && piece_end != pos)
      present->push_back(ByteRange(pos, LengthBetween(pos, piece_end)));
    pos = piece_end;
  }
}

int64_t ByteRangeSet::TotalLength() const {
  int64_t total = 0;
  for (const ByteRange& e : ranges_)
    total += e.length;
  return total;
}

void ByteRangeSet::InsertAll(const ByteRangeSet& other) {
  // The union of a set with itself is the set.
  if (&other == this)
    return;
  for (const ByteRange& e : other.ranges_)
    Insert(e);
}

void ByteRangeSet::ToVector(std::vector<ByteRange>* out) const {
  out->assign(ranges_.begin(), ranges_.end());
}

void ByteRangeSet::Clear() {
  ranges_.clear();
}

}  // namespace media_plugin
