// Playback through the public Media Foundation interfaces: the source
// resolver over a byte stream, a topology like the plug-in builds, the media
// session, a recording video sink and the audio renderer.
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/base/logging.h"
#include "platform/base/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/test_controls.h"
#include "tests/mf/mf/pipeline.h"
#include "tests/support/thread_wakeups.h"
#include "tests/support/wav_reader.h"

namespace mf_test {
namespace {

using testing::HasSubstr;

constexpr LONGLONG kFrame = 400'000;  // 25 frames per second
constexpr int kFrames = 50;           // 2-second clips
constexpr LONGLONG kSecond = 10'000'000;

class MfPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
  }
  void TearDown() override { MFShutdown(); }

  std::string TempFile(const std::string& name) {
    return temp_.path() + "/" + name;
  }

  // 100 000 pseudo-random bytes that are no media; "" when the file
  // cannot be written.
  std::string JunkFile() {
    const std::string junk = TempFile("junk.mp4");
    FILE* f = fopen(junk.c_str(), "wb");
    if (!f)
      return std::string();
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
      x = x * 1103515245 + 12345;
      fputc(static_cast<int>(x >> 24), f);
    }
    fclose(f);
    return junk;
  }

  // Frames shown, in order, one per 40 ms from |first|.
  static void ExpectFrames(const RecordingVideoSink::Snapshot& s,
                           LONGLONG first,
                           int count) {
    ASSERT_EQ(static_cast<size_t>(count), s.shown.size());
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(first + i * kFrame, s.shown[i].time) << "frame " << i;
  }

  base::ScopedTempDir temp_;
};

bool NoFailures(EventRecorder* events) {
  for (const SessionEvent& e : events->events()) {
    if (FAILED(e.status))
      return false;
  }
  return true;
}

struct Format {
  const char* file;
  bool video;
  bool audio;
  // Of the decoder's frames: H.264 rows aligned to 128 bytes, VP8 and VP9
  // rows with libvpx's 32-pixel borders, aligned to 128; 240 rows rounded up
  // to 32, two more and one for the decoder's vector loads, made even.
  int pitch = 0;
  UINT32 rows = 260;
};

class MfFormatTest : public MfPipelineTest,
                     public ::testing::WithParamInterface<Format> {};

