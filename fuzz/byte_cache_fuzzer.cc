// ByteCache against a model. The input is a program of writes, reads and
// queries at positions around the places where the cache's rules change
// (block starts, the 10 MiB window, the announced length, the 2^31 limit).
// Every byte written is a function of its position, so a byte read back at
// the wrong place shows. The model keeps two sets of positions: the bytes
// that must be present (written inside the announced length, or before one
// was announced) and the bytes that may be (every byte written); the
// cache's present bytes must lie between the two. At most 4 MiB are written
// per input; the block files go to a private TMPDIR.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "npapi/media/byte_cache.h"
#include "npapi/media/read_request.h"
#include "platform/base/temp_dir.h"

namespace {

using media_plugin::ByteCache;
using media_plugin::ByteRange;
using media_plugin::ByteRangeSet;
using media_plugin::ReadRequest;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kTotalWriteBudget = 4 * kMiB;
constexpr int32_t kMaxWrite = 256 * 1024;
constexpr int32_t kMaxRead = 256 * 1024;
constexpr size_t kMaxOperations = 256;

uint8_t ByteAt(int64_t position) {
  uint64_t x = static_cast<uint64_t>(position) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>((x >> 56) ^ (x >> 29));
}

// Disjoint, non-adjacent [start, end) runs; deliberately not a ByteRangeSet.
class Positions {
 public:
  void Add(int64_t start, int64_t end) {
    if (start >= end)
      return;
    auto it = runs_.upper_bound(start);
    if (it != runs_.begin() && std::prev(it)->second >= start) {
      --it;
      start = it->first;
    }
    while (it != runs_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = runs_.erase(it);
    }
    runs_[start] = end;
  }
  // Drops every position at or after x.
  void Truncate(int64_t x) {
    auto it = runs_.lower_bound(x);
    runs_.erase(it, runs_.end());
    if (!runs_.empty() && runs_.rbegin()->second > x)
      runs_.rbegin()->second = x;
  }
  bool Has(int64_t p) const {
    auto it = runs_.upper_bound(p);
    return it != runs_.begin() && std::prev(it)->second > p;
  }
  int64_t CountIn(int64_t start, int64_t end) const {
    int64_t count = 0;
    for (const auto& [s, e] : runs_) {
      const int64_t lo = std::max(s, start);
      const int64_t hi = std::min(e, end);
      if (lo < hi)
        count += hi - lo;
    }
    return count;
  }
  bool Covers(int64_t start, int64_t end) const {
    return CountIn(start, end) == end - start;
  }
  int64_t Total() const { return CountIn(INT64_MIN / 2, INT64_MAX / 2); }
  const std::map<int64_t, int64_t>& runs() const { return runs_; }

 private:
  std::map<int64_t, int64_t> runs_;
};

class Program {
 public:
  Program(const uint8_t* data, size_t size) : input_(data, size) {}

  void Run() {
    for (size_t i = 0; i < kMaxOperations && !input_.empty(); ++i) {
      Step();
      CheckBlocks();
    }
    CheckCounts();
  }

 private:
  // Positions cluster where the cache's decisions change.
  int64_t NextPosition() {
    static const int64_t kAnchors[] = {
        0,         64 * 1024, kMiB,      10 * kMiB, 11 * kMiB,
        20 * kMiB, 30 * kMiB, INT32_MAX, -1,
    };
    const size_t anchor = input_.Below(std::size(kAnchors));
    int64_t position = kAnchors[anchor];
    // A signed nudge of up to +-256 KiB, in a few grain sizes.
    static const int64_t kGrains[] = {1, 1024, 64 * 1024};
    const int64_t grain = kGrains[input_.Below(3)];
    const int64_t nudge = static_cast<int64_t>(input_.Byte()) - 128;
    position += nudge * grain / 32;
    // Real positions are known; the block starts already made are the most
    // interesting ones of all.
    if (input_.Below(4) == 0 && !cache_.blocks().empty()) {
      const auto& block = cache_.blocks()[input_.Below(cache_.blocks().size())];
      position = input_.Bool() ? block->start() : block->extent().End();
      position += static_cast<int64_t>(input_.Byte() % 5) - 2;
    }
    return position;
  }

