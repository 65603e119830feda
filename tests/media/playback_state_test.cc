/*
 * Checks how PlaybackState turns stored bytes into buffered time ranges, and how it handles
 * seeking, origin, request mode, painting and shutdown. The fixture joins it to a real
 * NetworkSource and to a surface that counts its references. In the range tests a stream is opened
 * and a duration set, bytes are written to the source and byte/time samples are given to the
 * state, and the ranges read back combine both. Results depend on call order, because samples are
 * judged against the duration and the points already held.
 */
#include "npapi/media/playback_state.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npapi/media/frame_surface.h"
#include "npapi/media/network_source.h"
#include "platform/base/thread.h"

namespace media_plugin {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Counts references without ever deleting itself, since it lives as a plain fixture member. The
// count starts at 1 for the test's own hold, so one further holder shows as 2.
class TestSurface : public FrameSurface {
 public:
  TestSurface() : FrameSurface(nullptr) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    return --refs_;
  }  // owned by the test
  int refs() const { return refs_; }

 private:
  std::atomic<int> refs_{1};
};

// The thread and the surface are declared before the source and the state, so they outlive both.
class PlaybackStateTest : public ::testing::Test {
 protected:
  PlaybackStateTest() : media_thread_("Media plugin thread") {
    media_thread_.Start();
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
    state_ = std::make_unique<PlaybackState>(&surface_, source_.get());
  }
  // The state goes first because it was given a raw pointer to the source.
  ~PlaybackStateTest() override {
    state_.reset();
    source_.reset();
  }

  // Stores `length` bytes at `offset` (content does not matter here).
  void Present(int64_t offset, int64_t length) {
    std::vector<uint8_t> chunk(64 * 1024, 0x5a);
    // Writes in pieces of at most 64 KiB, the last one shorter: 1000 bytes take a single write, 1
    // MiB takes 16.
    for (int64_t done = 0; done < length;) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(chunk.size(), length - done));
      // A failed assertion here leaves only Present; the calling test carries on.
      ASSERT_EQ(
          source_->Write(static_cast<int32_t>(offset + done), n, chunk.data()),
          n);
      done += n;
    }
  }

  // Starts from an empty vector on each call, so two results can be compared without one affecting
  // the other.
  std::vector<NPMediaTimeRange> Ranges() {
    std::vector<NPMediaTimeRange> ranges;
    state_->GetBufferedTimeRanges(&ranges);
    return ranges;
  }

  base::Thread media_thread_;
  TestSurface surface_;
  std::unique_ptr<NetworkSource> source_;
  std::unique_ptr<PlaybackState> state_;
};

TEST_F(PlaybackStateTest, HoldsOneSurfaceReferenceForItsLife) {
  EXPECT_EQ(surface_.refs(), 2);
  state_.reset();
  EXPECT_EQ(surface_.refs(), 1);
}

TEST_F(PlaybackStateTest, InitialAnswers) {
  EXPECT_EQ(state_->GetCurrentTime(), 0.0f);
  EXPECT_EQ(state_->GetDuration(), 0.0f);
  EXPECT_FALSE(state_->IsSeeking());
  EXPECT_FALSE(state_->HasVideo());
  EXPECT_FALSE(state_->HasAudio());
  EXPECT_TRUE(state_->HasSingleOrigin());
  EXPECT_FALSE(state_->HasRequestMode());
  EXPECT_TRUE(Ranges().empty());  // no stream, no duration
}

TEST_F(PlaybackStateTest, EmptyMapInterpolatesOverTheWholeResource) {
  const int64_t total = 4 * kMiB;
  source_->OnStreamOpened(total, true);
  state_->SetDuration(0.0f);
  // With no samples, time follows bytes in proportion: 2 of 4 MiB at a duration of 8 s ends at 4
  // s.
  Present(0, total / 2);
  EXPECT_TRUE(Ranges().empty()) << "a duration of 0 answers nothing";
  state_->SetDuration(8.0f);
  auto half = Ranges();
  ASSERT_EQ(half.size(), 1u);
  EXPECT_FLOAT_EQ(half[0].start, 0.0f);
  EXPECT_FLOAT_EQ(half[0].end, 4.0f);
  Present(total / 2, total / 2);
  auto all = Ranges();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FLOAT_EQ(all[0].end, 8.0f);
}

