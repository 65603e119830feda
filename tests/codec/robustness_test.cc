// Damaged data and failing readers end demuxing and decoding with a status,
// never a crash (run under ASan/UBSan) or a hang.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/codec/demuxer.h"
#include "tests/codec/test_media.h"

namespace codec_test {
namespace {

using codec::Status;

const char* const kFixtures[] = {
    "av.mp4",   "video.mp4", "vp8_vorbis.webm", "vp9_opus.webm",
    "tone.mp3", "tone.ogg",  "tone.wav"};

// Opens and decodes |bytes| if it can; returns whether it opened.
bool TryPlay(std::vector<uint8_t> bytes,
             const std::string& hint,
             DecodeResult* result) {
  // The reader owns the bytes and is declared before the demuxer, so it outlives the object that
  // reads through it.
  MemoryReader reader(std::move(bytes));
  std::string error;
  auto demuxer = codec::Demuxer::Open(&reader, hint, &error);
  if (!demuxer) {
    // Refusing damaged data is a valid outcome, but it has to come with a message.
    EXPECT_FALSE(error.empty());
    return false;
  }
  DecodeOptions options;
  // The cap turns an endless demuxer into a failed check instead of a hang: DecodeAll stops once
  // its count reaches 20001, which breaks the limit tested below.
  options.max_packets = 20000;
  *result = DecodeAll(demuxer.get(), options);
  EXPECT_LE(result->packets, options.max_packets) << "demuxer does not end";
  EXPECT_TRUE(result->end_status == Status::kEnd ||
              result->end_status == Status::kError);
  return true;
}

class DamagedInputTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedInputTest, TruncatedAtManyPointsEndsCleanly) {
  const std::vector<uint8_t> whole = ReadFileBytes(FixturePath(GetParam()));
  ASSERT_FALSE(whole.empty());
  DecodeResult full;
  ASSERT_TRUE(TryPlay(whole, "", &full));
  // Audio and video are added together so that one bound serves files with either or both.
  const size_t full_frames = full.video_pts.size() + full.audio_pts.size();
  for (int i = 0; i < 16; ++i) {
    // Cuts fall at sixteenths of the file, from nothing up to 15/16. A file of 1600 bytes is cut
    // at 0, 100, 200 and so on up to 1500.
    size_t cut = whole.size() * i / 16;
    SCOPED_TRACE("cut at " + std::to_string(cut));
    DecodeResult r;
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    if (TryPlay(std::move(part), "", &r)) {
      // Less data can never decode to more frames than the whole file.
      EXPECT_LE(r.video_pts.size() + r.audio_pts.size(), full_frames);
    }
  }
  // The first bytes alone are never a playable container.
  DecodeResult r;
  EXPECT_FALSE(
      TryPlay(std::vector<uint8_t>(whole.begin(), whole.begin() + 8), "", &r));
}

TEST_P(DamagedInputTest, BitFlipsEndCleanly) {
  const std::vector<uint8_t> whole = ReadFileBytes(FixturePath(GetParam()));
  ASSERT_FALSE(whole.empty());
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced from
  // its number.
  std::mt19937 random(1234);
  for (int round = 0; round < 24; ++round) {
    std::vector<uint8_t> bytes = whole;
    // Early rounds hit the headers, later ones anywhere.
    size_t span =
        round < 8 ? std::min<size_t>(bytes.size(), 4096) : bytes.size();
    // The damage grows within each group of eight rounds: round 0 flips one bit, round 7 flips
    // eight, and round 8 starts again at one.
    for (int flips = 0; flips < 1 + round % 8; ++flips) {
      size_t at = random() % span;
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    DecodeResult r;
    // The result is ignored because a flipped bit may or may not stop the file from opening. What
    // counts are the checks inside TryPlay and the absence of a crash.
    TryPlay(std::move(bytes), "", &r);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         DamagedInputTest,
                         ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch)))
                               ch = '_';
                           }
                           return name;
                         });

struct ReaderFaultCase {
  const char* file;
  MemoryReader::Fault fault;
  double at;  // fraction of the file
  Status expected;
};

class ReaderFaultTest : public ::testing::TestWithParam<ReaderFaultCase> {};

