/*
 * Drives ByteCache through writes, reads and queries, and checks both its answers and how it lays
 * data out in file-backed blocks. Test bytes are a function of their position: Store writes them,
 * and ReadBack reads them into a pre-filled buffer and reports what came back. The fixture points
 * the temporary-directory variable at a private directory, which must happen before a cache makes
 * its first file. The fixed cases work through the arithmetic of block windows, limits, splits,
 * bad ranges and failed files. The parameterised test at the end runs random operations on a cache
 * and on a bitmap model side by side and compares them step by step.
 */
#include "npapi/media/byte_cache.h"

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/byte_cache_block.h"
#include "npapi/media/byte_range.h"
#include "npapi/media/byte_range_set.h"
#include "npapi/media/read_request.h"
#include "platform/base/temp_dir.h"

namespace media_plugin {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

using Ranges = std::vector<ByteRange>;

// The length is narrowed to 32 bits without a check, so callers must keep it below 2^31; the
// offset stays 64-bit.
ByteRange R(int64_t offset, int64_t length) {
  return ByteRange(offset, static_cast<int32_t>(length));
}

// Writes ranges as half-open intervals, so R(0, 100) and R(200, 50) give "[0,100)[200,250)".
// Neighbours are not joined here: [0,10) and [10,20) print as two pieces, so comparing the text
// also checks that a set has merged what touches.
std::string Describe(const Ranges& ranges) {
  std::string s;
  for (const ByteRange& r : ranges)
    s += "[" + std::to_string(r.offset) + "," + std::to_string(r.End()) + ")";
  return s;
}

std::string Describe(const ByteRangeSet& set) {
  Ranges ranges;
  set.ToVector(&ranges);
  return Describe(ranges);
}

// The resource's byte at each position, so that a byte read back from the
// wrong place shows.
uint8_t ContentAt(int64_t p) {
  // The top byte of the product changes with the higher bits of the position, which the low byte
  // alone would not show: positions 0 and 256 share the low byte 0 but give 0x00 and 0x37. The
  // unsigned cast makes the multiplication wrap instead of overflowing.
  const uint64_t x = static_cast<uint64_t>(p) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>((x >> 56) ^ static_cast<uint64_t>(p));
}

// The length must not be negative, since the cast to size_t would turn it into a huge allocation.
std::vector<uint8_t> Content(const ByteRange& r) {
  std::vector<uint8_t> data(static_cast<size_t>(r.length));
  for (int32_t i = 0; i < r.length; ++i)
    data[i] = ContentAt(r.offset + i);
  return data;
}

// The data lives only until this returns, so Write has to be done with the pointer by then.
void Store(ByteCache* cache, const ByteRange& r) {
  const std::vector<uint8_t> data = Content(r);
  cache->Write(r, data.data());
}

constexpr uint8_t kUntouched = 0xEE;
// Put into the request's transferred count before the read. A failed read must leave it at 7, and
// a successful one must replace it with the length rather than add to it.
constexpr int32_t kSentinel = 7;

// One read with a buffer that shows whether anything was copied into it.
struct ReadOutcome {
  // 1 when the whole range was read, 0 when none of it is present or the range is refused, 2 when
  // only part of it is present.
  int32_t result;
  int32_t transferred;
  // Computed only for results other than 1; after a successful read it is false whatever the
  // buffer holds.
  bool buffer_untouched;
  bool content_matches;
};

// Works for bad ranges too: a negative length gets an empty buffer, and the expected content is
// built only once the range is known to be valid.
ReadOutcome ReadBack(ByteCache* cache, const ByteRange& r) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(r.length, 0)),
                              kUntouched);
  ReadRequest request(r.offset, r.length, buffer.data(), false);
  request.AddTransferred(kSentinel);
  ReadOutcome outcome;
  outcome.result = cache->Read(&request);
  outcome.transferred = request.transferred();
  // Only what the result calls for is compared; reads can be large.
  outcome.buffer_untouched =
      outcome.result != 1 &&
      std::all_of(buffer.begin(), buffer.end(),
                  [](uint8_t b) { return b == kUntouched; });
  // The order of the conditions matters: Content must not run for an invalid range, whose length
  // could be negative.
  outcome.content_matches =
      outcome.result == 1 && r.IsValidResourceRange() && buffer == Content(r);
  return outcome;
}

// Returns -1 when the directory cannot be opened, so that a missing directory is not taken for an
// empty one.
int CountEntries(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir)
    return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      ++count;
  }
  closedir(dir);
  return count;
}

// The variable that names the temporary directory (Windows' GetTempPathW
// looks at TMP first).
#if defined(_WIN32)
constexpr char kTempDirVariable[] = "TMP";
#else
constexpr char kTempDirVariable[] = "TMPDIR";
#endif

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnvironment {
 public:
  // The old value is copied before Set runs, because setting the variable may invalidate the
  // pointer getenv returned.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    Set(name, value.c_str());
  }
  ~ScopedEnvironment() { Set(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // Null unsets. On Windows _putenv_s changes the process environment that
  // the system's calls read, too; an empty value removes the variable.
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }

  // Only the pointer is kept, so the name must outlive this object; the callers pass a constant
  // array.
  const char* name_;
  // Empty when the variable was not set before, which the destructor restores by unsetting it.
  std::optional<std::string> old_;
};