// Each clip plays to its end: every frame as encoded, in order, each shown
// when the clock reached it and only in answer to a request; audio lasts as
// long as the clip; MESessionEnded is the last event.
TEST_P(MfFormatTest, PlaysToTheEnd) {
  const Format format = GetParam();
  Pipeline p;
  PipelineOptions options;
  const std::string wav = TempFile("audio.wav");
  options.audio_output = "wav:" + wav;
  ASSERT_EQ(S_OK, p.Build(FixturePath(format.file), options));
  EXPECT_EQ(format.video, p.video() != nullptr);
  EXPECT_EQ(format.audio, p.audio() != nullptr);

  UINT64 duration = 0;
  ASSERT_EQ(S_OK, p.descriptor()->GetUINT64(MF_PD_DURATION, &duration));
  EXPECT_NEAR(2.0, duration / 1e7, 0.1);

  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  // Nothing follows the end until the next command.
  const std::vector<MediaEventType> types = p.events()->types();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(MESessionTopologySet, types[0]);
  EXPECT_EQ(MESessionTopologyStatus, types[1]);
  EXPECT_EQ(MESessionStarted, types[2]);
  EXPECT_EQ(MESessionEnded, types.back());
  EXPECT_TRUE(NoFailures(p.events()));
  const SessionEvent started = p.events()->events()[2];
  EXPECT_TRUE(started.has_offset);
  EXPECT_EQ(0u, started.offset);

  if (format.video) {
    RecordingVideoSink::Snapshot s = p.video()->Get();
    EXPECT_EQ(320u, s.width);
    EXPECT_EQ(format.rows, s.height);  // the frame, padding rows included
    // Frames carry their container times: WebM video may start a few
    // milliseconds in (the muxer's shift for the audio's priming).
    ASSERT_FALSE(s.shown.empty());
    const LONGLONG first = s.shown.front().time;
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 100'000);
    ExpectFrames(s, first, kFrames);
    EXPECT_EQ(0, s.unrequested);
    EXPECT_EQ(1, s.markers);
    ASSERT_EQ(static_cast<size_t>(kFrames), s.received.size());
    for (const auto& r : s.received) {
      EXPECT_TRUE(r.two_d);
      EXPECT_EQ(format.pitch, r.pitch);
      EXPECT_EQ(static_cast<DWORD>(format.pitch) * format.rows * 3u / 2u,
                r.length);
      EXPECT_EQ(kFrame, r.duration);
    }
    for (const auto& shown : s.shown)
      EXPECT_GE(shown.clock, shown.time);  // never early
  }
  p.CloseAndShutdown();
  if (format.audio) {
    WavData data;
    ASSERT_TRUE(ReadFloatWav(wav, &data));
    EXPECT_EQ(2, data.channels);
    ASSERT_GT(data.sample_rate, 0);
    EXPECT_NEAR(2.0, static_cast<double>(data.frames()) / data.sample_rate,
                0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    MfFormatTest,
    ::testing::Values(Format{"av.mp4", true, true, 384},
                      Format{"video.mp4", true, false, 384},
                      Format{"video444.mp4", true, false, 384},
                      Format{"vp8_vorbis.webm", true, true, 384},
                      Format{"vp9_opus.webm", true, true, 384},
                      Format{"tone.mp3", false, true},
                      Format{"tone.ogg", false, true},
                      Format{"tone.wav", false, true}),
    [](const ::testing::TestParamInfo<Format>& info) {
      std::string name = info.param.file;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name;
    });

struct InPlaceCase {
  const char* file;
  bool tight;
  bool in_place;  // every frame decoded into its buffer, else every one packed
};

class MfInPlaceTest : public MfPipelineTest,
                      public ::testing::WithParamInterface<InPlaceCase> {};

// Planar 4:2:0 pictures are decoded straight into the frame buffers the sink
// gets (only their chroma is interleaved afterwards); frames that cannot be
// (4:4:4 needs converting, tight frames have no room for the decoder's
// padding) are decoded apart and packed.
TEST_P(MfInPlaceTest, DecodesIntoTheSinksBuffersWhereItCan) {
  const InPlaceCase c = GetParam();
  ASSERT_EQ(S_OK, MFTestSetTightVideoFrames(c.tight));
  LONGLONG in_place_before = 0, packed_before = 0;
  ASSERT_EQ(S_OK, MFTestGetVideoFrameCounts(&in_place_before, &packed_before));
  // The decoders are made as the topology is resolved.
  struct Untighten {
    ~Untighten() { MFTestSetTightVideoFrames(FALSE); }
  } untighten;
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath(c.file)));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  MFTestSetTightVideoFrames(FALSE);
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  EXPECT_EQ(static_cast<size_t>(kFrames), p.video()->Get().received.size());
  p.CloseAndShutdown();
  LONGLONG in_place = 0, packed = 0;
  ASSERT_EQ(S_OK, MFTestGetVideoFrameCounts(&in_place, &packed));
  EXPECT_EQ(c.in_place ? kFrames : 0, in_place - in_place_before);
  EXPECT_EQ(c.in_place ? 0 : kFrames, packed - packed_before);
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    MfInPlaceTest,
    ::testing::Values(InPlaceCase{"video.mp4", false, true},
                      InPlaceCase{"vp8_vorbis.webm", false, true},
                      InPlaceCase{"vp9_opus.webm", false, true},
                      InPlaceCase{"video444.mp4", false, false},
                      InPlaceCase{"video.mp4", true, false}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) {
      std::string name = info.param.file;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name + (info.param.tight ? "_tight" : "");
    });

// A pump thread wakes only for work it can do, and asks its stream for the
// next input before its sink asks for the next sample: the stream's answer
// then arrives while the pump waits for the sink and does not wake it, and
// each sample given to a sink costs about one wake-up, the sink's request.
TEST_F(MfPipelineTest, PumpsWakeOnlyForWorkTheyCanDo) {
  LONGLONG wakeups_before = 0, delivered_before = 0;
  ASSERT_EQ(S_OK, MFTestGetPumpCounts(&wakeups_before, &delivered_before));
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  p.CloseAndShutdown();
  LONGLONG wakeups = 0, delivered = 0;
  ASSERT_EQ(S_OK, MFTestGetPumpCounts(&wakeups, &delivered));
  wakeups -= wakeups_before;
  delivered -= delivered_before;
  ASSERT_GT(delivered, kFrames);  // video and audio
  // About one wake-up per sample with the next input asked for ahead; two
  // and more without.
  EXPECT_LE(wakeups, delivered * 3 / 2 + 10) << "samples " << delivered;
}