TEST_F(PlaybackStateTest, WithoutLengthTheStoredDataEndBoundsTheMap) {
  source_->OnStreamOpened(0, false);
  state_->SetDuration(10.0f);
  Present(0, 1000);
  EXPECT_TRUE(Ranges().empty()) << "no length known while the stream runs";
  // The bracket's upper end is the data end (1000 bytes = 10 s), so a point
  // at byte 500 and 5 s is consistent and kept.
  state_->AddTimePoint(500, 5.0f);
  EXPECT_EQ(state_->TimeMapForTesting().count(500), 1u);
  state_->AddTimePoint(600, 11.0f);  // beyond the duration: dropped
  EXPECT_EQ(state_->TimeMapForTesting().count(600), 0u);
  // With the length now 1000 bytes, the stored bytes cover the whole resource and the range ends
  // at the full 10 s.
  source_->OnStreamClosed();  // the length is now the bytes received
  auto ranges = Ranges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_FLOAT_EQ(ranges[0].start, 0.0f);
  EXPECT_FLOAT_EQ(ranges[0].end, 10.0f);
}

TEST_F(PlaybackStateTest, TimePointRules) {
  source_->OnStreamOpened(1000, true);
  state_->SetDuration(100.0f);
  struct Case {
    int64_t position;
    float time;
    bool kept_at_position;
    const char* why;
  };
  // The cases share one map and run in order, so each is judged against the points kept before it.
  // For example, 30 s at byte 500 fails only because byte 400 already holds 40 s.
  const Case cases[] = {
      {0, 3.5f, false, "byte 0 always means time 0"},
      {400, 40.0f, true, "consistent sample"},
      {600, 40.0f, false, "same time as an existing point"},
      {500, 30.0f, false, "earlier than the point before it"},
      {300, 45.0f, false, "later than the point after it"},
      {700, 70.0f, true, "consistent sample"},
      {400, 41.0f, true, "replaces the time of an existing key"},
  };
  for (const Case& c : cases) {
    state_->AddTimePoint(c.position, c.time);
    auto map = state_->TimeMapForTesting();
    // The time must match as well as the key. Byte 0 ends up in the map with time 0, not the 3.5 s
    // offered, so it counts as not kept.
    const bool kept = map.count(c.position) && map[c.position] == c.time;
    EXPECT_EQ(kept, c.kept_at_position) << c.why;
  }
  auto map = state_->TimeMapForTesting();
  EXPECT_EQ(map,
            (std::map<int64_t, float>{{0, 0.0f}, {400, 41.0f}, {700, 70.0f}}));
}

TEST_F(PlaybackStateTest, ASampleAtTheEndNeverBreaksTheRanges) {
  const int64_t total = 2 * kMiB;
  source_->OnStreamOpened(total, true);
  state_->SetDuration(10.0f);
  // Halfway in bytes but at 4 s rather than 5 s, so the map is not a straight line.
  state_->AddTimePoint(kMiB, 4.0f);
  // An empty read at the end while playing at 5 s: byte `total` means the
  // duration, so the sample is not kept.
  state_->AddTimePoint(total, 5.0f);
  EXPECT_EQ(state_->TimeMapForTesting().count(total), 0u);
  Present(0, total);
  auto ranges = Ranges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_FLOAT_EQ(ranges[0].start, 0.0f);
  EXPECT_FLOAT_EQ(ranges[0].end, 10.0f);
}