// Every test keeps its temporary files in a private directory.
class ByteCacheTest : public ::testing::Test {
 protected:
  // The directory has to exist before the variable names it. If creating it fails, the assertion
  // returns early and the environment is left alone.
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    tmpdir_.emplace(kTempDirVariable, temp_dir_.path());
  }
  // Puts the variable back while the directory still exists; temp_dir_ is destroyed later, with
  // the fixture.
  void TearDown() override { tmpdir_.reset(); }

  // Blocks at 0 and at 12 MiB + 4 KiB whose data meet:
  // block 0 holds [0, 1 MiB) and [11 MiB - 100, 12 MiB + 4 KiB), block 1
  // holds [12 MiB + 4 KiB, 12 MiB + 68 KiB).
  static void FillTwoMeetingBlocks(ByteCache* cache) {
    // The order of the three writes makes the layout. After the first, the window of block 0 ends
    // at 1 + 10 = 11 MiB, so the write at 12 MiB + 4 KiB opens block 1. The third starts 100 bytes
    // before 11 MiB, inside that window, and ends exactly where block 1 starts. Were it written
    // second, block 0 would reach 12 MiB + 4 KiB and take the last write as well.
    Store(cache, R(0, kMiB));
    Store(cache, R(12 * kMiB + 4 * kKiB, 64 * kKiB));
    Store(cache, R(11 * kMiB - 100, kMiB + 4 * kKiB + 100));
  }

  base::ScopedTempDir temp_dir_;
  std::optional<ScopedEnvironment> tmpdir_;
};

TEST_F(ByteCacheTest, SequentialWritesFillOneBlock) {
  ByteCache cache;
  // Each write begins where the extent ends, which lies inside the window, so the block grows and
  // no second one appears. With no holes, the extent and the present bytes stay the same range.
  for (int i = 0; i < 16; ++i) {
    Store(&cache, R(i * 64 * kKiB, 64 * kKiB));
    ASSERT_EQ(cache.blocks().size(), 1u);
    const ByteCacheBlock& block = *cache.blocks()[0];
    EXPECT_TRUE(block.has_file());
    EXPECT_EQ(block.extent(), R(0, (i + 1) * 64 * kKiB));
    EXPECT_EQ(Describe(block.present()), Describe({R(0, (i + 1) * 64 * kKiB)}));
  }
  EXPECT_EQ(cache.PresentBytes(), kMiB);
  EXPECT_EQ(cache.DataEnd(), kMiB);
  const ReadOutcome all = ReadBack(&cache, R(0, kMiB));
  EXPECT_EQ(all.result, 1);
  EXPECT_EQ(all.transferred, kMiB);
  EXPECT_TRUE(all.content_matches);
}

TEST_F(ByteCacheTest, FarWriteStartsBlockAndLimitsTheEarlierOne) {
  ByteCache cache;
  Store(&cache, R(0, kMiB));
  Store(&cache, R(20 * kMiB, 64 * kKiB));
  ASSERT_EQ(cache.blocks().size(), 2u);
  const ByteCacheBlock& first = *cache.blocks()[0];
  const ByteCacheBlock& second = *cache.blocks()[1];
  // A block's limit is the start of the next block, and 0 means no limit. The window ends 10 MiB
  // past the extent or at the limit, whichever comes first: here 1 + 10 = 11 MiB, below the limit
  // of 20 MiB.
  EXPECT_EQ(first.limit(), 20 * kMiB);
  EXPECT_EQ(first.Window(), R(0, 11 * kMiB));
  EXPECT_EQ(second.start(), 20 * kMiB);
  EXPECT_EQ(second.limit(), 0);

  // Still inside the first block's window (1 MiB + 10 MiB).
  Store(&cache, R(11 * kMiB - kKiB, 512));
  ASSERT_EQ(cache.blocks().size(), 2u);
  EXPECT_EQ(first.extent(), R(0, 11 * kMiB - 512));
  // The extent now ends at 11 MiB - 512, so the slack alone would carry the window to 21 MiB -
  // 512; the limit cuts it to 20 MiB.
  EXPECT_EQ(first.Window(), R(0, 20 * kMiB));
  EXPECT_EQ(Describe(first.present()),
            Describe({R(0, kMiB), R(11 * kMiB - kKiB, 512)}));

  // A block before an existing one is limited by it.
  Store(&cache, R(60 * kMiB, 10));
  // Lies past the window of the block at 20 MiB, which ends near 30 MiB, and before the block at
  // 60 MiB. The new block goes in between at index 2, so the limit of the one before it drops from
  // 60 to 45 MiB.
  Store(&cache, R(45 * kMiB, 10));
  ASSERT_EQ(cache.blocks().size(), 4u);
  EXPECT_EQ(cache.blocks()[1]->limit(), 45 * kMiB);
  EXPECT_EQ(cache.blocks()[2]->start(), 45 * kMiB);
  EXPECT_EQ(cache.blocks()[2]->limit(), 60 * kMiB);
  EXPECT_EQ(cache.blocks()[3]->limit(), 0);
  EXPECT_EQ(cache.DataEnd(), 60 * kMiB + 10);
}