using test_support::WakeupsOfThreads;

// Events that give a pump work wake it after the branch's lock is let go:
// a pump woken with the lock still held would wake only to wait for it and
// be woken again. The kernel's count of the pump threads' waits stays near
// one per sample they deliver.
TEST_F(MfPipelineTest, PumpsAreWokenOncePerWakeUp) {
  LONGLONG wakeups_before = 0, delivered_before = 0;
  ASSERT_EQ(S_OK, MFTestGetPumpCounts(&wakeups_before, &delivered_before));
  Pipeline p;
  // Long enough for the second wake-ups (about one in five) to stand out.
  ASSERT_EQ(S_OK, p.Build(FixturePath("av10.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  // Read while the pumps still live.
  const int64_t switches = WakeupsOfThreads("MF session pump");
  p.CloseAndShutdown();
  LONGLONG wakeups = 0, delivered = 0;
  ASSERT_EQ(S_OK, MFTestGetPumpCounts(&wakeups, &delivered));
  wakeups -= wakeups_before;
  delivered -= delivered_before;
  ASSERT_GT(delivered, kFrames);
  // The thread's start and the odd lock met on a call out come on top.
  EXPECT_LE(switches, wakeups + delivered / 10 + 10)
      << "samples " << delivered << ", counted wake-ups " << wakeups;
}

// A demuxing pass that had to read for a stream reads a few of its packets
// ahead, so the requests after it are answered from what is buffered and
// the demuxing thread runs for only a fraction of the samples, not for each
// audio packet of an interleaved file.
TEST_F(MfPipelineTest, SourceReadsAheadForTheStreamItReadFor) {
  LONGLONG runs_before = 0, samples_before = 0;
  ASSERT_EQ(S_OK, MFTestGetSourceCounts(&runs_before, &samples_before));
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  EXPECT_EQ(static_cast<size_t>(kFrames), p.video()->Get().received.size());
  p.CloseAndShutdown();
  LONGLONG runs = 0, samples = 0;
  ASSERT_EQ(S_OK, MFTestGetSourceCounts(&runs, &samples));
  runs -= runs_before;
  samples -= samples_before;
  ASSERT_GT(samples, kFrames);  // video and audio
  EXPECT_LE(runs, samples / 4 + 10) << "samples " << samples;
}

// A stream whose picture size changes mid-way: the session gives the sink
// the decoder's new output type before the first frame of each new size, so
// every frame arrives under a type that describes it.
TEST_F(MfPipelineTest, NewPictureSizesArriveAsNewMediaTypes) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("size_up_down.mp4")));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  const RecordingVideoSink::Snapshot s = p.video()->Get();
  ASSERT_EQ(36u, s.received.size());
  for (size_t i = 0; i < s.received.size(); ++i) {
    const RecordingVideoSink::Received& r = s.received[i];
    // Segments of 12 frames: 320x240, 1280x720, 320x240, in frames as tall
    // as the decoder needs (some rows more than the picture).
    const bool large = i >= 12 && i < 24;
    const UINT32 rows = large ? 720u : 240u;
    EXPECT_EQ(large ? 1280u : 320u, r.type_width) << "frame " << i;
    EXPECT_GE(r.type_height, rows) << "frame " << i;
    EXPECT_LT(r.type_height, rows + 32) << "frame " << i;
    EXPECT_EQ(static_cast<DWORD>(r.pitch) * r.type_height * 3 / 2, r.length)
        << "frame " << i;
  }
  p.CloseAndShutdown();
}

// Frames a sink holds on to keep their pixels while later frames are
// decoded: the decoder reuses only buffers nobody holds any more.
TEST_F(MfPipelineTest, HeldFramesKeepTheirPixels) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  p.video()->KeepSamples();
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  const std::vector<RecordingVideoSink::Kept> kept = p.video()->kept();
  ASSERT_EQ(static_cast<size_t>(kFrames), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(S_OK, kept[i].sample->GetBufferByIndex(
                        0, buffer.ReleaseAndGetAddressOf()));
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, &length));
    const std::vector<BYTE> now(data, data + length);
    buffer->Unlock();
    EXPECT_FALSE(kept[i].bytes.empty());
    EXPECT_TRUE(now == kept[i].bytes) << "frame " << i;
  }
  p.CloseAndShutdown();
}

