/*
 * Checks how a ReadRequest tracks the bytes delivered for one range. AddTransferred raises a
 * count, and the request is complete once that count reaches the range's length; Abort and
 * SetCancelled set flags of their own. The last test takes its counts from ByteRangeSet::Split,
 * which ties completion to the bytes that are really present.
 */
#include "npapi/media/read_request.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/byte_range_set.h"

namespace media_plugin {
namespace {

TEST(ReadRequestTest, FreshRequest) {
  uint8_t buffer[16];
  ReadRequest request(100, 16, buffer, /*synchronous=*/true);
  EXPECT_EQ(request.range(), ByteRange(100, 16));
  EXPECT_EQ(request.buffer(), buffer);
  EXPECT_TRUE(request.synchronous());
  EXPECT_FALSE(request.aborted());
  EXPECT_FALSE(request.cancelled());
  EXPECT_EQ(request.transferred(), 0);
  EXPECT_FALSE(request.IsComplete());

  // With a length of 0 the initial count of 0 already covers the range, so the request is complete
  // before any transfer.
  ReadRequest empty(5, 0, nullptr, /*synchronous=*/false);
  EXPECT_TRUE(empty.IsComplete());
  EXPECT_FALSE(empty.synchronous());
}

TEST(ReadRequestTest, DefaultHooks) {
  ReadRequest request(0, 4, nullptr, false);
  request.OnReadComplete();
  EXPECT_FALSE(request.aborted());
  request.Abort();
  EXPECT_TRUE(request.aborted());
  EXPECT_TRUE(request.ReleaseOnCancel());
  request.SetCancelled();
  EXPECT_TRUE(request.cancelled());
}

// Readers override the hooks; the base dispatches through them.
TEST(ReadRequestTest, DerivedHooksAreVirtual) {
  struct Counting : ReadRequest {
    Counting() : ReadRequest(0, 1, nullptr, false) {}
    void Abort() override {
      // The base call sets the flag behind aborted(); an override that left it out would count the
      // abort but fail the aborted() check below.
      ReadRequest::Abort();
      ++aborts;
    }
    void OnReadComplete() override { ++completions; }
    bool ReleaseOnCancel() override { return false; }
    int aborts = 0;
    int completions = 0;
  };
  Counting counting;
  ReadRequest* base = &counting;
  base->Abort();
  base->OnReadComplete();
  EXPECT_TRUE(counting.aborted());
  EXPECT_EQ(counting.aborts, 1);
  EXPECT_EQ(counting.completions, 1);
  EXPECT_FALSE(base->ReleaseOnCancel());
}

// Raising the count by every present piece completes the request exactly
// when those pieces cover its range.
TEST(ReadRequestTest, CompleteExactlyWhenPiecesCoverTheRange) {
  ByteRangeSet present;
  present.Insert({0, 10});
  present.Insert({20, 10});
  struct Case {
    ByteRange range;
    bool complete;
  };
  // Bytes 0 to 9 and 20 to 29 are present. {5, 10} gets only bytes 5 to 9, so 5 of 10, and {0, 30}
  // gets 10 + 10 = 20 of 30, because the gap from 10 to 19 adds nothing.
  const Case cases[] = {
      {{0, 10}, true},  {{2, 5}, true},   {{20, 10}, true},  {{5, 10}, false},
      {{10, 5}, false}, {{0, 30}, false}, {{25, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.offset) + "+" +
                 std::to_string(c.range.length));
    ReadRequest request(c.range.offset, c.range.length, nullptr, false);
    request.AddTransferred(3);  // left over from an earlier attempt
    request.ResetTransferred();
    EXPECT_EQ(request.transferred(), 0);
    std::vector<ByteRange> pieces;
    present.Split(c.range, &pieces, nullptr);
    for (const ByteRange& piece : pieces)
      request.AddTransferred(piece.length);
    EXPECT_EQ(request.IsComplete(), c.complete);
  }
}

}  // namespace
}  // namespace media_plugin