TEST_F(ByteCacheTest, StraddlingWriteIsSplitBetweenBlocks) {
  ByteCache cache;
  FillTwoMeetingBlocks(&cache);
  ASSERT_EQ(cache.blocks().size(), 2u);
  const ByteCacheBlock& first = *cache.blocks()[0];
  const ByteCacheBlock& second = *cache.blocks()[1];
  EXPECT_EQ(Describe(first.present()),
            Describe({R(0, kMiB), R(11 * kMiB - 100, kMiB + 4 * kKiB + 100)}));
  EXPECT_EQ(first.extent().End(), 12 * kMiB + 4 * kKiB);
  EXPECT_EQ(Describe(second.present()),
            Describe({R(12 * kMiB + 4 * kKiB, 64 * kKiB)}));

  ByteRangeSet merged;
  // Data that meets at a block boundary must come out as one run: the piece from 11 MiB - 100 and
  // block 1's 64 KiB join into [11 MiB - 100, 12 MiB + 68 KiB).
  cache.CollectPresent(&merged);
  EXPECT_EQ(Describe(merged),
            Describe({R(0, kMiB), R(11 * kMiB - 100, kMiB + 68 * kKiB + 100)}));
  EXPECT_EQ(cache.PresentBytes(), 2 * kMiB + 68 * kKiB + 100);
  EXPECT_TRUE(cache.IsFullyPresent(R(12 * kMiB, 8 * kKiB)));
  EXPECT_FALSE(cache.IsFullyPresent(R(12 * kMiB, 80 * kKiB)));
  // The query reaches 80 KiB past 12 MiB but the data ends after 68 KiB, so only those count: 4
  // KiB from block 0 and 64 KiB from block 1.
  EXPECT_EQ(cache.PresentBytesIn(R(12 * kMiB, 80 * kKiB)), 68 * kKiB);
}

// A write that begins where no window reaches and runs into a block keeps
// its head in a block of its own, limited by the one it runs into.
TEST_F(ByteCacheTest, WriteRunningIntoABlockKeepsItsHead) {
  ByteCache cache;
  Store(&cache, R(5105, 1000));
  // Covers [1087, 6087). A window does not reach back before its block's start, so the first 4018
  // bytes get a new block in front, and the other 982 fall on bytes the block at 5105 already
  // holds. The total is therefore 5018 bytes, not 6000.
  Store(&cache, R(1087, 5000));
  ASSERT_EQ(cache.blocks().size(), 2u);
  EXPECT_EQ(cache.blocks()[0]->start(), 1087);
  EXPECT_EQ(cache.blocks()[0]->limit(), 5105);
  EXPECT_EQ(Describe(cache.blocks()[0]->present()),
            Describe({R(1087, 5105 - 1087)}));
  EXPECT_EQ(Describe(cache.blocks()[1]->present()), Describe({R(5105, 1000)}));
  EXPECT_EQ(cache.PresentBytes(), 6105 - 1087);
  const ReadOutcome outcome = ReadBack(&cache, R(1087, 6105 - 1087));
  EXPECT_EQ(outcome.result, 1);
  EXPECT_TRUE(outcome.content_matches);
  EXPECT_EQ(cache.FirstMissing(1087), 6105);
}

TEST_F(ByteCacheTest, ReadOutcomes) {
  ByteCache cache;
  FillTwoMeetingBlocks(&cache);
  struct Case {
    const char* name;
    ByteRange range;
    int32_t result;
  };
  // The ranges follow the layout of FillTwoMeetingBlocks: data in [0, 1 MiB) and [11 MiB - 100, 12
  // MiB + 68 KiB), with a hole between. "hole then data" has 100 absent bytes followed by 100
  // present ones, so a read that checked only its first byte would answer wrongly.
  const Case cases[] = {
      {"inside one block", R(100, 1000), 1},
      {"across meeting blocks", R(12 * kMiB, 8 * kKiB), 1},
      {"whole second block", R(12 * kMiB + 4 * kKiB, 64 * kKiB), 1},
      {"in a hole", R(2 * kMiB, 1000), 0},
      {"beyond all data", R(50 * kMiB, 10), 0},
      {"into a hole", R(kMiB - 10, 100), 2},
      {"out of the last block", R(12 * kMiB + 68 * kKiB - 10, 20), 2},
      {"hole then data", R(11 * kMiB - 200, 200), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = ReadBack(&cache, c.range);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(outcome.transferred, c.range.length);
      EXPECT_TRUE(outcome.content_matches);
    } else {
      // A partial read is all or nothing: with result 2 the present bytes are not copied and the
      // count is not moved either.
      EXPECT_EQ(outcome.transferred, kSentinel);
      EXPECT_TRUE(outcome.buffer_untouched);
    }
  }
}

