#include "npapi/media/byte_range_set.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/byte_range.h"

namespace media_plugin {
namespace {

using Ranges = std::vector<ByteRange>;

Ranges Elements(const ByteRangeSet& set) {
  Ranges out;
  set.ToVector(&out);
  return out;
}

ByteRangeSet SetOf(const Ranges& ranges) {
  ByteRangeSet set;
  for (const ByteRange& r : ranges)
    set.Insert(r);
  return set;
}

std::string Describe(const Ranges& ranges) {
  std::string s;
  for (const ByteRange& r : ranges)
    s += "[" + std::to_string(r.offset) + "," + std::to_string(r.End()) + ")";
  return s;
}

TEST(ByteRangeTest, Operations) {
  const ByteRange r(10, 10);  // [10, 20)
  EXPECT_EQ(r.End(), 20);
  EXPECT_FALSE(r.Contains(9));
  EXPECT_TRUE(r.Contains(10));
  EXPECT_TRUE(r.Contains(19));
  EXPECT_FALSE(r.Contains(20));

  struct Case {
    ByteRange other;
    bool contains_range;
    bool overlaps;
    ByteRange intersection;
  };
  const Case cases[] = {
      {{12, 5}, true, true, {12, 5}},
      {{10, 10}, true, true, {10, 10}},
      {{5, 10}, false, true, {10, 5}},
      {{15, 10}, false, true, {15, 5}},
      {{0, 10}, false, false, {10, 0}},  // touching is not overlapping
      {{20, 5}, false, false, {20, 0}},
      {{30, 5}, false, false, {30, 0}},
      {{0, 40}, false, true, {10, 10}},
      {{15, 0}, true, true, {15, 0}},    // empty, strictly inside
      {{10, 0}, false, false, {10, 0}},  // empty at the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe({c.other}));
    EXPECT_EQ(r.ContainsRange(c.other), c.contains_range);
    EXPECT_EQ(r.Overlaps(c.other), c.overlaps);
    EXPECT_EQ(r.Intersect(c.other), c.intersection);
  }

  EXPECT_EQ(ByteRange(0, 10).Intersect(ByteRange(20, 10)), ByteRange(20, 0));
  EXPECT_EQ(r.WithMinLength(4), r);
  EXPECT_EQ(r.WithMinLength(1 << 20), ByteRange(10, 1 << 20));

  // Ends are 64-bit: a range high in the position space does not wrap.
  const ByteRange high(int64_t{1} << 40, INT32_MAX);
  EXPECT_EQ(high.End(), (int64_t{1} << 40) + INT32_MAX);
  EXPECT_TRUE(high.Contains((int64_t{1} << 40) + INT32_MAX - 1));
}

TEST(ByteRangeTest, ResourceRangeValidity) {
  struct Case {
    ByteRange range;
    bool valid;
  };
  const Case cases[] = {
      {{0, 0}, true},
      {{0, INT32_MAX}, true},
      {{INT32_MAX, 0}, true},
      {{INT32_MAX - 10, 10}, true},
      {{INT32_MAX - 10, 11}, false},
      {{-1, 5}, false},
      {{5, -1}, false},
      {{INT64_MAX, 1}, false},
      {{INT64_MAX - 5, INT32_MAX}, false},
      {{INT64_MIN, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.offset) + "+" +
                 std::to_string(c.range.length));
    EXPECT_EQ(c.range.IsValidResourceRange(), c.valid);
  }
}

TEST(ByteRangeSetTest, InsertAndRemoveSequences) {
  struct Case {
    const char* name;
    Ranges inserts;
    Ranges removes;
    Ranges expected;
  };
  const Case cases[] = {
      {"touching merges", {{0, 10}, {10, 10}}, {}, {{0, 20}}},
      {"apart stays sorted", {{20, 10}, {0, 10}}, {}, {{0, 10}, {20, 10}}},
      {"bridge", {{0, 10}, {20, 10}, {5, 20}}, {}, {{0, 30}}},
      {"touching from the left",
       {{10, 10}, {30, 10}, {0, 10}},
       {},
       {{0, 20}, {30, 10}}},
      {"swallows several",
       {{10, 2}, {20, 2}, {30, 2}, {0, 100}},
       {},
       {{0, 100}}},
      {"inside an element", {{0, 100}, {10, 5}}, {}, {{0, 100}}},
      {"bridging touches both", {{0, 10}, {20, 10}, {10, 10}}, {}, {{0, 30}}},
      {"remove middle", {{0, 30}}, {{5, 20}}, {{0, 5}, {25, 5}}},
      {"remove all", {{0, 10}}, {{0, 10}}, {}},
      {"remove touching", {{0, 10}}, {{10, 10}}, {{0, 10}}},
      {"remove head", {{0, 10}}, {{0, 4}}, {{4, 6}}},
      {"remove tail", {{0, 10}}, {{6, 4}}, {{0, 6}}},
      {"remove across",
       {{0, 10}, {20, 10}, {40, 10}},
       {{5, 40}},
       {{0, 5}, {45, 5}}},
      {"remove before", {{20, 10}}, {{0, 20}}, {{20, 10}}},
      {"remove empty keeps element whole", {{0, 30}}, {{10, 0}}, {{0, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRangeSet set = SetOf(c.inserts);
    for (const ByteRange& r : c.removes)
      set.Remove(r);
    EXPECT_EQ(Describe(Elements(set)), Describe(c.expected));
    EXPECT_EQ(set.size(), c.expected.size());
  }

  ByteRangeSet empty;
  empty.Remove({0, 10});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.TotalLength(), 0);
}

TEST(ByteRangeSetTest, EmptyRangeInsertedAloneIsItsOwnElement) {
  ByteRangeSet set;
  set.Insert({5, 0});
  EXPECT_EQ(Describe(Elements(set)), "[5,5)");
  set.Insert({0, 5});  // touches the empty element and absorbs it
  EXPECT_EQ(Describe(Elements(set)), "[0,5)");
  set.Insert({20, 0});
  EXPECT_EQ(Describe(Elements(set)), "[0,5)[20,20)");
}

TEST(ByteRangeSetTest, Classify) {
  const ByteRangeSet set = SetOf({{0, 10}, {20, 10}});
  struct Case {
    ByteRange range;
    Coverage expected;
  };
  const Case cases[] = {
      {{5, 3}, kFull},      {{0, 10}, kFull},  {{5, 10}, kPartial},
      {{10, 5}, kNone},     {{10, 10}, kNone}, {{5, 20}, kPartial},
      {{25, 10}, kPartial}, {{30, 5}, kNone},  {{0, 30}, kPartial},
      {{5, 0}, kFull},      {{0, 0}, kNone},   {{10, 0}, kNone},
      {{15, 0}, kNone},     {{20, 0}, kNone},  {{29, 0}, kFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe({c.range}));
    EXPECT_EQ(set.Classify(c.range), c.expected);
    EXPECT_EQ(set.ContainsRange(c.range), c.expected == kFull);
  }
  EXPECT_EQ(ByteRangeSet().Classify({0, 10}), kNone);
}

TEST(ByteRangeSetTest, FindGap) {
  const ByteRangeSet set = SetOf({{0, 10}, {20, 10}});
  struct Case {
    int64_t position;
    int64_t gap_start;
    int32_t gap_length;
  };
  const Case cases[] = {
      {5, 10, 10}, {10, 10, 10}, {12, 12, 8},
      {25, 30, 0}, {35, 35, 0},  {0, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    int64_t start = -99;
    int32_t length = -99;
    set.FindGap(c.position, &start, &length);
    EXPECT_EQ(start, c.gap_start);
    EXPECT_EQ(length, c.gap_length);
  }
  const ByteRangeSet later = SetOf({{100, 10}});
  int64_t start = 0;
  int32_t length = 0;
  later.FindGap(40, &start, &length);
  EXPECT_EQ(start, 40);
  EXPECT_EQ(length, 60);
}

TEST(ByteRangeSetTest, Split) {
  const ByteRangeSet set = SetOf({{0, 10}, {20, 10}});
  struct Case {
    ByteRange range;
    Ranges present;
    Ranges missing;
  };
  const Case cases[] = {
      {{5, 20}, {{5, 5}, {20, 5}}, {{10, 10}}},
      {{2, 3}, {{2, 3}}, {}},
      {{10, 10}, {}, {{10, 10}}},
      {{0, 40}, {{0, 10}, {20, 10}}, {{10, 10}, {30, 10}}},
      {{-5, 10}, {{0, 5}}, {{-5, 5}}},
      {{7, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe({c.range}));
    Ranges present = {{999, 1}};
    Ranges missing = {{999, 1}};
    set.Split(c.range, &present, &missing);
    EXPECT_EQ(Describe(present), Describe(c.present));
    EXPECT_EQ(Describe(missing), Describe(c.missing));
    // Either list may be left out.
    set.Split(c.range, nullptr, &missing);
    EXPECT_EQ(Describe(missing), Describe(c.missing));
    set.Split(c.range, &present, nullptr);
    EXPECT_EQ(Describe(present), Describe(c.present));
  }

  Ranges present;
  Ranges missing;
  ByteRangeSet().Split({3, 7}, &present, &missing);
  EXPECT_TRUE(present.empty());
  EXPECT_EQ(Describe(missing), "[3,10)");
}

TEST(ByteRangeSetTest, TotalsCopiesAndClear) {
  ByteRangeSet set = SetOf({{0, 10}, {20, 10}});
  EXPECT_EQ(set.TotalLength(), 20);
  ByteRangeSet other = SetOf({{10, 5}, {40, 1}});
  set.InsertAll(other);
  EXPECT_EQ(Describe(Elements(set)), "[0,15)[20,30)[40,41)");
  set.InsertAll(set);
  EXPECT_EQ(Describe(Elements(set)), "[0,15)[20,30)[40,41)");

  Ranges out = {{7, 7}, {8, 8}, {9, 9}, {10, 10}};
  set.ToVector(&out);
  EXPECT_EQ(Describe(out), "[0,15)[20,30)[40,41)");

  set.Clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.TotalLength(), 0);
  EXPECT_EQ(Describe(Elements(other)), "[10,15)[40,41)");
}

// A bitmap of present bytes over a small universe.
class BitmapModel {
 public:
  static constexpr int64_t kUniverse = 4096;

  bool At(int64_t p) const {
    return p >= 0 && p < kUniverse && bits_[static_cast<size_t>(p)];
  }
  void Set(const ByteRange& r, bool value) {
    for (int64_t p = r.offset; p < r.End(); ++p)
      bits_[static_cast<size_t>(p)] = value;
  }
  Ranges Runs(int64_t begin, int64_t end, bool value) const {
    Ranges runs;
    int64_t p = begin;
    while (p < end) {
      if (At(p) != value) {
        ++p;
        continue;
      }
      int64_t q = p;
      while (q < end && At(q) == value)
        ++q;
      runs.push_back(ByteRange(p, static_cast<int32_t>(q - p)));
      p = q;
    }
    return runs;
  }
  Coverage Classify(const ByteRange& r) const {
    if (r.length == 0)
      return At(r.offset - 1) && At(r.offset) ? kFull : kNone;
    int64_t count = 0;
    for (int64_t p = r.offset; p < r.End(); ++p)
      count += At(p);
    if (count == 0)
      return kNone;
    return count == r.length ? kFull : kPartial;
  }
  void FindGap(int64_t position, int64_t* start, int32_t* length) const {
    int64_t p = position;
    while (At(p))
      ++p;
    int64_t q = std::max<int64_t>(p, 0);
    while (q < kUniverse && !At(q))
      ++q;
    *start = p;
    *length = q < kUniverse ? static_cast<int32_t>(q - p) : 0;
  }
  int64_t Count() const {
    int64_t count = 0;
    for (bool b : bits_)
      count += b;
    return count;
  }

 private:
  std::vector<bool> bits_ = std::vector<bool>(kUniverse, false);
};

void ExpectInvariant(const ByteRangeSet& set) {
  const Ranges elements = Elements(set);
  for (size_t i = 0; i < elements.size(); ++i) {
    ASSERT_GT(elements[i].length, 0) << Describe(elements);
    if (i > 0) {
      ASSERT_GT(elements[i].offset, elements[i - 1].End())
          << Describe(elements);
    }
  }
}

TEST(ByteRangeSetTest, RandomOperationsMatchBitmapModel) {
  constexpr int64_t kUniverse = BitmapModel::kUniverse;
  for (uint32_t seed : {1u, 7u, 1234u, 99991u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto uniform = [&](int64_t lo, int64_t hi) {  // [lo, hi]
      return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    // Mostly short ranges, so that elements meet and split often.
    auto random_range = [&](int64_t min_length) {
      const int64_t offset = uniform(0, kUniverse - 1);
      const int64_t max_length = uniform(0, 3) == 0 ? 1024 : 48;
      const int64_t length =
          std::min(uniform(min_length, max_length), kUniverse - offset);
      return ByteRange(offset, static_cast<int32_t>(length));
    };
    // Queries may reach outside the universe, where nothing is present.
    auto random_query = [&]() {
      const int64_t offset = uniform(-20, kUniverse + 20);
      const int64_t length =
          uniform(0, 3) == 0 ? uniform(0, 2048) : uniform(0, 64);
      return ByteRange(offset, static_cast<int32_t>(length));
    };

    ByteRangeSet set;
    BitmapModel model;
    for (int step = 0; step < 6000; ++step) {
      const int64_t op = uniform(0, 9);
      if (op <= 2) {
        const ByteRange r = random_range(1);
        set.Insert(r);
        model.Set(r, true);
      } else if (op <= 4) {
        const ByteRange r = random_range(1);
        set.Remove(r);
        model.Set(r, false);
      } else if (op <= 6) {
        const ByteRange r = random_query();
        ASSERT_EQ(set.Classify(r), model.Classify(r)) << Describe({r});
        ASSERT_EQ(set.ContainsRange(r), model.Classify(r) == kFull);
      } else if (op == 7) {
        const int64_t position = uniform(-20, kUniverse + 20);
        int64_t start = 0;
        int32_t length = 0;
        int64_t model_start = 0;
        int32_t model_length = 0;
        set.FindGap(position, &start, &length);
        model.FindGap(position, &model_start, &model_length);
        ASSERT_EQ(start, model_start) << position;
        ASSERT_EQ(length, model_length) << position;
      } else if (op == 8) {
        const ByteRange r = random_query();
        Ranges present;
        Ranges missing;
        set.Split(r, &present, &missing);
        ASSERT_EQ(Describe(present),
                  Describe(model.Runs(r.offset, r.End(), true)));
        ASSERT_EQ(Describe(missing),
                  Describe(model.Runs(r.offset, r.End(), false)));
      } else {
        // Rebuilding from the elements gives the same set.
        ByteRangeSet copy;
        copy.InsertAll(set);
        ASSERT_EQ(Describe(Elements(copy)), Describe(Elements(set)));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectInvariant(set));
      ASSERT_EQ(Describe(Elements(set)),
                Describe(model.Runs(0, kUniverse, true)));
      ASSERT_EQ(set.TotalLength(), model.Count());
    }
  }
}

}  // namespace
}  // namespace media_plugin
