// ByteRangeSet against a bitmap. The input is a program: a base position
// (small, near 2^31 or far beyond it, so the 64-bit position arithmetic is
// exercised), then operations on two sets over a small universe of positions
// from that base. Each operation is mirrored on a bitmap of present bytes,
// and every answer and the elements themselves are compared with it.
#include <stddef.h>
#include <stdint.h>

#include <bitset>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "npapi/media/byte_range_set.h"

namespace {

using media_plugin::ByteRange;
using media_plugin::ByteRangeSet;
using media_plugin::Coverage;

constexpr int kUniverse = 96;
// Queries reach a little past both ends of the universe.
constexpr int kMargin = 8;
constexpr size_t kMaxOperations = 512;

using Bitmap = std::bitset<kUniverse>;

struct Model {
  ByteRangeSet set;
  Bitmap present;
};

class Program {
 public:
  Program(const uint8_t* data, size_t size) : input_(data, size) {
    static const int64_t kBases[] = {0, INT32_MAX - kUniverse - 1,
                                     int64_t{1} << 40};
    base_ = kBases[input_.Below(3)];
  }

  void Run() {
    for (size_t i = 0; i < kMaxOperations && !input_.empty(); ++i)
      Step();
    CheckElements(models_[0]);
    CheckElements(models_[1]);
  }

 private:
  bool InUniverse(int64_t position) const {
    return position >= base_ && position < base_ + kUniverse;
  }
  bool Has(const Bitmap& bits, int64_t position) const {
    return InUniverse(position) && bits[static_cast<size_t>(position - base_)];
  }

  // A range inside the universe (for changes) or reaching past it (queries).
  ByteRange NextRange(bool within, bool allow_empty) {
    const int span = within ? kUniverse : kUniverse + 2 * kMargin;
    const int low = within ? 0 : -kMargin;
    const int start = low + static_cast<int>(input_.Below(span));
    const int room = low + span - start;
    int length = static_cast<int>(input_.Below(room + 1));
    if (!allow_empty && length == 0)
      length = 1;
    if (length > room)
      length = room;
    return ByteRange(base_ + start, length);
  }

  int64_t NextPosition() {
    return base_ - kMargin + input_.Below(kUniverse + 2 * kMargin + 1);
  }

  void Step() {
    Model& model = models_[input_.Byte() & 1];
    switch (input_.Below(10)) {
      case 0:
      case 1: {
        // Only non-empty ranges are ever inserted: an empty one is stored as
        // an element of its own, which the users of the set never do.
        const ByteRange r = NextRange(/*within=*/true, /*allow_empty=*/false);
        if (r.length == 0)
          return;
        model.set.Insert(r);
        for (int64_t p = r.offset; p < r.End(); ++p)
          model.present.set(static_cast<size_t>(p - base_));
        CheckElements(model);
        break;
      }
      case 2: {
        const ByteRange r = NextRange(/*within=*/false, /*allow_empty=*/true);
        model.set.Remove(r);
        for (int64_t p = r.offset; p < r.End(); ++p) {
          if (InUniverse(p))
            model.present.reset(static_cast<size_t>(p - base_));
        }
        CheckElements(model);
        break;
      }
      case 3:
        CheckClassify(model, NextRange(/*within=*/false, /*allow_empty=*/true));
        break;
      case 4:
        CheckFindGap(model, NextPosition());
        break;
      case 5:
        CheckSplit(model, NextRange(/*within=*/false, /*allow_empty=*/true),
                   input_.Byte());
        break;
      case 6: {
        Model& other = models_[input_.Byte() & 1];
        model.set.InsertAll(other.set);
        model.present |= other.present;
        CheckElements(model);
        break;
      }
      case 7: {
        // Copies are independent values.
        Model& other = models_[input_.Byte() & 1];
        if (input_.Bool()) {
          model.set = other.set;
        } else {
          ByteRangeSet moved(other.set);
          model.set = std::move(moved);
        }
        model.present = other.present;
        CheckElements(model);
        CheckElements(other);
        break;
      }
      case 8:
        if (input_.Below(4) == 0) {
          model.set.Clear();
          model.present.reset();
          CheckElements(model);
        }
        break;
      case 9: {
        std::vector<ByteRange> out(input_.Below(3), ByteRange(-1, -1));
        model.set.ToVector(&out);
        FUZZ_CHECK(out.size() == model.set.size());
        size_t i = 0;
        for (const ByteRange& e : model.set)
          FUZZ_CHECK(out[i++] == e);
        break;
      }
    }
  }