TEST_F(ByteCacheTest, FirstMissing) {
  ByteCache cache;
  FillTwoMeetingBlocks(&cache);
  const int64_t data_end = 12 * kMiB + 68 * kKiB;
  struct Case {
    int64_t position;
    int64_t expected;
  };
  // With no announced length, the answer is the end of the run holding the position, even across
  // blocks, or the position itself when its byte is absent.
  const Case unannounced[] = {
      {500, kMiB},
      {11 * kMiB, data_end},  // runs on into the second
                              // block
      {2 * kMiB, 2 * kMiB},
      {data_end, data_end},
      {50 * kMiB, 50 * kMiB},
  };
  for (const Case& c : unannounced)
    EXPECT_EQ(cache.FirstMissing(static_cast<int32_t>(c.position)), c.expected)
        << c.position;

  // The last run now ends at the total length, so nothing after it is missing and the answer
  // becomes -1. The run from 500 still stops at the hole at 1 MiB.
  cache.SetTotalLength(data_end);
  EXPECT_EQ(cache.FirstMissing(11 * kMiB), -1);
  EXPECT_EQ(cache.FirstMissing(static_cast<int32_t>(data_end)), -1);
  EXPECT_EQ(cache.FirstMissing(500), kMiB);

  ByteCache empty;
  EXPECT_EQ(empty.FirstMissing(0), -1);  // position = total length 0
  Store(&empty, R(5, 10));
  // Position 0 still equals the unannounced length of 0, so the answer is -1 although byte 0 is
  // absent. The next cache shows that a present byte 0 gives the end of its run instead.
  EXPECT_EQ(empty.FirstMissing(0), -1);
  EXPECT_EQ(empty.FirstMissing(7), 15);
  ByteCache at_zero;
  Store(&at_zero, R(0, 10));
  EXPECT_EQ(at_zero.FirstMissing(0), 10);
}

TEST_F(ByteCacheTest, TotalLengthIsSetOnceAndLimitsBlocks) {
  ByteCache cache;
  EXPECT_EQ(cache.DataEnd(), 0);
  Store(&cache, R(0, 100));
  Store(&cache, R(30 * kMiB, 100));
  // Only the last block takes the total as its limit; the first stays limited by the block after
  // it. The second call, with 50 MiB, must change neither the total nor the limits.
  cache.SetTotalLength(40 * kMiB);
  EXPECT_EQ(cache.total_length(), 40 * kMiB);
  EXPECT_EQ(cache.blocks()[0]->limit(), 30 * kMiB);
  EXPECT_EQ(cache.blocks()[1]->limit(), 40 * kMiB);
  cache.SetTotalLength(50 * kMiB);
  EXPECT_EQ(cache.total_length(), 40 * kMiB);
  EXPECT_EQ(cache.blocks()[1]->limit(), 40 * kMiB);

  // Nothing is stored at or past the announced end, and no block is made
  // for such a write.
  Store(&cache, R(40 * kMiB - 10, 100));
  Store(&cache, R(40 * kMiB, 100));
  Store(&cache, R(45 * kMiB, 100));
  ASSERT_EQ(cache.blocks().size(), 2u);
  EXPECT_EQ(Describe(cache.blocks()[1]->present()),
            Describe({R(30 * kMiB, 100), R(40 * kMiB - 10, 10)}));
  EXPECT_EQ(cache.FirstMissing(40 * kMiB - 10), -1);
  EXPECT_EQ(cache.DataEnd(), 40 * kMiB);
}

TEST_F(ByteCacheTest, BadRangesAreRefused) {
  ByteCache cache;
  Store(&cache, R(0, 64 * kKiB));
  const std::vector<uint8_t> data(64, 1);
  // Covers negative offsets and lengths, empty ranges, an end 5 bytes past the largest allowed,
  // and an offset whose sum with the length does not fit in 64 bits, which a plain offset + length
  // check would get wrong.
  const ByteRange bad[] = {
      {-1, 10},
      {10, -1},
      {100, 0},
      {30 * kMiB, 0},
      {kMaxResourceEnd - 5, 10},
      {INT64_MAX - 2, 5},
      {INT64_MIN, 1},
      {-64 * kKiB, 10},
  };
  for (const ByteRange& r : bad) {
    // Prints offset and length rather than the end, since INT64_MAX - 2 plus 5 would overflow.
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.length));
    cache.Write(r, data.data());
    ASSERT_EQ(cache.blocks().size(), 1u);
    EXPECT_EQ(cache.blocks()[0]->extent(), R(0, 64 * kKiB));
    EXPECT_EQ(Describe(cache.blocks()[0]->present()),
              Describe({R(0, 64 * kKiB)}));
    // Empty and negative lengths are left out because these queries have no byte to look for.
    if (r.length > 0) {
      EXPECT_FALSE(cache.IsFullyPresent(r));
      EXPECT_EQ(cache.PresentBytesIn(r), 0);
    }
    if (!r.IsValidResourceRange() && r.length >= 0) {
      const ReadOutcome outcome = ReadBack(&cache, r);
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.transferred, kSentinel);
      EXPECT_TRUE(outcome.buffer_untouched);
    }
  }
  // A negative length never reaches the buffer.
  ReadRequest negative(10, -5, nullptr, false);
  EXPECT_EQ(cache.Read(&negative), 0);
  EXPECT_EQ(negative.transferred(), 0);

  // A valid range with null data is ignored and must not mark its bytes as present.
  cache.Write(R(64 * kKiB, 64), nullptr);
  EXPECT_EQ(cache.PresentBytes(), 64 * kKiB);

  // Refused lengths leave the total at 0, the same as when none was announced.
  cache.SetTotalLength(-5);
  EXPECT_EQ(cache.total_length(), 0);
  cache.SetTotalLength(kMaxResourceEnd + 1);
  EXPECT_EQ(cache.total_length(), 0);
}