// Lets the reader work up to a point and then fail or report the end. The demuxer must pass on
// that difference as its status, after giving the frames that lie before the fault.
TEST_P(ReaderFaultTest, MidwayFailureEndsDemuxing) {
  const ReaderFaultCase& c = GetParam();
  std::vector<uint8_t> bytes = ReadFileBytes(FixturePath(c.file));
  ASSERT_FALSE(bytes.empty());
  // Worked out before the bytes are moved into the reader, since the vector's size cannot be
  // relied on afterwards.
  const int64_t at = static_cast<int64_t>(bytes.size() * c.at);
  MemoryReader reader(std::move(bytes));
  // The fault is armed before Open, so opening must succeed without the bytes from that position
  // onwards.
  reader.set_fault(c.fault, at);
  std::string error;
  auto demuxer = codec::Demuxer::Open(&reader, "", &error);
  ASSERT_TRUE(demuxer) << error;
  DecodeResult r = DecodeAll(demuxer.get(), {});
  EXPECT_EQ(r.end_status, c.expected) << demuxer->last_error();
  EXPECT_GT(r.video_pts.size() + r.audio_pts.size(), 0u);
  EXPECT_LT(r.video_pts.size(), 50u);
  // After the end, further reads keep answering without data.
  codec::Packet p;
  Status again = demuxer->ReadPacket(&p);
  EXPECT_TRUE(again == Status::kEnd || again == Status::kError);
  // A reader that says "end" for ever is not asked in a tight loop.
  EXPECT_LT(reader.reads(), 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    ReaderFaultTest,
    ::testing::Values(
        ReaderFaultCase{"av.mp4", MemoryReader::Fault::kError, 0.5,
                        Status::kError},
        ReaderFaultCase{"av.mp4", MemoryReader::Fault::kEndForever, 0.5,
                        Status::kEnd},
        ReaderFaultCase{"vp9_opus.webm", MemoryReader::Fault::kError, 0.3,
                        Status::kError},
        ReaderFaultCase{"vp9_opus.webm", MemoryReader::Fault::kEndForever, 0.3,
                        Status::kEnd}));

TEST(ReaderTest, NonSeekableReaderPlaysStraightThrough) {
  for (const char* file : {"vp8_vorbis.webm", "av.mp4", "tone.ogg"}) {
    SCOPED_TRACE(file);
    MemoryReader reader(ReadFileBytes(FixturePath(file)));
    reader.set_seekable(false);
    std::string error;
    auto demuxer = codec::Demuxer::Open(&reader, "", &error);
    ASSERT_TRUE(demuxer) << error;
    // The refused seek must also leave the stream usable, because decoding goes on from here and
    // has to give more than 40 frames.
    EXPECT_FALSE(demuxer->Seek(codec::kUnitsPerSecond));
    DecodeResult r = DecodeAll(demuxer.get(), {});
    EXPECT_EQ(r.end_status, Status::kEnd);
    EXPECT_GT(r.video_pts.size() + r.audio_pts.size(), 40u);
  }
}

TEST(ReaderTest, EmptyOrForeignDataIsRefused) {
  // Both this list and the playlist below point at a real, playable fixture. A demuxer that
  // followed the reference would therefore open it and fail the test.
  const std::string concat =
      "ffconcat version 1.0\nfile '" + FixturePath("av.mp4") + "'\n";
  const std::string playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" +
      FixturePath("av.mp4") + "\n#EXT-X-ENDLIST\n";
  const std::string cases[] = {"", "hello, world", concat, playlist,
                               std::string(4096, '\0')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    // Containers that name other resources must not open them.
    MemoryReader reader(std::vector<uint8_t>(text.begin(), text.end()));
    std::string error;
    EXPECT_FALSE(codec::Demuxer::Open(&reader, "", &error));
    EXPECT_FALSE(error.empty());
    // The first attempt may have moved its reader, so the second gets a fresh one. Its playlist
    // hint must not make the demuxer accept what it refused without one.
    MemoryReader again(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(codec::Demuxer::Open(&again, "application/x-mpegURL", &error));
  }
  std::string error;
  EXPECT_FALSE(codec::Demuxer::Open(nullptr, "", &error));
  EXPECT_FALSE(error.empty());
}

// The player thread stops inside a read while the main thread calls Abort, then releases it.
// ReadPacket must report the abort even though the read itself goes on to deliver bytes.
TEST(ReaderTest, AbortEndsABlockedRead) {
  std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("av.mp4"));
  const int64_t block_at = static_cast<int64_t>(bytes.size() / 2);
  MemoryReader reader(std::move(bytes));
  std::mutex mutex;
  std::condition_variable cv;
  bool blocked = false;
  bool release = false;
  // The hook runs on whichever thread reads. Open must stay within the first half of the file, or
  // the main thread would wait here with nobody to release it.
  reader.set_read_hook([&](int64_t position) {
    if (position < block_at)
      return;
    std::unique_lock<std::mutex> lock(mutex);
    blocked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::string error;
  auto demuxer = codec::Demuxer::Open(&reader, "", &error);
  ASSERT_TRUE(demuxer) << error;

  // Written by the player thread without a lock and read after join, which orders the two
  // accesses.
  Status last = Status::kOk;
  std::thread player([&] {
    codec::Packet p;
    while ((last = demuxer->ReadPacket(&p)) == Status::kOk) {
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a hook that signalled before this wait began, and the time limit keeps
    // a player that stops early from hanging the test.
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocked; }));
  }
  // Abort has to come before release. The other way round, the player could reach the end of the
  // file first and return kEnd.
  demuxer->Abort();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  player.join();
  EXPECT_EQ(last, Status::kError);
  EXPECT_EQ(demuxer->last_error(), "aborted");
  // The abort lasts: later calls are refused as well, not just the read that was in progress.
  EXPECT_FALSE(demuxer->Seek(0));
}

}  // namespace
}  // namespace codec_test