TEST_F(PlaybackStateTest,
       FullResourcePrunesInnerPointsWithoutChangingTheAnswer) {
  const int64_t total = 8 * kMiB;
  source_->OnStreamOpened(total, true);
  state_->SetDuration(80.0f);
  // The decoder read ahead of real time irregularly.
  for (int i = 1; i < 8; ++i)
    state_->AddTimePoint(i * kMiB + 4096 * i, 10.0f * i - 0.25f * i);
  // Sample i sits at i * 1052672 bytes and 9.75 * i seconds. Both rise together, so all seven are
  // kept.
  ASSERT_EQ(state_->TimeMapForTesting().size(), 7u);
  Present(0, 3 * kMiB);
  Present(5 * kMiB, 3 * kMiB);
  auto holes = Ranges();
  ASSERT_EQ(holes.size(), 2u);
  EXPECT_FLOAT_EQ(holes[0].start, 0.0f);
  EXPECT_LT(holes[0].end, holes[1].start);
  EXPECT_FLOAT_EQ(holes[1].end, 80.0f);
  // Fills the hole from 3 to 5 MiB. The single range then runs from byte 0 to the end, whose times
  // are 0 and the duration, so no inner point is needed to find them.
  Present(3 * kMiB, 2 * kMiB);
  auto before = Ranges();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FLOAT_EQ(before[0].start, 0.0f);
  EXPECT_FLOAT_EQ(before[0].end, 80.0f);
  auto map = state_->TimeMapForTesting();
  ASSERT_EQ(map.size(), 2u) << "only the first and last point inside remain";
  EXPECT_EQ(map.begin()->first, 1 * kMiB + 4096);
  EXPECT_EQ(map.rbegin()->first, 7 * kMiB + 4096 * 7);
  // This read works on the reduced map and must match the earlier one exactly, not just within
  // float tolerance.
  auto after = Ranges();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].start, before[0].start);
  EXPECT_EQ(after[0].end, before[0].end);
}

TEST_F(PlaybackStateTest, SeekTargetHoldsUntilCleared) {
  state_->SetCurrentTime(3.0f);
  state_->StartSeek(30.0f);
  // A position update during a seek must not replace the target, so 30 s is still reported.
  state_->SetCurrentTime(4.0f);
  EXPECT_EQ(state_->GetCurrentTime(), 30.0f);
  EXPECT_TRUE(state_->IsSeeking());
  state_->ClearSeeking();
  state_->SetCurrentTime(30.5f);
  EXPECT_EQ(state_->GetCurrentTime(), 30.5f);
}

TEST_F(PlaybackStateTest, OriginAndRequestMode) {
  state_->NoteOrigin(true);
  EXPECT_TRUE(state_->HasSingleOrigin());
  // One foreign origin is enough: the later true does not restore the single-origin answer.
  state_->NoteOrigin(false);
  state_->NoteOrigin(true);
  EXPECT_FALSE(state_->HasSingleOrigin()) << "never set back";
  state_->SetRequestMode(2);
  EXPECT_TRUE(state_->HasRequestMode());
  EXPECT_EQ(state_->GetRequestMode(), 2);
  // Mode 0 counts as having no request mode.
  state_->SetRequestMode(0);
  EXPECT_FALSE(state_->HasRequestMode());
}