TEST_F(ByteCacheTest, WithoutATempDirectoryNothingIsPresent) {
  ByteCache cache;
  cache.SetTotalLength(100 * kMiB);
  Store(&cache, R(0, 64 * kKiB));  // a block with a working file
  ASSERT_TRUE(cache.blocks()[0]->has_file());
  {
    // The path has a missing parent directory, so no file can be created below it. The block at 0
    // already has its file and keeps working; the one at 50 MiB is created inside this scope and
    // never gets one.
    ScopedEnvironment missing(kTempDirVariable,
                              temp_dir_.path() + "/does-not-exist-" +
                                  std::to_string(getpid()) + "/deeper");
    Store(&cache, R(50 * kMiB, 64 * kKiB));
    Store(&cache, R(50 * kMiB + 64 * kKiB, 64 * kKiB));
    Store(&cache, R(50 * kMiB + 512 * kKiB, 1000));
  }
  ASSERT_EQ(cache.blocks().size(), 2u);
  const ByteCacheBlock& failed = *cache.blocks()[1];
  EXPECT_FALSE(failed.has_file());
  EXPECT_TRUE(failed.present().empty());
  // The extent still grows with each write although nothing was stored, so that later writes
  // nearby land in the same block. Code that wants to know what can be read has to use present(),
  // not extent().
  EXPECT_EQ(failed.extent(), R(50 * kMiB, 512 * kKiB + 1000));

  EXPECT_EQ(cache.PresentBytes(), 64 * kKiB);
  EXPECT_EQ(cache.PresentBytesIn(R(50 * kMiB, kMiB)), 0);
  EXPECT_FALSE(cache.IsFullyPresent(R(50 * kMiB, 100)));
  EXPECT_EQ(cache.FirstMissing(50 * kMiB), 50 * kMiB);
  ByteRangeSet present;
  cache.CollectPresent(&present);
  EXPECT_EQ(Describe(present), Describe({R(0, 64 * kKiB)}));
  const ReadOutcome outcome = ReadBack(&cache, R(50 * kMiB, 100));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.transferred, kSentinel);
  EXPECT_TRUE(outcome.buffer_untouched);
  // The working block is unaffected.
  EXPECT_EQ(ReadBack(&cache, R(0, 64 * kKiB)).result, 1);

  // A cache whose every file fails holds nothing at all.
  ScopedEnvironment missing(kTempDirVariable,
                            "/nonexistent-npmedia-" + std::to_string(getpid()));
  ByteCache none;
  none.SetTotalLength(kMiB);
  Store(&none, R(0, 64 * kKiB));
  Store(&none, R(64 * kKiB, 64 * kKiB));
  EXPECT_EQ(none.PresentBytes(), 0);
  // The answer is 0 and not -1 because a total length was announced; otherwise position 0 would
  // equal the total.
  EXPECT_EQ(none.FirstMissing(0), 0);
  EXPECT_EQ(ReadBack(&none, R(0, 10)).result, 0);
  // DataEnd follows the extent of the last block, so it moves even though no byte is present.
  EXPECT_EQ(none.DataEnd(), 128 * kKiB);
}

TEST_F(ByteCacheTest, TemporaryFilesVanishWithTheCache) {
  {
    ByteCache cache;
    Store(&cache, R(0, 64 * kKiB));
    Store(&cache, R(20 * kMiB, 64 * kKiB));
    Store(&cache, R(40 * kMiB, 64 * kKiB));
    ASSERT_EQ(cache.blocks().size(), 3u);
    for (const auto& block : cache.blocks())
      EXPECT_TRUE(block->has_file());
    EXPECT_EQ(ReadBack(&cache, R(40 * kMiB, 64 * kKiB)).result, 1);
  }
  // Runs after the inner scope has destroyed the cache and while the directory still exists. A
  // directory that could not be opened would give -1 and fail as well.
  EXPECT_EQ(CountEntries(temp_dir_.path()), 0);
}

// Grows the block at 0 by hops just inside its window until its data ends
// at `end`: the file stays sparse, so no gigabytes reach the disk.
void HopTo(ByteCache* cache, int64_t end) {
  // Each hop writes 1 KiB that ends exactly at the window's end and so moves the extent on by the
  // whole 10 MiB slack. Getting to 2^31 - 10 MiB takes about 204 hops, roughly 205 KiB of real
  // data.
  constexpr int64_t kHop = 1024;
  Store(cache, R(0, kHop));
  while (cache->blocks()[0]->extent().End() < end) {
    const int64_t next = std::min(
        end, cache->blocks()[0]->extent().End() + ByteCacheBlock::kWindowSlack);
    Store(cache, R(next - kHop, kHop));
    // Ends only this function, so the caller needs ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(cache->blocks().size(), 1u);
  }
}