// A start at 1 s decodes from the keyframe before it (frame 24, 0.96 s); the
// sink drops what precedes the clock's start offset and shows 1.00 s on.
TEST_F(MfPipelineTest, StartsAtAPosition) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ASSERT_EQ(S_OK, p.StartAt(kSecond));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  RecordingVideoSink::Snapshot s = p.video()->Get();
  ASSERT_FALSE(s.received.empty());
  EXPECT_EQ(24 * kFrame, s.received.front().time);
  ASSERT_EQ(1u, s.clock_starts.size());
  EXPECT_EQ(kSecond, s.clock_starts[0]);
  ExpectFrames(s, kSecond, kFrames - 25);
  EXPECT_EQ(0, s.unrequested);
}

// Pausing stops the clock and the frames; resuming (VT_EMPTY) restarts the
// clock where it stood and plays the rest without repeating or losing any.
TEST_F(MfPipelineTest, PausesAndResumes) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
    return s.shown.size() >= 5;
  }));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  ComPtr<IMFClock> clock;
  ASSERT_EQ(S_OK, p.session()->GetClock(clock.ReleaseAndGetAddressOf()));
  MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
  ASSERT_EQ(S_OK, clock->GetState(0, &state));
  EXPECT_EQ(MFCLOCK_STATE_PAUSED, state);
  ComPtr<IMFPresentationClock> pclock;
  clock.As(&pclock);
  ASSERT_TRUE(pclock);
  MFTIME t1 = 0, t2 = 0;
  pclock->GetTime(&t1);
  const size_t shown_at_pause = p.video()->Get().shown.size();
  pclock->GetTime(&t2);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(shown_at_pause, p.video()->Get().shown.size());

  ASSERT_EQ(S_OK, p.Resume());
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  RecordingVideoSink::Snapshot s = p.video()->Get();
  ExpectFrames(s, 0, kFrames);
  ASSERT_EQ(2u, s.clock_starts.size());
  EXPECT_EQ(PRESENTATION_CURRENT_POSITION, s.clock_starts[1]);
  EXPECT_GE(s.shown[shown_at_pause].clock, t1);
  EXPECT_TRUE(NoFailures(p.events()));
}

// The plug-in seeks by pausing and starting at the new position: the sinks
// are flushed, the clock restarts at the position, and playback goes on
// from the keyframe before it without frames of the old position.
TEST_F(MfPipelineTest, SeeksWhilePaused) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
    return s.shown.size() >= 3;
  }));
  ASSERT_EQ(S_OK, p.session()->Pause());
  ASSERT_TRUE(p.events()->WaitFor(MESessionPaused));
  const RecordingVideoSink::Snapshot before = p.video()->Get();
  ASSERT_EQ(S_OK, p.StartAt(15 * kSecond / 10));  // 1.5 s
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted, 2));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  RecordingVideoSink::Snapshot s = p.video()->Get();
  EXPECT_GT(s.flushes, before.flushes);
  ASSERT_EQ(2u, s.clock_starts.size());
  EXPECT_EQ(15 * kSecond / 10, s.clock_starts[1]);
  // 1.44 s is the keyframe before 1.5 s; the sink shows 1.52 s on.
  size_t keyframe = before.received.size();
  while (keyframe < s.received.size() &&
         s.received[keyframe].time != 36 * kFrame)
    ++keyframe;
  ASSERT_LT(keyframe, s.received.size());
  for (size_t i = keyframe; i < s.received.size(); ++i)
    EXPECT_GE(s.received[i].time, 36 * kFrame);
  std::vector<LONGLONG> after;
  for (size_t i = before.shown.size(); i < s.shown.size(); ++i)
    after.push_back(s.shown[i].time);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(38 * kFrame, after.front());
  EXPECT_EQ(49 * kFrame, after.back());
  EXPECT_EQ(12u, after.size());
  EXPECT_TRUE(NoFailures(p.events()));
}