  // Elements: sorted, non-empty, apart, and exactly the bitmap's runs.
  void CheckElements(const Model& model) const {
    Bitmap seen;
    int64_t previous_end = INT64_MIN;
    int64_t total = 0;
    for (const ByteRange& e : model.set) {
      FUZZ_CHECK(e.length > 0);
      FUZZ_CHECK(previous_end == INT64_MIN || e.offset > previous_end);
      FUZZ_CHECK(e.offset >= base_ && e.End() <= base_ + kUniverse);
      for (int64_t p = e.offset; p < e.End(); ++p)
        seen.set(static_cast<size_t>(p - base_));
      previous_end = e.End();
      total += e.length;
    }
    FUZZ_CHECK(seen == model.present);
    FUZZ_CHECK(model.set.TotalLength() == total);
    FUZZ_CHECK(total == static_cast<int64_t>(model.present.count()));
    FUZZ_CHECK(model.set.empty() == (model.set.size() == 0));
  }

  void CheckClassify(const Model& model, const ByteRange& r) const {
    Coverage expected;
    if (r.length == 0) {
      // An empty range counts as held only strictly inside an element.
      expected =
          Has(model.present, r.offset - 1) && Has(model.present, r.offset)
              ? media_plugin::kFull
              : media_plugin::kNone;
    } else {
      int64_t count = 0;
      for (int64_t p = r.offset; p < r.End(); ++p)
        count += Has(model.present, p);
      expected = count == 0          ? media_plugin::kNone
                 : count == r.length ? media_plugin::kFull
                                     : media_plugin::kPartial;
    }
    FUZZ_CHECK(model.set.Classify(r) == expected);
    FUZZ_CHECK(model.set.ContainsRange(r) == (expected == media_plugin::kFull));
  }

  void CheckFindGap(const Model& model, int64_t position) const {
    int64_t gap = position;
    while (Has(model.present, gap))
      ++gap;
    int64_t next = gap;
    const int64_t last = base_ + kUniverse;
    while (next < last && !Has(model.present, next))
      ++next;
    const int32_t expected_length =
        next < last ? static_cast<int32_t>(next - gap) : 0;
    int64_t gap_start = -1;
    int32_t gap_length = -1;
    model.set.FindGap(position, &gap_start, &gap_length);
    FUZZ_CHECK(gap_start == gap);
    FUZZ_CHECK(gap_length == expected_length);
  }

  // Present and missing pieces are the maximal runs of the range, in order.
  void CheckSplit(const Model& model, const ByteRange& r, uint8_t lists) const {
    std::vector<ByteRange> expected_present;
    std::vector<ByteRange> expected_missing;
    for (int64_t p = r.offset; p < r.End();) {
      const bool held = Has(model.present, p);
      int64_t q = p;
      while (q < r.End() && Has(model.present, q) == held)
        ++q;
      (held ? expected_present : expected_missing)
          .push_back(ByteRange(p, static_cast<int32_t>(q - p)));
      p = q;
    }
    // Lists start out holding junk: Split must empty them first.
    std::vector<ByteRange> present(2, ByteRange(-5, 5));
    std::vector<ByteRange> missing(3, ByteRange(-7, 7));
    model.set.Split(r, (lists & 1) ? &present : nullptr,
                    (lists & 2) ? &missing : nullptr);
    if (lists & 1)
      FUZZ_CHECK(present == expected_present);
    if (lists & 2)
      FUZZ_CHECK(missing == expected_missing);
  }

  fuzz::FuzzInput input_;
  int64_t base_ = 0;
  Model models_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program(data, size).Run();
  return 0;
}