// Without an announced length the window of a block whose data reaches
// 2^31 - 10 MiB would end at or past 2^31; it stops at the largest end a
// resource can have instead of wrapping.
TEST_F(ByteCacheTest, WindowNearTwoGiBStopsAtTheResourceLimit) {
  const int64_t threshold = int64_t{1} << 31;
  struct Case {
    const char* name;
    int64_t data_end;
  };
  const Case cases[] = {
      {"just below", threshold - ByteCacheBlock::kWindowSlack - 1},
      {"at the wrap", threshold - ByteCacheBlock::kWindowSlack},
      {"past the wrap", threshold - 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCache cache;
    ASSERT_NO_FATAL_FAILURE(HopTo(&cache, c.data_end));
    const ByteCacheBlock& block = *cache.blocks()[0];
    // For data ending at 2^31 - 4 MiB the slack would put the window's end at 2^31 + 6 MiB, which
    // a signed 32-bit number cannot hold; the expected end is kMaxResourceEnd.
    EXPECT_EQ(block.Window(),
              R(0, std::min(c.data_end + ByteCacheBlock::kWindowSlack,
                            kMaxResourceEnd)));

    // The last bytes written read back, whole and in place.
    const ByteRange last = R(c.data_end - 1024, 1024);
    const ReadOutcome outcome = ReadBack(&cache, last);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.content_matches);
    EXPECT_TRUE(cache.IsFullyPresent(last));
    EXPECT_EQ(cache.PresentBytesIn(last), 1024);
    EXPECT_EQ(cache.FirstMissing(static_cast<int32_t>(last.offset)),
              c.data_end);

    // The next bytes extend the same block, up to the last possible byte.
    const ByteRange next = R(c.data_end, 64 * kKiB);
    Store(&cache, next);
    // Ends at the last allowed byte. It must stay in the same block, which shows that the capped
    // window still takes in the whole rest of the resource.
    Store(&cache, R(kMaxResourceEnd - 10, 10));
    EXPECT_EQ(cache.blocks().size(), 1u);
    EXPECT_EQ(ReadBack(&cache, R(last.offset, 65 * kKiB)).result, 1);
    EXPECT_EQ(ReadBack(&cache, R(kMaxResourceEnd - 10, 10)).result, 1);
    EXPECT_EQ(cache.FirstMissing(static_cast<int32_t>(next.offset)),
              next.End());
  }
}

// Random writes into sparse spans of a 200 MiB resource, checked against a
// bitmap of the bytes written.
class SparseModel {
 public:
  // A bitmap in 64-bit words: the model must stay cheap under TSan.
  struct Span {
    // Resource positions of the span, end excluded. Bit i of words[w] stands for the byte at begin
    // + 64 * w + i.
    int64_t begin;
    int64_t end;
    std::vector<uint64_t> words;

    // The bits of one word that lie in [lo, hi). For word 1 with lo 70 and hi 100, a is 6 and b is
    // 36, so bits 6 to 35 are set. b of 64 is handled apart because shifting a 64-bit value by 64
    // is undefined; a stays below 64 because the callers start at word lo / 64.
    static uint64_t Mask(int64_t word, int64_t lo, int64_t hi) {
      const int64_t a = std::max(lo, word * 64) - word * 64;
      const int64_t b = std::min(hi, word * 64 + 64) - word * 64;
      const uint64_t upto_b = b == 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
      return upto_b & ~((uint64_t{1} << a) - 1);
    }
    // Bits [lo, hi), relative to begin; returns how many were newly set.
    int64_t Set(int64_t lo, int64_t hi) {
      // Only bits that were clear are counted, so overlapping writes are not counted twice: Set(0,
      // 10) returns 10 and then Set(5, 15) returns 5.
      int64_t added = 0;
      for (int64_t w = lo / 64; lo < hi && w <= (hi - 1) / 64; ++w) {
        const uint64_t mask = Mask(w, lo, hi);
        added += __builtin_popcountll(mask & ~words[w]);
        words[w] |= mask;
      }
      return added;
    }
    int64_t Count(int64_t lo, int64_t hi) const {
      int64_t count = 0;
      for (int64_t w = lo / 64; lo < hi && w <= (hi - 1) / 64; ++w)
        count += __builtin_popcountll(Mask(w, lo, hi) & words[w]);
      return count;
    }
    // The first bit at or after i (relative) that has `value`, or the end.
    int64_t Next(int64_t i, bool value) const {
      const int64_t size = end - begin;
      for (int64_t w = i / 64; i < size && w <= (size - 1) / 64; ++w) {
        // Looking for a clear bit is done by inverting the word and looking for a set one. The
        // mask drops bits before i and any past the span's size, which the inversion would
        // otherwise turn into hits.
        const uint64_t bits = (value ? words[w] : ~words[w]) & Mask(w, i, size);
        if (bits)
          return w * 64 + __builtin_ctzll(bits);
      }
      return size;
    }
  };

