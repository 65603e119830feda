#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/audio/alsa_audio_output.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/null_audio_output.h"
#include "platform/audio/sdl_audio_output.h"
#include "platform/audio/wav_audio_output.h"
#include "platform/base/temp_dir.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"

namespace audio {
namespace {

constexpr int kRate = 48000;

// Generous bound for conditions that real threads reach quickly.
constexpr base::TimeDelta kPatience = base::TimeDelta::FromSeconds(30);

std::vector<float> Ramp(int frames, int channels) {
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.9f;
  return v;
}

// Waits until |done| holds, polling the output's state.
template <typename Predicate>
bool WaitFor(Predicate done) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + kPatience;
  while (!done()) {
    if (base::TimeTicks::Now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

struct WavFile {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0, riff_size = 0;
  std::vector<uint8_t> data;
};

// Reads the chunks of a WAV file the way a strict reader does.
bool ParseWav(const std::string& path, WavFile* wav) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
    return false;
  wav->riff_size = Le32(b, 4);
  if (wav->riff_size + 8 != b.size())
    return false;
  size_t at = 12;
  bool have_fmt = false;
  while (at + 8 <= b.size()) {
    std::string tag(b.begin() + at, b.begin() + at + 4);
    uint32_t size = Le32(b, at + 4);
    if (at + 8 + size > b.size())
      return false;
    if (tag == "fmt ") {
      wav->format = Le16(b, at + 8);
      wav->channels = Le16(b, at + 10);
      wav->rate = Le32(b, at + 12);
      wav->bits = Le16(b, at + 22);
      have_fmt = true;
    } else if (tag == "data") {
      wav->data.assign(b.begin() + at + 8, b.begin() + at + 8 + size);
      return have_fmt;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

class WavOutputTest
    : public ::testing::TestWithParam<WavAudioOutput::SampleFormat> {};

TEST_P(WavOutputTest, RoundTripsTheSamples) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.path() + "/capture.wav";
  const bool is_float = GetParam() == WavAudioOutput::SampleFormat::kFloat32;
  std::string error;
  auto output = CreateOutputFromDescription(
      std::string(is_float ? "wav:" : "wav16:") + path, &error);
  ASSERT_TRUE(output) << error;
  ASSERT_TRUE(output->Open(44100, 2, &error)) << error;
  std::vector<float> samples = Ramp(1000, 2);
  samples[10] = 1.5f;  // out of range: clipped in 16-bit files
  samples[11] = -1.5f;
  // Several writes of uneven sizes.
  EXPECT_EQ(output->Write(samples.data(), 1), 1);
  EXPECT_EQ(output->Write(samples.data() + 2, 599), 599);
  EXPECT_EQ(output->Write(samples.data() + 1200, 400), 400);
  EXPECT_EQ(output->FramesWritten(), 1000);
  EXPECT_EQ(output->FramesPlayed(), 1000);
  output->Close();
  EXPECT_EQ(output->Write(samples.data(), 1), -1);

  WavFile wav;
  ASSERT_TRUE(ParseWav(path, &wav));
  EXPECT_EQ(wav.format, is_float ? 3 : 1);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 44100u);
  EXPECT_EQ(wav.bits, is_float ? 32 : 16);
  ASSERT_EQ(wav.data.size(), samples.size() * (is_float ? 4 : 2));
  for (size_t i = 0; i < samples.size(); ++i) {
    if (is_float) {
      float v;
      std::memcpy(&v, wav.data.data() + 4 * i, 4);
      ASSERT_EQ(v, samples[i]) << i;
    } else {
      int16_t v = static_cast<int16_t>(Le16(wav.data, 2 * i));
      float clipped = std::fmax(-1.0f, std::fmin(1.0f, samples[i]));
      ASSERT_EQ(v, static_cast<int16_t>(std::lrintf(clipped * 32767.0f))) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    WavOutputTest,
    ::testing::Values(WavAudioOutput::SampleFormat::kFloat32,
                      WavAudioOutput::SampleFormat::kInt16));

TEST(WavOutputTest, UnwritablePathAndBadFormatFailCleanly) {
  std::string error;
  WavAudioOutput missing("/nonexistent-dir/x.wav",
                         WavAudioOutput::SampleFormat::kFloat32);
  EXPECT_FALSE(missing.Open(48000, 2, &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);
  float sample = 0;
  EXPECT_EQ(missing.Write(&sample, 1), -1);

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  WavAudioOutput bad(dir.path() + "/bad.wav",
                     WavAudioOutput::SampleFormat::kInt16);
  error.clear();
  EXPECT_FALSE(bad.Open(48000, 0, &error));
  EXPECT_FALSE(error.empty());
}

// A clock the test moves by hand.
class FakeClock {
 public:
  base::TimeTicks Now() const {
    return base::TimeTicks() + base::TimeDelta::FromMicroseconds(us_.load());
  }
  void Advance(base::TimeDelta d) { us_ += d.InMicroseconds(); }
  std::function<base::TimeTicks()> AsFunction() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<int64_t> us_{1000000};
};

std::unique_ptr<NullAudioOutput> MakeNull(FakeClock* clock) {
  NullAudioOutput::Options options;
  options.buffer = base::TimeDelta::FromMilliseconds(100);  // 4800 frames
  options.clock = clock->AsFunction();
  auto output = std::make_unique<NullAudioOutput>(std::move(options));
  std::string error;
  EXPECT_TRUE(output->Open(kRate, 2, &error)) << error;
  return output;
}

TEST(NullOutputTest, PlaysAtTheSampleRateOfItsClock) {
  FakeClock clock;
  auto output = MakeNull(&clock);
  std::vector<float> samples = Ramp(4800, 2);
  ASSERT_EQ(output->Write(samples.data(), 4800), 4800);
  EXPECT_EQ(output->FramesPlayed(), 0);
  clock.Advance(base::TimeDelta::FromMilliseconds(25));
  EXPECT_EQ(output->FramesPlayed(), 1200);
  clock.Advance(base::TimeDelta::FromMilliseconds(500));
  EXPECT_EQ(output->FramesPlayed(), 4800);  // never beyond what was written

  // After running dry the clock restarts with the next write: the idle
  // time is not counted as playing.
  ASSERT_EQ(output->Write(samples.data(), 480), 480);
  EXPECT_EQ(output->FramesPlayed(), 4800);
  clock.Advance(base::TimeDelta::FromMilliseconds(5));
  EXPECT_EQ(output->FramesPlayed(), 5040);
  EXPECT_EQ(output->FramesWritten(), 5280);
}

TEST(NullOutputTest, PauseStopsTheClockAndFlushDropsQueuedFrames) {
  FakeClock clock;
  auto output = MakeNull(&clock);
  std::vector<float> samples = Ramp(4800, 2);
  ASSERT_EQ(output->Write(samples.data(), 4800), 4800);
  clock.Advance(base::TimeDelta::FromMilliseconds(10));
  output->SetPaused(true);
  clock.Advance(base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(output->FramesPlayed(), 480);
  output->SetPaused(false);
  clock.Advance(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(output->FramesPlayed(), 960);
  output->Flush();
  EXPECT_EQ(output->FramesWritten(), 960);
  clock.Advance(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(output->FramesPlayed(), 960);
}

TEST(NullOutputTest, WriteWaitsForRoomUntilTheClockMoves) {
  FakeClock clock;
  auto output = MakeNull(&clock);
  std::vector<float> samples = Ramp(6000, 2);
  base::WaitableEvent done;
  std::atomic<int> accepted{0};
  std::thread writer([&] {
    accepted = output->Write(samples.data(), 6000);
    done.Signal();
  });
  // The buffer takes 4800 frames; the rest waits for the clock.
  ASSERT_TRUE(WaitFor([&] { return output->FramesWritten() == 4800; }));
  EXPECT_FALSE(done.IsSignaled());
  clock.Advance(base::TimeDelta::FromMilliseconds(25));  // room for 1200
  EXPECT_TRUE(done.TimedWait(kPatience));
  writer.join();
  EXPECT_EQ(accepted.load(), 6000);
  EXPECT_EQ(output->FramesWritten(), 6000);
}

TEST(NullOutputTest, CloseWakesABlockedWrite) {
  FakeClock clock;
  auto output = MakeNull(&clock);
  std::vector<float> samples = Ramp(9600, 2);
  base::WaitableEvent done;
  std::atomic<int> accepted{-2};
  std::thread writer([&] {
    accepted = output->Write(samples.data(), 9600);
    done.Signal();
  });
  ASSERT_TRUE(WaitFor([&] { return output->FramesWritten() == 4800; }));
  output->Close();
  EXPECT_TRUE(done.TimedWait(kPatience));
  writer.join();
  EXPECT_EQ(accepted.load(), 4800);
  EXPECT_EQ(output->Write(samples.data(), 1), -1);
}

TEST(NullOutputTest, RealClockConsumesEverything) {
  auto output = std::make_unique<NullAudioOutput>();
  std::string error;
  ASSERT_TRUE(output->Open(kRate, 1, &error)) << error;
  std::vector<float> samples = Ramp(2400, 1);
  ASSERT_EQ(output->Write(samples.data(), 2400), 2400);
  EXPECT_LE(output->FramesPlayed(), 2400);
  EXPECT_TRUE(WaitFor([&] { return output->FramesPlayed() == 2400; }));
}

// On the monotonic clock a blocked Write sleeps until it can go on: a paused
// output wakes it only through SetPaused, and a playing one once per chunk
// that needs room, not in short steps.
TEST(NullOutputTest, PausedWriteSleepsUntilResumed) {
  NullAudioOutput::Options options;
  options.buffer = base::TimeDelta::FromMilliseconds(100);  // 4800 frames
  NullAudioOutput output(options);
  std::string error;
  ASSERT_TRUE(output.Open(kRate, 1, &error)) << error;
  output.SetPaused(true);
  std::vector<float> samples = Ramp(4800 + 2048, 1);
  base::WaitableEvent done;
  std::atomic<int> accepted{0};
  std::thread writer([&] {
    accepted = output.Write(samples.data(), 4800 + 2048);
    done.Signal();
  });
  ASSERT_TRUE(WaitFor([&] { return output.FramesWritten() == 4800; }));
  // A window in which a polling writer would wake many times.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.IsSignaled());
  EXPECT_LE(output.WriteWakeups(), 2);
  output.SetPaused(false);
  EXPECT_TRUE(done.TimedWait(kPatience));
  writer.join();
  EXPECT_EQ(accepted.load(), 4800 + 2048);
}

TEST(NullOutputTest, PlayingWriteWakesAboutOncePerChunk) {
  NullAudioOutput::Options options;
  options.buffer = base::TimeDelta::FromMilliseconds(100);  // 4800 frames
  NullAudioOutput output(options);
  std::string error;
  ASSERT_TRUE(output.Open(kRate, 1, &error)) << error;
  std::vector<float> samples = Ramp(4800, 1);
  ASSERT_EQ(output.Write(samples.data(), 4800), 4800);  // full
  // Chunks of 2048 frames (43 ms) into the full buffer, as a renderer does.
  constexpr int kChunks = 16;
  for (int i = 0; i < kChunks; ++i)
    ASSERT_EQ(output.Write(samples.data(), 2048), 2048);
  EXPECT_GE(output.WriteWakeups(), kChunks / 2);
  EXPECT_LE(output.WriteWakeups(), kChunks * 3 / 2);
}

TEST(NullOutputTest, RefusesBadFormatsAndUnopenedWrites) {
  NullAudioOutput output;
  float sample = 0;
  EXPECT_EQ(output.Write(&sample, 1), -1);
  std::string error;
  EXPECT_FALSE(output.Open(0, 2, &error));
  EXPECT_FALSE(output.Open(kRate, kMaxChannels + 1, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(output.Open(kRate, 2, &error));
  EXPECT_EQ(output.Write(nullptr, 1), -1);
  EXPECT_EQ(output.Write(&sample, -1), -1);
  EXPECT_EQ(output.Write(&sample, 0), 0);
}

TEST(OutputFactoryTest, DescriptionsChooseTheOutput) {
  struct {
    const char* text;
    const char* description;  // null: refused
  } cases[] = {
      {"", "null"},
      {"null", "null"},
      {"wav:/tmp/a.wav", "wav:/tmp/a.wav"},
      {"wav16:/tmp/b.wav", "wav16:/tmp/b.wav"},
      {"alsa", "alsa:default"},
      {"alsa:hw:0,0", "alsa:hw:0,0"},
      {"sdl", "sdl"},
      {"sdl:x", nullptr},
      {"wav:", nullptr},
      {"pulse", nullptr},
      {"nullx", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto output = CreateOutputFromDescription(c.text, &error);
    if (c.description) {
      ASSERT_TRUE(output) << error;
      EXPECT_EQ(output->Describe(), c.description);
    } else {
      EXPECT_FALSE(output);
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(OutputFactoryTest, EnvironmentNamesTheDefault) {
  const char* saved = std::getenv(kAudioEnvironmentVariable);
  std::string saved_value = saved ? saved : "";
  std::string error;
  unsetenv(kAudioEnvironmentVariable);
  auto output = CreateDefaultOutput(&error);
  ASSERT_TRUE(output) << error;
  EXPECT_EQ(output->Describe(), "null");
  setenv(kAudioEnvironmentVariable, "wav16:/tmp/env.wav", 1);
  output = CreateDefaultOutput(&error);
  ASSERT_TRUE(output) << error;
  EXPECT_EQ(output->Describe(), "wav16:/tmp/env.wav");
  setenv(kAudioEnvironmentVariable, "bogus", 1);
  EXPECT_FALSE(CreateDefaultOutput(&error));
  if (saved)
    setenv(kAudioEnvironmentVariable, saved_value.c_str(), 1);
  else
    unsetenv(kAudioEnvironmentVariable);
}

TEST(AlsaOutputTest, MissingDeviceFailsCleanly) {
  AlsaAudioOutput output("npm_no_such_device");
  std::string error;
  EXPECT_FALSE(output.Open(kRate, 2, &error));
  EXPECT_NE(error.find("npm_no_such_device"), std::string::npos) << error;
  float sample = 0;
  EXPECT_EQ(output.Write(&sample, 1), -1);
  EXPECT_EQ(output.FramesPlayed(), 0);
  output.Close();
}

TEST(AlsaOutputTest, DefaultDeviceOpensOrExplains) {
  // Build machines usually have no sound card; either outcome must be clean.
  AlsaAudioOutput output("default");
  std::string error;
  if (output.Open(kRate, 2, &error)) {
    std::vector<float> samples = Ramp(480, 2);
    EXPECT_EQ(output.Write(samples.data(), 480), 480);
    EXPECT_LE(output.FramesPlayed(), 480);
  } else {
    EXPECT_FALSE(error.empty());
  }
  output.Close();
}

// ALSA's "null" device takes every frame at once and can pause, so it shows
// how a paused Write waits without a sound card.
TEST(AlsaOutputTest, PausedWriteSleepsUntilResumed) {
  AlsaAudioOutput output("null");
  std::string error;
  if (!output.Open(kRate, 1, &error))
    GTEST_SKIP() << "no ALSA null device: " << error;
  output.SetPaused(true);
  std::vector<float> samples = Ramp(480, 1);
  base::WaitableEvent done;
  std::atomic<int> accepted{0};
  std::thread writer([&] {
    accepted = output.Write(samples.data(), 480);
    done.Signal();
  });
  // A window in which a polling writer would wake many times.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.IsSignaled());
  EXPECT_LE(output.PausedWakeups(), 2);
  output.SetPaused(false);
  EXPECT_TRUE(done.TimedWait(kPatience));
  writer.join();
  EXPECT_EQ(accepted.load(), 480);
  output.Close();
}

}  // namespace
}  // namespace audio

namespace audio {
namespace {

// SDL's "disk" driver stands for a device: it takes samples at the device's
// pace and writes them to a file.
class SdlOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    raw_path_ = temp_dir_.path() + "/device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  std::vector<float> DeviceSamples() const {
    std::ifstream in(raw_path_, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
    std::vector<float> samples(b.size() / sizeof(float));
    memcpy(samples.data(), b.data(), samples.size() * sizeof(float));
    return samples;
  }

  base::ScopedTempDir temp_dir_;
  std::string raw_path_;
};

TEST_F(SdlOutputTest, TheDeviceReceivesEverySampleInOrder) {
  const int frames = kRate / 2;
  const std::vector<float> samples = Ramp(frames, 2);
  {
    SdlAudioOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(kRate, 2, &error)) << error;
    EXPECT_EQ(output.Write(samples.data(), frames), frames);
    EXPECT_EQ(output.FramesWritten(), frames);
    ASSERT_TRUE(WaitFor([&] { return output.FramesPlayed() == frames; }));
    output.Close();
  }
  const std::vector<float> device = DeviceSamples();
  // Silence until the first write, then the samples, then silence again.
  size_t first = 0;
  while (first < device.size() && device[first] == 0.0f)
    ++first;
  ASSERT_LT(first, device.size());
  ASSERT_GE(first, 1u);  // the ramp starts at 0
  const size_t start = first - 1;
  EXPECT_EQ(start % 2, 0u);
  ASSERT_GE(device.size(), start + samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(device[start + i], samples[i]) << "sample " << i;
  for (size_t i = start + samples.size(); i < device.size(); ++i)
    ASSERT_EQ(device[i], 0.0f) << "sample " << i;
}

TEST_F(SdlOutputTest, PausedWriteWaitsAndCloseWakesIt) {
  SdlAudioOutput output;
  std::string error;
  ASSERT_TRUE(output.Open(kRate, 2, &error)) << error;
  output.SetPaused(true);
  const std::vector<float> samples = Ramp(kRate * 2, 2);
  base::WaitableEvent done;
  std::atomic<int> accepted{-2};
  std::thread writer([&] {
    accepted = output.Write(samples.data(), kRate * 2);
    done.Signal();
  });
  // The ring fills and the paused device takes nothing more.
  ASSERT_TRUE(WaitFor([&] {
    return output.FramesWritten() - output.FramesPlayed() >= kRate / 5;
  }));
  const int64_t played = output.FramesPlayed();
  EXPECT_FALSE(done.TimedWait(base::TimeDelta::FromMilliseconds(200)));
  EXPECT_EQ(output.FramesPlayed(), played);
  output.Close();
  EXPECT_TRUE(done.TimedWait(kPatience));
  writer.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_LT(accepted.load(), kRate * 2);
  EXPECT_EQ(output.Write(samples.data(), 1), -1);
}

TEST_F(SdlOutputTest, FlushDropsQueuedFramesAndAMissingDriverExplains) {
  {
    SdlAudioOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(kRate, 2, &error)) << error;
    output.SetPaused(true);
    const std::vector<float> samples = Ramp(kRate / 10, 2);
    EXPECT_EQ(output.Write(samples.data(), kRate / 10), kRate / 10);
    output.Flush();
    EXPECT_EQ(output.FramesWritten(), output.FramesPlayed());
    output.Close();
  }
  setenv("SDL_AUDIODRIVER", "npm_no_such_driver", 1);
  SdlAudioOutput output;
  std::string error;
  EXPECT_FALSE(output.Open(kRate, 2, &error));
  EXPECT_NE(error.find("SDL"), std::string::npos) << error;
  EXPECT_EQ(output.Write(nullptr, 0), -1);
  EXPECT_FALSE(output.Open(kRate, 0, &error));
}

}  // namespace
}  // namespace audio