// At rate 0 the clock stands still at the start position: the frame there
// is shown and playback holds.
TEST_F(MfPipelineTest, ScrubsAtRateZero) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ComPtr<IMFRateControl> rate_control;
  ASSERT_EQ(S_OK,
            MFGetService(p.session(), MF_RATE_CONTROL_SERVICE,
                         IID_PPV_ARGS(rate_control.ReleaseAndGetAddressOf())));
  ASSERT_EQ(S_OK, rate_control->SetRate(FALSE, 0.0f));
  ASSERT_TRUE(p.events()->WaitFor(MESessionRateChanged));
  ASSERT_EQ(S_OK, p.StartAt(kSecond));
  ASSERT_TRUE(p.video()->WaitFor(
      [](const RecordingVideoSink::Snapshot& s) { return !s.shown.empty(); }));
  EXPECT_EQ(kSecond, p.video()->Get().shown.front().time);
  ComPtr<IMFClock> clock;
  ASSERT_EQ(S_OK, p.session()->GetClock(clock.ReleaseAndGetAddressOf()));
  ComPtr<IMFPresentationClock> pclock;
  clock.As(&pclock);
  MFTIME t1 = 0, t2 = 0;
  pclock->GetTime(&t1);
  // The sink holds the next frame, which waits for a clock that stands.
  ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
    return s.received.size() >= 3;  // 0.96 (dropped), 1.00, 1.04 (held)
  }));
  pclock->GetTime(&t2);
  EXPECT_EQ(kSecond, t1);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(1u, p.video()->Get().shown.size());
}

// A stop point 100 ns into the media shows the first frame and ends, as the
// plug-in's first-frame preroll needs; cleared, the same topology plays all.
TEST_F(MfPipelineTest, StopPointAfterTheFirstFrame) {
  Pipeline p;
  PipelineOptions options;
  options.stop_after_first = true;
  ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4"), options));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  RecordingVideoSink::Snapshot s = p.video()->Get();
  ExpectFrames(s, 0, 1);
  EXPECT_EQ(1u, s.received.size());

  // Set while stopped, the topology takes effect with the next start.
  ASSERT_EQ(S_OK, p.ClearStopPoints());
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus, 2));
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded, 2));
  s = p.video()->Get();
  ASSERT_EQ(1u + kFrames, s.shown.size());
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(i * kFrame, s.shown[1 + i].time);
  EXPECT_EQ(MESessionEnded, p.events()->types().back());
  EXPECT_TRUE(NoFailures(p.events()));
}

// Rate control comes from MFGetService on the session: forward rates and
// rate 0 are supported, reverse ones refused; at 2.0 the clock runs twice
// as fast as the system clock and every frame is still shown.
TEST_F(MfPipelineTest, PlaysAtRateTwo) {
  Pipeline p;
  ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4")));
  ComPtr<IMFRateControl> rate_control;
  ComPtr<IMFRateSupport> rate_support;
  ASSERT_EQ(S_OK,
            MFGetService(p.session(), MF_RATE_CONTROL_SERVICE,
                         IID_PPV_ARGS(rate_control.ReleaseAndGetAddressOf())));
  ASSERT_EQ(S_OK,
            MFGetService(p.session(), MF_RATE_CONTROL_SERVICE,
                         IID_PPV_ARGS(rate_support.ReleaseAndGetAddressOf())));
  EXPECT_EQ(S_OK, rate_support->IsRateSupported(FALSE, 0.0f, nullptr));
  EXPECT_EQ(S_OK, rate_support->IsRateSupported(FALSE, 2.0f, nullptr));
  EXPECT_TRUE(FAILED(rate_support->IsRateSupported(FALSE, -1.0f, nullptr)));
  EXPECT_TRUE(FAILED(rate_support->IsRateSupported(TRUE, -1.0f, nullptr)));
  float slowest = -1, fastest = 0;
  EXPECT_EQ(S_OK,
            rate_support->GetSlowestRate(MFRATE_FORWARD, FALSE, &slowest));
  EXPECT_EQ(0.0f, slowest);
  EXPECT_EQ(S_OK,
            rate_support->GetFastestRate(MFRATE_FORWARD, FALSE, &fastest));
  EXPECT_GE(fastest, 2.0f);
  EXPECT_TRUE(FAILED(rate_control->SetRate(FALSE, -1.0f)));

  ASSERT_EQ(S_OK, rate_control->SetRate(FALSE, 2.0f));
  ASSERT_TRUE(p.events()->WaitFor(MESessionRateChanged));
  EXPECT_EQ(2.0f, p.events()->events().back().rate);
  float rate = 0;
  ASSERT_EQ(S_OK, rate_control->GetRate(nullptr, &rate));
  EXPECT_EQ(2.0f, rate);

  ComPtr<IMFClock> clock;
  ASSERT_EQ(S_OK, p.session()->GetClock(clock.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, p.StartAt(0));
  ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
  LONGLONG c1 = 0, c2 = 0;
  MFTIME s1 = 0, s2 = 0;
  ASSERT_EQ(S_OK, clock->GetCorrelatedTime(0, &c1, &s1));
  ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
    return s.shown.size() >= 20;
  }));
  ASSERT_EQ(S_OK, clock->GetCorrelatedTime(0, &c2, &s2));
  ASSERT_GT(s2, s1);
  EXPECT_NEAR(2.0, static_cast<double>(c2 - c1) / (s2 - s1), 0.01);
  ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
  ExpectFrames(p.video()->Get(), 0, kFrames);
}