  SparseModel() {
    // Some spans lie within 10 MiB of each other, others far apart; the
    // 30 MiB span is wide enough for blocks to meet inside it.
    const std::pair<int64_t, int64_t> spans[] = {
        {0, 256 * kKiB},          {3 * kMiB, 256 * kKiB},
        {12 * kMiB, 256 * kKiB},  {30 * kMiB, 512 * kKiB},
        {40 * kMiB, 256 * kKiB},  {47 * kMiB, 256 * kKiB},
        {120 * kMiB, 256 * kKiB}, {199 * kMiB, 256 * kKiB},
    };
    for (const auto& [begin, length] : spans) {
      spans_.push_back({begin, begin + length,
                        std::vector<uint64_t>((length + 63) / 64, 0)});
    }
  }

  const std::vector<Span>& spans() const { return spans_; }
  // Relies on the spans being listed in ascending order. The tests announce this as the total
  // length, 199 MiB + 256 KiB.
  int64_t end() const { return spans_.back().end; }
  int64_t count() const { return count_; }

  // Cuts the range to each span and shifts it to be relative to the span's start. Bytes outside
  // the spans are not recorded, so writes have to stay inside one for the counts to match.
  void Set(const ByteRange& r) {
    for (Span& span : spans_) {
      const int64_t lo = std::max(r.offset, span.begin) - span.begin;
      const int64_t hi = std::min(r.End(), span.end) - span.begin;
      if (lo < hi)
        count_ += span.Set(lo, hi);
    }
  }
  // Bytes between spans count as absent, so a range that runs out of a span never counts as full.
  int64_t CountIn(const ByteRange& r) const {
    int64_t count = 0;
    for (const Span& span : spans_) {
      const int64_t lo = std::max(r.offset, span.begin) - span.begin;
      const int64_t hi = std::min(r.End(), span.end) - span.begin;
      if (lo < hi)
        count += span.Count(lo, hi);
    }
    return count;
  }
  // A position outside the spans is absent and is its own answer. Inside one, the search can stop
  // at the span's end because the byte there belongs to no span.
  int64_t FirstAbsent(int64_t p) const {
    for (const Span& span : spans_) {
      if (p >= span.begin && p < span.end)
        return span.begin + span.Next(p - span.begin, false);  // never touch
    }
    return p;
  }
  // Alternates between the next set and the next clear bit. Since the spans do not touch, no two
  // runs do either, so the text can be compared directly with the merged set from CollectPresent.
  Ranges Runs() const {
    Ranges runs;
    for (const Span& span : spans_) {
      const int64_t size = span.end - span.begin;
      int64_t p = span.Next(0, true);
      while (p < size) {
        const int64_t q = span.Next(p, false);
        runs.push_back(R(span.begin + p, q - p));
        p = span.Next(q, true);
      }
    }
    return runs;
  }

 private:
  std::vector<Span> spans_;
  int64_t count_ = 0;
};

// To be called through ASSERT_NO_FATAL_FAILURE, as a failed assertion returns only from here.
// Requiring a file assumes that the fixture's directory works.
void ExpectBlockInvariants(const ByteCache& cache) {
  const auto& blocks = cache.blocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ByteCacheBlock& block = *blocks[i];
    ASSERT_TRUE(block.has_file());
    const ByteRange window = block.Window();
    for (const ByteRange& piece : block.present()) {
      ASSERT_TRUE(block.extent().ContainsRange(piece));
      ASSERT_GT(piece.length, 0);
    }
    ASSERT_TRUE(block.extent().length == 0 ||
                window.ContainsRange(block.extent()));
    if (i + 1 < blocks.size()) {
      ASSERT_LT(block.start(), blocks[i + 1]->start());
      // Windows may touch but not overlap, so a position belongs to at most one block and a write
      // has only one place to go.
      ASSERT_LE(window.End(), blocks[i + 1]->start());
    }
  }
}

// When the total length is told to the cache: before the first write, not at all, or halfway
// through the steps, when blocks already exist and their limits have to be updated.
enum class Announce { kFirst, kNever, kMidway };

class ByteCacheModelTest
    : public ByteCacheTest,
      public ::testing::WithParamInterface<std::tuple<Announce, uint32_t>> {};

