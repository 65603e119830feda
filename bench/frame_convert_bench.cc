// NV12 -> BGRA conversion and the shared-buffer plane copies on a 1080p
// frame, each measured against its anchor in the same run:
//   conversion vs libyuv NV12ToARGB (target: time ratio <= 1.0),
//   Y plane copy vs memcpy (target: throughput ratio >= 0.9),
//   chroma split vs libyuv SplitUVPlane (target: time ratio <= 1.0).
// NPM_BENCH_QUICK=1 shortens every measurement.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "npapi/media/yuv_convert.h"

namespace {

using media_plugin::SimdLevel;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPitch = 1920;        // decoder pitch
constexpr int kSharedPitch = 2048;  // a browser section with wider rows

struct Frame {
  Frame()
      : nv12(size_t{kPitch} * kHeight * 3 / 2),
        bgra(size_t{kWidth} * kHeight * 4) {
    std::mt19937 rng(3);
    for (auto& b : nv12)
      b = static_cast<uint8_t>(rng());
  }
  const uint8_t* y() const { return nv12.data(); }
  const uint8_t* uv() const { return nv12.data() + size_t{kPitch} * kHeight; }
  std::vector<uint8_t> nv12;
  std::vector<uint8_t> bgra;
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void BM_ConvertLocal(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    media_plugin::ConvertNv12ToBgra(f.y(), kPitch, f.uv(), kPitch & ~1,
                                    f.bgra.data(), kWidth * 4, kWidth, kHeight,
                                    static_cast<SimdLevel>(state.range(0)));
    benchmark::ClobberMemory();
  }
}

void BM_LibyuvNv12ToArgb(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    libyuv::NV12ToARGB(f.y(), kPitch, f.uv(), kPitch, f.bgra.data(), kWidth * 4,
                       kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}

// The per-pixel loop exactly as the conversion is defined.
void BM_PlainLoop(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    const uint8_t* frame = f.nv12.data();
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        const uint8_t* uv =
            frame + kPitch * kHeight + (r / 2) * (kPitch & ~1) + 2 * (c / 2);
        media_plugin::YuvToBgra(frame[r * kPitch + c], uv[0], uv[1], 255,
                                f.bgra.data() + (r * kWidth + c) * 4);
      }
    }
    benchmark::ClobberMemory();
  }
}

struct Planes {
  Planes()
      : y(size_t{kSharedPitch} * kHeight),
        u(size_t{kWidth / 2} * kHeight / 2),
        v(u.size()) {}
  std::vector<uint8_t> y, u, v;
};

Planes& ThePlanes() {
  static Planes planes;
  return planes;
}

void BM_YCopy(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  const int dst_pitch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    media_plugin::CopyPlane(f.y(), kPitch, p.y.data(), dst_pitch, kWidth,
                            kHeight);
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  for (auto _ : state) {
    std::memcpy(p.y.data(), f.y(), size_t{kPitch} * kHeight);
    benchmark::ClobberMemory();
  }
}

void BM_SplitUv(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  for (auto _ : state) {
    media_plugin::SplitUvPlane(f.uv(), kPitch, p.u.data(), kWidth / 2,
                               p.v.data(), kWidth / 2, kWidth / 2, kHeight / 2,
                               static_cast<SimdLevel>(state.range(0)));
    benchmark::ClobberMemory();
  }
}

void BM_LibyuvSplitUvPlane(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  for (auto _ : state) {
    libyuv::SplitUVPlane(f.uv(), kPitch, p.u.data(), kWidth / 2, p.v.data(),
                         kWidth / 2, kWidth / 2, kHeight / 2);
    benchmark::ClobberMemory();
  }
}

// Keeps the console output and remembers the median time per iteration of
// each benchmark, keyed by name and argument.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
        continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
      times_[key] = run.GetAdjustedRealTime();
    }
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

std::string LevelArg(SimdLevel level) {
  return std::to_string(static_cast<int>(level));
}

}  // namespace

int main(int argc, char** argv) {
  const char* quick_env = std::getenv("NPM_BENCH_QUICK");
  const bool quick = quick_env && std::strcmp(quick_env, "1") == 0;
  // Repetitions run in random order and the ratios use medians, so a burst
  // of load on a shared machine cannot favour one side.
  const double min_time = quick ? 0.02 : 0.2;
  const int repetitions = quick ? 3 : 9;
  auto setup = [&](benchmark::internal::Benchmark* b) {
    b->MinTime(min_time)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
  };

  const int best = static_cast<int>(media_plugin::BestSimdLevel());
  setup(
      benchmark::RegisterBenchmark("ConvertLocal", BM_ConvertLocal)->Arg(best));
  if (media_plugin::SimdLevelSupported(SimdLevel::kAvx2)) {
    setup(benchmark::RegisterBenchmark("ConvertLocal", BM_ConvertLocal)
              ->Arg(static_cast<int>(SimdLevel::kSse2)));
  }
  setup(benchmark::RegisterBenchmark("LibyuvNV12ToARGB", BM_LibyuvNv12ToArgb));
  setup(benchmark::RegisterBenchmark("PlainLoop", BM_PlainLoop));
  setup(benchmark::RegisterBenchmark("YCopy", BM_YCopy)
            ->Arg(kPitch)
            ->Arg(kSharedPitch));
  setup(benchmark::RegisterBenchmark("Memcpy", BM_Memcpy));
  setup(benchmark::RegisterBenchmark("SplitUv", BM_SplitUv)->Arg(best));
  setup(benchmark::RegisterBenchmark("LibyuvSplitUVPlane",
                                     BM_LibyuvSplitUvPlane));

  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const std::string b = LevelArg(media_plugin::BestSimdLevel());
  const double ours = reporter.Time("ConvertLocal/" + b);
  const double libyuv_convert = reporter.Time("LibyuvNV12ToARGB");
  const double plain = reporter.Time("PlainLoop");
  const double ycopy_block = reporter.Time("YCopy/" + std::to_string(kPitch));
  const double ycopy_rows =
      reporter.Time("YCopy/" + std::to_string(kSharedPitch));
  const double memcpy_time = reporter.Time("Memcpy");
  const double split = reporter.Time("SplitUv/" + b);
  const double libyuv_split = reporter.Time("LibyuvSplitUVPlane");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  std::printf("\nframe_convert ratios (1920x1080, medians of one run)\n");
  std::printf(
      "  conversion time / libyuv NV12ToARGB time:   %.3f (target <= 1.0)\n",
      ratio(ours, libyuv_convert));
  std::printf("  plain per-pixel loop time / conversion time: %.1f\n",
              ratio(plain, ours));
  std::printf(
      "  Y copy throughput / memcpy, block:           %.3f (target >= 0.9)\n",
      ratio(memcpy_time, ycopy_block));
  std::printf(
      "  Y copy throughput / memcpy, per row:         %.3f (target >= 0.9)\n",
      ratio(memcpy_time, ycopy_rows));
  std::printf(
      "  chroma split time / libyuv SplitUVPlane:     %.3f (target <= 1.0)\n",
      ratio(split, libyuv_split));
  benchmark::Shutdown();
  return 0;
}