  int32_t NextLength(int32_t max) {
    switch (input_.Below(4)) {
      case 0:
        return static_cast<int32_t>(input_.Byte() % 4);
      case 1:
        return static_cast<int32_t>(input_.Below(4096));
      case 2:
        return static_cast<int32_t>(input_.Below(max + 1));
      default:
        return input_.Bool() ? -1 : max;
    }
  }

  void Step() {
    switch (input_.Below(8)) {
      case 0:
      case 1:
      case 2:
        Write(ByteRange(NextPosition(), NextLength(kMaxWrite)));
        break;
      case 3:
        CheckRead(ByteRange(NextPosition(), NextLength(kMaxRead)));
        break;
      case 4:
        CheckIsFullyPresent(ByteRange(NextPosition(), NextLength(kMaxRead)));
        break;
      case 5: {
        const int64_t p = NextPosition();
        if (p >= 0 && p <= INT32_MAX)
          CheckFirstMissing(static_cast<int32_t>(p));
        break;
      }
      case 6:
        CheckPresentBytesIn(ByteRange(NextPosition(), NextLength(kMaxRead)));
        break;
      case 7: {
        if (input_.Below(4) != 0) {
          CheckCounts();
          break;
        }
        const int64_t length = NextPosition();
        const int64_t before = cache_.total_length();
        cache_.SetTotalLength(length);
        const bool takes = before == 0 && length > 0 && length <= INT32_MAX;
        FUZZ_CHECK(cache_.total_length() == (takes ? length : before));
        // Bytes already stored past a length announced late are not part
        // of the resource; what the cache does with them is left open.
        if (takes)
          must_.Truncate(length);
        break;
      }
    }
  }

  void Write(const ByteRange& r) {
    const bool valid = r.offset >= 0 && r.length > 0 &&
                       r.End() <= media_plugin::kMaxResourceEnd;
    if (valid && written_ + r.length > kTotalWriteBudget)
      return;
    const int64_t present_before = cache_.PresentBytes();
    std::vector<uint8_t> data(std::max(r.length, 0) + 1);
    for (int32_t i = 0; i < r.length; ++i)
      data[i] = ByteAt(r.offset + i);
    cache_.Write(r, data.data());
    if (!valid) {
      FUZZ_CHECK(cache_.PresentBytes() == present_before);
      return;
    }
    written_ += r.length;
    may_.Add(r.offset, r.End());
    const int64_t length = cache_.total_length();
    must_.Add(r.offset, length == 0 ? r.End() : std::min(r.End(), length));
  }

  void CheckRead(const ByteRange& r) {
    if (r.length < 0)
      return;
    std::vector<uint8_t> buffer(static_cast<size_t>(r.length) + 1, 0xEE);
    ReadRequest request(r.offset, r.length, buffer.data(), true);
    // A stale count from an earlier try must not survive a fill.
    const int32_t stale = r.length > 0 ? 1 : 0;
    request.AddTransferred(stale);
    const int32_t result = cache_.Read(&request);
    FUZZ_CHECK(result >= 0 && result <= 2);
    FUZZ_CHECK(buffer[r.length] == 0xEE);
    const bool valid = r.IsValidResourceRange();
    if (!valid) {
      FUZZ_CHECK(result == ByteCache::kNothingAvailable);
      return;
    }
    if (r.length == 0)
      return;
    if (must_.Covers(r.offset, r.End()))
      FUZZ_CHECK(result == ByteCache::kFilled);
    if (may_.CountIn(r.offset, r.End()) == 0)
      FUZZ_CHECK(result == ByteCache::kNothingAvailable);
    switch (result) {
      case ByteCache::kFilled:
        FUZZ_CHECK(request.IsComplete());
        FUZZ_CHECK(may_.Covers(r.offset, r.End()));
        for (int32_t i = 0; i < r.length; ++i)
          FUZZ_CHECK(buffer[i] == ByteAt(r.offset + i));
        break;
      case ByteCache::kNothingAvailable:
        // At least the first byte is missing, and nothing was counted.
        FUZZ_CHECK(!must_.Has(r.offset));
        FUZZ_CHECK(request.transferred() == stale);
        break;
      case ByteCache::kPartlyAvailable:
        FUZZ_CHECK(may_.CountIn(r.offset, r.End()) > 0);
        FUZZ_CHECK(!must_.Covers(r.offset, r.End()));
        break;
    }
  }