TEST_P(ByteCacheModelTest, RandomWritesAndReadsMatchModel) {
  const auto [announce, seed] = GetParam();
  // The seed is a test parameter, so a failing sequence can be run again with the same standard
  // library.
  std::mt19937 rng(seed);
  auto uniform = [&](int64_t lo, int64_t hi) {  // [lo, hi]
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  SparseModel model;
  const auto& spans = model.spans();
  ByteCache cache;
  // Mirrors what the cache has been told; 0 while nothing has been announced.
  int64_t total = 0;
  if (announce == Announce::kFirst) {
    total = model.end();
    cache.SetTotalLength(total);
  }
  // The byte just before each of these ends is known to be present, which gives queries a start
  // inside data.
  std::vector<int64_t> write_ends;

  // One draw in four may be up to the large bound; the rest stay small.
  auto random_length = [&](int64_t small, int64_t large) {
    return uniform(0, 3) == 0 ? uniform(1, large) : uniform(1, small);
  };
  // Mostly near a span, sometimes anywhere in the resource.
  auto random_query = [&]() {
    if (uniform(0, 19) == 0) {
      const int64_t offset = uniform(0, model.end() - 1);
      return R(offset, uniform(1, 3 * kMiB));
    }
    const auto& span = spans[uniform(0, spans.size() - 1)];
    // Starts up to 2 KiB before the span or 1 KiB after it, so queries cross both edges. The clamp
    // is for the span at 0, where the draw can be negative.
    const int64_t offset =
        std::max<int64_t>(0, uniform(span.begin - 2 * kKiB, span.end + kKiB));
    return R(offset, random_length(4 * kKiB, 48 * kKiB));
  };

  const int kSteps = 1500;
  for (int step = 0; step < kSteps; ++step) {
    if (announce == Announce::kMidway && step == kSteps / 2) {
      total = model.end();
      cache.SetTotalLength(total);
    }
    // Out of ten draws, four write, two read, and one each goes to the presence queries,
    // FirstMissing, CollectPresent and DataEnd.
    const int64_t op = uniform(0, 9);
    if (op <= 3) {
      const auto& span = spans[uniform(0, spans.size() - 1)];
      const int64_t offset = uniform(span.begin, span.end - 1);
      // Cut at the span's end, so each written byte is one the model can record and lies below the
      // total length.
      const int64_t length =
          std::min(random_length(8 * kKiB, 64 * kKiB), span.end - offset);
      const ByteRange r = R(offset, length);
      Store(&cache, r);
      model.Set(r);
      write_ends.push_back(r.End());
      ASSERT_NO_FATAL_FAILURE(ExpectBlockInvariants(cache));
      ASSERT_EQ(cache.PresentBytes(), model.count())
          << "write " << Describe({r});
    } else if (op <= 5) {
      const ByteRange r = random_query();
      SCOPED_TRACE("read " + Describe({r}));
      const int64_t count = model.CountIn(r);
      const ReadOutcome outcome = ReadBack(&cache, r);
      if (count == r.length) {
        ASSERT_EQ(outcome.result, 1);
        ASSERT_EQ(outcome.transferred, r.length);
        ASSERT_TRUE(outcome.content_matches);
      } else {
        // For a partly present range this accepts 0 as well as 2; only a range with no present
        // byte is held to exactly 0. The exact partial cases are in ReadOutcomes.
        ASSERT_NE(outcome.result, 1);
        if (count == 0) {
          ASSERT_EQ(outcome.result, 0);
        }
        ASSERT_EQ(outcome.transferred, kSentinel);
        ASSERT_TRUE(outcome.buffer_untouched);
      }
    } else if (op == 6) {
      const ByteRange r = random_query();
      SCOPED_TRACE("query " + Describe({r}));
      const int64_t count = model.CountIn(r);
      ASSERT_EQ(cache.IsFullyPresent(r), count == r.length);
      ASSERT_EQ(cache.PresentBytesIn(r), count);
    } else if (op == 7) {
      const ByteRange r = random_query();
      const int64_t first = model.FirstAbsent(r.offset);
      // The comparison with total also covers the unannounced case: total is then 0, and an absent
      // byte 0 must give -1, as in an empty cache.
      ASSERT_EQ(cache.FirstMissing(static_cast<int32_t>(r.offset)),
                first == total ? -1 : first)
          << r.offset;
      // From inside present data.
      if (!write_ends.empty()) {
        const int64_t inside =
            write_ends[uniform(0, write_ends.size() - 1)] - 1;
        const int64_t from_inside = model.FirstAbsent(inside);
        ASSERT_EQ(cache.FirstMissing(static_cast<int32_t>(inside)),
                  from_inside == total ? -1 : from_inside)
            << inside;
      }
    } else if (op == 8) {
      ByteRangeSet collected;
      cache.CollectPresent(&collected);
      ASSERT_EQ(Describe(collected), Describe(model.Runs()));
    } else if (!cache.blocks().empty()) {
      const int64_t last_start = cache.blocks().back()->start();
      // The last block was opened by some write, so this comes to the largest end written so far.
      int64_t expected = last_start;
      for (int64_t end : write_ends)
        expected = std::max(expected, end > last_start ? end : expected);
      ASSERT_EQ(cache.DataEnd(), expected);
    }
  }
  // Every span's tail, read whole, agrees with the model.
  for (const auto& span : spans) {
    const ByteRange r = R(span.begin, span.end - span.begin);
    EXPECT_EQ(cache.PresentBytesIn(r), model.CountIn(r));
  }
  // Without an announced length, the filled span would answer with its end instead of -1, so that
  // case is skipped.
  if (total != 0) {
    // Fill the last span: everything from its start to the end is present.
    Store(&cache, R(spans.back().begin, spans.back().end - spans.back().begin));
    EXPECT_EQ(cache.FirstMissing(static_cast<int32_t>(spans.back().begin)), -1);
  }
}

// Three announcement modes with two seeds each make six runs.
INSTANTIATE_TEST_SUITE_P(
    Seeds,
    ByteCacheModelTest,
    ::testing::Combine(::testing::Values(Announce::kFirst,
                                         Announce::kNever,
                                         Announce::kMidway),
                       ::testing::Values(11u, 2024u)));

}  // namespace
}  // namespace media_plugin