// Close or Shutdown in the middle of playback: the session stops at once,
// shuts its sinks down, and its event queue answers MF_E_SHUTDOWN.
TEST_F(MfPipelineTest, ClosesOrShutsDownMidPlay) {
  for (bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "close, then shutdown" : "shutdown only");
    Pipeline p;
    ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4")));
    ASSERT_EQ(S_OK, p.StartAt(0));
    ASSERT_TRUE(p.video()->WaitFor([](const RecordingVideoSink::Snapshot& s) {
      return s.shown.size() >= 3;
    }));
    if (close_first) {
      ASSERT_EQ(S_OK, p.session()->Close());
      ASSERT_TRUE(p.events()->WaitFor(MESessionClosed));
      EXPECT_EQ(MF_E_INVALIDREQUEST, p.StartAt(0));
    }
    ASSERT_EQ(S_OK, p.source()->Shutdown());
    ASSERT_EQ(S_OK, p.session()->Shutdown());
    ASSERT_TRUE(p.events()->WaitForShutdown());
    EXPECT_EQ(MF_E_SHUTDOWN, p.session()->Shutdown());
    EXPECT_EQ(MF_E_SHUTDOWN, p.session()->Pause());
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(MF_E_SHUTDOWN,
              p.session()->GetEvent(MF_EVENT_FLAG_NO_WAIT,
                                    event.ReleaseAndGetAddressOf()));
    RecordingVideoSink::Snapshot s = p.video()->Get();
    EXPECT_TRUE(s.shut_down);
    EXPECT_LT(s.shown.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(MF_E_SHUTDOWN, p.audio()->Shutdown());  // already shut down
    EXPECT_EQ(p.byte_stream()->begin_reads(), p.byte_stream()->end_reads());
  }
}

// A byte stream that ends early or fails mid-way ends the streams cleanly:
// the frames before the break are shown, then the session ends.
TEST_F(MfPipelineTest, BrokenByteStreamEndsCleanly) {
  for (FileByteStream::Fault fault :
       {FileByteStream::Fault::kEndAt, FileByteStream::Fault::kFailAt}) {
    SCOPED_TRACE(fault == FileByteStream::Fault::kEndAt ? "end" : "failure");
    Pipeline p;
    PipelineOptions options;
    options.fault = fault;
    options.fault_at = 0.75;  // past what opening the file reads
    ASSERT_EQ(S_OK, p.Build(FixturePath("av.mp4"), options));
    ASSERT_EQ(S_OK, p.StartAt(0));
    ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
    RecordingVideoSink::Snapshot s = p.video()->Get();
    EXPECT_GT(s.shown.size(), 5u);
    EXPECT_LT(s.shown.size(), static_cast<size_t>(kFrames));
    // In order and on the frame grid; a B-frame whose packet lay past the
    // break may be missing just before the end.
    EXPECT_EQ(0, s.shown.front().time);
    for (size_t i = 1; i < s.shown.size(); ++i) {
      EXPECT_GT(s.shown[i].time, s.shown[i - 1].time);
      EXPECT_EQ(0, s.shown[i].time % kFrame);
    }
    EXPECT_EQ(MESessionEnded, p.events()->types().back());
  }
}