  void CheckIsFullyPresent(const ByteRange& r) {
    const bool full = cache_.IsFullyPresent(r);
    if (!r.IsValidResourceRange()) {
      FUZZ_CHECK(!full);
      return;
    }
    if (r.length == 0)
      return;
    if (must_.Covers(r.offset, r.End()))
      FUZZ_CHECK(full);
    if (full)
      FUZZ_CHECK(may_.Covers(r.offset, r.End()));
  }

  void CheckFirstMissing(int32_t position) {
    const int64_t missing = cache_.FirstMissing(position);
    const int64_t length = cache_.total_length();
    if (missing == -1) {
      // Everything from the position up to the length is there; with no
      // length announced that can only mean the empty stretch at 0.
      FUZZ_CHECK(position <= length);
      FUZZ_CHECK(may_.Covers(position, length));
      return;
    }
    FUZZ_CHECK(missing >= position);
    FUZZ_CHECK(may_.Covers(position, missing));
    FUZZ_CHECK(!must_.Has(missing));
    // Everything up to the announced length is there: that is -1. (Bytes
    // stored past a late length carry the answer beyond it instead.)
    FUZZ_CHECK(!(length > 0 && position < length &&
                 must_.Covers(position, length) &&
                 may_.CountIn(length, INT64_MAX / 2) == 0));
  }

  void CheckPresentBytesIn(const ByteRange& r) {
    const int64_t count = cache_.PresentBytesIn(r);
    if (!r.IsValidResourceRange()) {
      FUZZ_CHECK(count == 0);
      return;
    }
    FUZZ_CHECK(count >= must_.CountIn(r.offset, r.End()));
    FUZZ_CHECK(count <= may_.CountIn(r.offset, r.End()));
  }

  void CheckCounts() {
    const int64_t present = cache_.PresentBytes();
    FUZZ_CHECK(present >= must_.Total() && present <= may_.Total());
    ByteRangeSet collected;
    cache_.CollectPresent(&collected);
    FUZZ_CHECK(collected.TotalLength() == present);
    int64_t previous_end = -1;
    for (const ByteRange& e : collected) {
      // Ranges that meet across a block boundary are merged.
      FUZZ_CHECK(e.length > 0 && e.offset > previous_end);
      FUZZ_CHECK(may_.Covers(e.offset, e.End()));
      previous_end = e.End();
    }
    for (const auto& [start, end] : must_.runs()) {
      FUZZ_CHECK(collected.ContainsRange(
          ByteRange(start, static_cast<int32_t>(end - start))));
    }
    int64_t data_end = 0;
    if (!cache_.blocks().empty())
      data_end = cache_.blocks().back()->extent().End();
    FUZZ_CHECK(cache_.DataEnd() == data_end);
  }

  // Blocks ascend, hold their bytes inside their extent, and no byte is in
  // two blocks: a block's bytes end before the next block starts.
  void CheckBlocks() {
    const auto& blocks = cache_.blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto& block = *blocks[i];
      FUZZ_CHECK(block.has_file());
      FUZZ_CHECK(block.extent().offset == block.start());
      FUZZ_CHECK(block.extent().length >= 0);
      const int64_t next_start =
          i + 1 < blocks.size() ? blocks[i + 1]->start() : INT64_MAX;
      FUZZ_CHECK(block.start() < next_start);
      for (const ByteRange& e : block.present()) {
        FUZZ_CHECK(e.length > 0);
        FUZZ_CHECK(e.offset >= block.start() &&
                   e.End() <= block.extent().End());
        FUZZ_CHECK(e.End() <= next_start);
      }
    }
  }

  fuzz::FuzzInput input_;
  ByteCache cache_;
  Positions must_;
  Positions may_;
  int64_t written_ = 0;
};

base::ScopedTempDir* g_temp_dir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Block files go to a directory of our own, removed at exit.
  g_temp_dir = new base::ScopedTempDir();
  if (!g_temp_dir->CreateUniqueTempDir()) {
    fprintf(stderr, "byte_cache fuzzer: no temporary directory\n");
    abort();
  }
  setenv("TMPDIR", g_temp_dir->path().c_str(), 1);
  atexit([] { delete g_temp_dir; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program(data, size).Run();
  return 0;
}