TEST_F(PlaybackStateTest, ShutdownHidesTheSurface) {
  BITMAPINFOHEADER format = {};
  format.biSize = sizeof(format);
  format.biWidth = 64;
  // A negative height makes the bitmap top-down, so px[0] is the top-left pixel.
  format.biHeight = -32;
  format.biPlanes = 1;
  format.biBitCount = 32;
  surface_.SetFormat(format);
  // Planar 4:2:0 takes 12 bits per pixel: 2048 luma bytes followed by 1024 chroma bytes. Luma 235
  // with chroma 128 is video-range white, hence the 0xFFFFFFFF expected after painting.
  std::vector<uint8_t> frame(64 * 32 * 3 / 2, 128);        // neutral chroma
  std::fill(frame.begin(), frame.begin() + 64 * 32, 235);  // white luma
  surface_.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info = {};
  info.bmiHeader = format;
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  NPWindow window = {};
  // A windowless plugin on Windows receives its device context in this field.
  window.window = dc;
  window.width = 64;
  window.height = 32;
  const uint32_t* px = static_cast<const uint32_t*>(bits);

  state_->Paint();  // no window yet: nothing
  EXPECT_EQ(px[0], 0u);
  state_->SetWindow(&window);
  int32_t w = 0, h = 0;
  state_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  EXPECT_FALSE(state_->SharedSurfacesAttached());
  state_->Paint();
  EXPECT_EQ(px[0], 0xFFFFFFFFu);

  // Clears the white frame, so that a zero pixel afterwards proves Paint drew nothing.
  memset(bits, 0, 64 * 32 * 4);
  state_->MarkShutdown();
  state_->Paint();
  EXPECT_EQ(px[0], 0u);
  // w and h still hold 64 and 32, so the zeros expected next must be written by the call.
  state_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(state_->SharedSurfacesAttached());

  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// Ticks over a 100 MiB resource with holes: the decoder's position moves
// with time (with jitter and two seeks), ranges are read between ticks.
TEST_F(PlaybackStateTest, SimulatedPlaybackKeepsRangesMonotonicAndInBounds) {
  const int64_t total = 100 * kMiB;
  const float duration = 400.0f;
  source_->OnStreamOpened(total, true);
  state_->SetDuration(duration);
  // The fixed seed makes a failing tick repeatable.
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> jitter(-200000, 200000);
  std::uniform_int_distribution<int> chunk(0, 99);
  // 104857600 / 400 gives 262144 bytes per second, so a tick of 0.5 s moves 131072 bytes. Jitter
  // of up to 200000 bytes can therefore put a sample behind the previous one although its time is
  // later.
  const int64_t bytes_per_second = total / static_cast<int64_t>(duration);
  float t = 0.0f;
  int64_t written_to = 0;
  for (int tick = 0; tick < 1600; ++tick) {
    if (tick == 500)
      t = 300.0f;  // seek forward
    if (tick == 900)
      t = 50.0f;  // seek back
    t += 0.5f;
    // Playback reaches 400 s at tick 699 and stays there until the seek back at tick 900.
    if (t > duration)
      t = duration;
    int64_t position = static_cast<int64_t>(t * bytes_per_second) + jitter(rng);
    // Jitter can push the position below 0 in the first ticks or past the total near the end.
    position = std::clamp<int64_t>(position, 0, total);
    state_->AddTimePoint(position, t);
    // Data arrives ahead of the reader, with one hole in four chunks.
    const int64_t want = std::min<int64_t>(total, position + 4 * kMiB);
    while (written_to < want) {
      const int64_t n = std::min<int64_t>(kMiB / 4, total - written_to);
      // Draws 0 to 24 leave a hole. written_to advances either way, so a skipped chunk stays
      // missing unless a seek rewinds over it.
      if (chunk(rng) >= 25)
        Present(written_to, n);
      written_to += n;
    }
    // Restarts delivery at the 256 KiB boundary at or below the new position, effective from the
    // next tick. Without it, after the seek back nothing would arrive until playback caught up
    // with the old written_to.
    if (tick == 500 || tick == 900)
      written_to = std::max<int64_t>(0, position - position % (kMiB / 4));
    if (tick % 10 != 0)
      continue;
    // Carries the previous end forward, so ranges must come in order and may touch but not
    // overlap.
    float last_end = 0.0f;
    for (const NPMediaTimeRange& r : Ranges()) {
      ASSERT_GE(r.start, 0.0f);
      ASSERT_LE(r.end, duration);
      ASSERT_LT(r.start, r.end);
      ASSERT_GE(r.start, last_end) << "tick " << tick;
      last_end = r.end;
    }
  }
  // Each of the 1600 ticks offers one sample, which bounds the map's size.
  EXPECT_LE(state_->TimeMapForTesting().size(), 1600u);
}

}  // namespace
}  // namespace media_plugin