// Bytes that are no media fail in the resolver; a topology whose sink takes
// no NV12 fails with a failure event. Neither hangs.
TEST_F(MfPipelineTest, CorruptMediaAndUnconnectableTopologyFail) {
  const std::string junk = JunkFile();
  ASSERT_FALSE(junk.empty());
  {
    Pipeline p;
    HRESULT hr = p.Build(junk);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  }
  {
    Pipeline p;
    PipelineOptions options;
    options.refuse_video = true;
    ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4"), options));
    ASSERT_TRUE(p.events()->WaitFor(MESessionTopologySet));
    SessionEvent e = p.events()->events()[0];
    EXPECT_EQ(MESessionTopologySet, e.type);
    EXPECT_TRUE(FAILED(e.status));
    // The session refuses to start what it could not resolve.
    ASSERT_EQ(S_OK, p.StartAt(0));
    ASSERT_TRUE(p.events()->WaitFor(MESessionStarted));
    EXPECT_TRUE(FAILED(p.events()->events().back().status));
  }
}

// A failure leaves a reason that names the step: the source's probe of
// bytes that are no media, and the sink refusing the decoder's type.
TEST_F(MfPipelineTest, FailuresNameTheStepThatFailed) {
  const std::string junk = JunkFile();
  ASSERT_FALSE(junk.empty());
  {
    base::ClearLastFailureReason();
    Pipeline p;
    EXPECT_TRUE(FAILED(p.Build(junk)));
    EXPECT_THAT(base::LastFailureReason(),
                HasSubstr("media source: probing the stream failed"));
  }
  {
    base::ClearLastFailureReason();
    Pipeline p;
    PipelineOptions options;
    options.refuse_video = true;
    ASSERT_EQ(S_OK, p.Build(FixturePath("video.mp4"), options));
    ASSERT_TRUE(p.events()->WaitFor(MESessionTopologySet));
    const std::string reason = base::LastFailureReason();
    EXPECT_THAT(reason, HasSubstr("resolving the topology: stream "));
    EXPECT_THAT(reason, HasSubstr("the stream sink accepting the output type"));
    EXPECT_THAT(reason, HasSubstr("hr=0x"));
  }
}

// IMFAudioStreamVolume scales each channel of what reaches the output:
// at 0.5 every captured sample is half the one captured at full volume.
TEST_F(MfPipelineTest, StreamVolumeScalesTheCapturedAudio) {
  WavData captured[2];
  const float volumes[2] = {1.0f, 0.5f};
  for (int run = 0; run < 2; ++run) {
    Pipeline p;
    PipelineOptions options;
    const std::string wav = TempFile("volume" + std::to_string(run) + ".wav");
    options.audio_output = "wav:" + wav;
    ASSERT_EQ(S_OK, p.Build(FixturePath("tone.wav"), options));
    // The renderer knows its channels once the topology is resolved.
    ASSERT_TRUE(p.events()->WaitFor(MESessionTopologyStatus));
    ComPtr<IMFAudioStreamVolume> volume;
    ASSERT_EQ(S_OK,
              MFGetService(p.audio(), MR_STREAM_VOLUME_SERVICE,
                           IID_PPV_ARGS(volume.ReleaseAndGetAddressOf())));
    UINT32 channels = 0;
    ASSERT_EQ(S_OK, volume->GetChannelCount(&channels));
    ASSERT_EQ(2u, channels);
    const float levels[2] = {volumes[run], volumes[run]};
    ASSERT_EQ(S_OK, volume->SetAllVolumes(2, levels));
    EXPECT_EQ(E_INVALIDARG, volume->SetAllVolumes(1, levels));
    EXPECT_EQ(E_INVALIDARG, volume->SetChannelVolume(0, 1.5f));
    float level = 0;
    ASSERT_EQ(S_OK, volume->GetChannelVolume(1, &level));
    EXPECT_EQ(volumes[run], level);
    ASSERT_EQ(S_OK, p.StartAt(0));
    ASSERT_TRUE(p.events()->WaitFor(MESessionEnded));
    p.CloseAndShutdown();
    ASSERT_TRUE(ReadFloatWav(wav, &captured[run]));
  }
  ASSERT_EQ(96000, captured[0].frames());  // 2 s at 48 kHz, nothing lost
  ASSERT_EQ(captured[0].samples.size(), captured[1].samples.size());
  float peak = 0;
  for (size_t i = 0; i < captured[0].samples.size(); ++i) {
    ASSERT_EQ(captured[0].samples[i] * 0.5f, captured[1].samples[i]) << i;
    peak = std::max(peak, std::fabs(captured[0].samples[i]));
  }
  EXPECT_GT(peak, 0.05f);  // the tone is really there
}

}  // namespace
}  // namespace mf_test
