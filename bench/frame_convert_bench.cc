// NV12 -> BGRA conversion and the shared-buffer plane copies on a 1080p
// frame, each measured against its anchor in the same run:
//   conversion vs libyuv NV12ToARGB (target: time ratio <= 1.0),
//   Y plane copy vs memcpy (target: throughput ratio >= 0.9),
//   chroma split vs libyuv SplitUVPlane (target: time ratio <= 1.0),
//   a 720p frame fitted into the 1080p surface vs libyuv's NV12Scale
//   (no target; the scaler is plain C).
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

#include "npapi/media/frame_surface.h"
#include "npapi/media/yuv_convert.h"

namespace {

using media_plugin::SimdLevel;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPitch = 1920;        // decoder pitch
constexpr int kSharedPitch = 2048;  // a browser section with wider rows

// One NV12 picture in a single buffer: 1920 * 1080 = 2,073,600 luma bytes, then 1,036,800 bytes of
// interleaved U and V, 3,110,400 in all. The BGRA output takes 4 bytes per pixel, 8,294,400 in
// all.
struct Frame {
  Frame()
      : nv12(size_t{kPitch} * kHeight * 3 / 2),
        bgra(size_t{kWidth} * kHeight * 4) {
    // The fixed seed gives the same noise in every run, so runs work on identical input.
    std::mt19937 rng(3);
    for (auto& b : nv12)
      b = static_cast<uint8_t>(rng());
  }
  const uint8_t* y() const { return nv12.data(); }
  // The chroma plane starts right after the last luma row, with no gap, so its offset is pitch
  // times height.
  const uint8_t* uv() const { return nv12.data() + size_t{kPitch} * kHeight; }
  std::vector<uint8_t> nv12;
  std::vector<uint8_t> bgra;
};

// Built on the first call and then shared by the benchmarks. They call it before their timed loop,
// so filling the buffers is not measured. The source bytes stay as generated; only bgra is
// overwritten.
Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void BM_ConvertLocal(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    // The chroma pitch is rounded down to an even number so that a row holds whole U,V pairs; 1920
    // is already even and stays 1920. The benchmark argument carries the SimdLevel as an int.
    media_plugin::ConvertNv12ToBgra(f.y(), kPitch, f.uv(), kPitch & ~1,
                                    f.bgra.data(), kWidth * 4, kWidth, kHeight,
                                    static_cast<SimdLevel>(state.range(0)));
    // Makes the compiler assume that memory is observed here, so it cannot drop the writes to a
    // buffer nobody reads.
    benchmark::ClobberMemory();
  }
}

void BM_LibyuvNv12ToArgb(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    // libyuv names ARGB after the little-endian 32-bit word, so the bytes in memory are B, G, R,
    // A, the same layout as the conversion it is compared with.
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
        // One U,V pair serves a 2x2 block of pixels. For r = 3, c = 5 the pair is at 2,073,600 + 1
        // * 1920 + 4 = 2,075,524, while the luma byte is at 3 * 1920 + 5 = 5765 and the output
        // pixel at 5765 * 4 = 23,060.
        const uint8_t* uv =
            frame + kPitch * kHeight + (r / 2) * (kPitch & ~1) + 2 * (c / 2);
        media_plugin::YuvToBgra(frame[r * kPitch + c], uv[0], uv[1], 255,
                                f.bgra.data() + (r * kWidth + c) * 4);
      }
    }
    benchmark::ClobberMemory();
  }
}

// Destination planes. Y is sized for the wider 2048-byte pitch, so the copies at either pitch fit;
// U and V take 960 * 540 = 518,400 bytes each.
struct Planes {
  Planes()
      : y(size_t{kSharedPitch} * kHeight),
        u(size_t{kWidth / 2} * kHeight / 2),
        v(u.size()) {}
  // The declaration order matters: v is sized from u.size(), so u has to be constructed first.
  std::vector<uint8_t> y, u, v;
};

Planes& ThePlanes() {
  static Planes planes;
  return planes;
}

void BM_YCopy(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  // With 1920 the destination rows are contiguous like the source rows; with 2048 each row is
  // followed by 128 bytes that do not belong to the picture, so one block copy cannot do the job.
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
    // Copies the same 2,073,600 bytes as BM_YCopy; this works as one block because the pitch
    // equals the width.
    std::memcpy(p.y.data(), f.y(), size_t{kPitch} * kHeight);
    benchmark::ClobberMemory();
  }
}

void BM_SplitUv(benchmark::State& state) {
  Frame& f = TheFrame();
  Planes& p = ThePlanes();
  for (auto _ : state) {
    // The width is passed in U,V pairs, not bytes: 960 pairs make up one 1920-byte chroma row, and
    // there are 540 rows.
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

// A surface that can live on a benchmark's stack: the reference count is a constant, so Release
// never destroys the object and it ends with its scope.
class BenchSurface : public media_plugin::FrameSurface {
 public:
  BenchSurface() : FrameSurface(nullptr) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

BITMAPINFOHEADER Format() {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(h);
  h.biWidth = kWidth;
  // A negative height marks a top-down bitmap, whose first row in memory is the top one, the order
  // in which the frame stores its rows.
  h.biHeight = -kHeight;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  return h;
}

// The whole local path: checks, conversion and announcement.
void BM_WriteFrameLocal(benchmark::State& state) {
  Frame& f = TheFrame();
  BenchSurface surface;
  surface.SetFormat(Format());
  for (auto _ : state) {
    surface.WriteFrame(f.nv12.data(), static_cast<int32_t>(f.nv12.size()));
    benchmark::ClobberMemory();
  }
}

// A browser section laid out for one 1080p frame.
HANDLE MakeSection() {
  // The first 4096 bytes are kept for the header and the planes follow without gaps: Y at 4096, U
  // at 4096 + 2,073,600 = 2,077,696, V at 2,596,096, ending at kSize = 3,114,496.
  constexpr uint32_t kLuma = uint32_t{kPitch} * kHeight;
  constexpr uint32_t kPlane = uint32_t{kWidth / 2} * (kHeight / 2);
  constexpr uint32_t kSize = 4096 + kLuma + 2 * kPlane;
  // INVALID_HANDLE_VALUE asks for a section backed by the paging file instead of a file on disk.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                      PAGE_READWRITE, 0, kSize, nullptr);
  auto* header = static_cast<media_plugin::SharedFrameHeader*>(
      MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  header->luma_pitch = kPitch;
  header->chroma_width = kWidth / 2;
  header->chroma_rows = kHeight / 2;
  header->browser_process_id = GetCurrentProcessId();
  header->y_offset = 4096;
  header->u_offset = 4096 + kLuma;
  header->v_offset = 4096 + kLuma + kPlane;
  // The view is needed only to fill in the header. The section outlives it through the returned
  // handle.
  UnmapViewOfFile(header);
  return section;
}

// The whole shared path: flip, mutex, checks, Y block copy, chroma split.
void BM_WriteFrameShared(benchmark::State& state) {
  Frame& f = TheFrame();
  BenchSurface surface;
  surface.SetFormat(Format());
  surface.AttachBuffers(MakeSection(), MakeSection());
  for (auto _ : state) {
    surface.WriteFrame(f.nv12.data(), static_cast<int32_t>(f.nv12.size()));
    benchmark::ClobberMemory();
  }
}

// Its anchor: memcpy of the Y plane plus libyuv's split of the chroma, into
// two sections in turn, as the surface writes them.
void BM_MemcpyAndLibyuvSplit(benchmark::State& state) {
  Frame& f = TheFrame();
  // Mapped once, before the loop, so the timed part holds only the copy and the split.
  HANDLE sections[2] = {MakeSection(), MakeSection()};
  uint8_t* views[2];
  for (int i = 0; i < 2; ++i) {
    views[i] = static_cast<uint8_t*>(
        MapViewOfFile(sections[i], FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }
  int current = 0;
  for (auto _ : state) {
    // Alternates 1, 0, 1, 0, so successive frames land in different memory.
    current = 1 - current;
    uint8_t* view = views[current];
    const auto* header =
        reinterpret_cast<const media_plugin::SharedFrameHeader*>(view);
    std::memcpy(view + header->y_offset, f.y(), size_t{kPitch} * kHeight);
    libyuv::SplitUVPlane(f.uv(), kPitch, view + header->u_offset, kWidth / 2,
                         view + header->v_offset, kWidth / 2, kWidth / 2,
                         kHeight / 2);
    benchmark::ClobberMemory();
  }
  for (int i = 0; i < 2; ++i) {
    UnmapViewOfFile(views[i]);
    CloseHandle(sections[i]);
  }
}

// A 1280x720 frame fitted into the 1080p surface (a picture-size change
// mid-stream), then written to a shared buffer.
constexpr int kSmallWidth = 1280;
constexpr int kSmallHeight = 720;

void BM_WriteFrameSharedScaled(benchmark::State& state) {
  Frame& f = TheFrame();
  BenchSurface surface;
  surface.SetFormat(Format());
  surface.AttachBuffers(MakeSection(), MakeSection());
  // The order sets up the case: the surface gets its 1080p format and its buffers first, and only
  // then the smaller picture format, so each write in the loop has to fit 720p into 1080p.
  BITMAPINFOHEADER small = Format();
  small.biWidth = kSmallWidth;
  small.biHeight = -kSmallHeight;
  surface.SetFormat(small);
  // 1280 * 720 * 3 / 2 = 1,382,400 bytes, which is less than the 1080p buffer holds, so its
  // beginning serves as the small frame.
  const int32_t length = kSmallWidth * kSmallHeight * 3 / 2;
  for (auto _ : state) {
    surface.WriteFrame(f.nv12.data(), length);
    benchmark::ClobberMemory();
  }
}

// Its anchor: libyuv's bilinear NV12 scaling to the same size, plus the
// shared write of the result.
void BM_LibyuvNv12ScaleAndShared(benchmark::State& state) {
  Frame& f = TheFrame();
  std::vector<uint8_t> scaled(size_t{kPitch} * kHeight * 3 / 2);
  BenchSurface surface;
  surface.SetFormat(Format());
  surface.AttachBuffers(MakeSection(), MakeSection());
  for (auto _ : state) {
    // The source is read as packed 720p: its chroma starts at 1280 * 720 = 921,600. The result is
    // a full 1080p NV12 frame, which the surface below takes in its own format.
    libyuv::NV12Scale(f.y(), kSmallWidth, f.y() + kSmallWidth * kSmallHeight,
                      kSmallWidth, kSmallWidth, kSmallHeight, scaled.data(),
                      kPitch, scaled.data() + size_t{kPitch} * kHeight, kPitch,
                      kWidth, kHeight, libyuv::kFilterBilinear);
    surface.WriteFrame(scaled.data(), static_cast<int32_t>(scaled.size()));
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
      // Each benchmark reports several aggregates; the mean and the deviations are passed over
      // here.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
        continue;
      // Builds keys such as "YCopy/2048", or plain "Memcpy" when there is no argument. The lookups
      // in main must spell them exactly the same way.
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
      times_[key] = run.GetAdjustedRealTime();
    }
  }
  // A benchmark that did not run, for example because of a filter flag, yields 0.0 instead of an
  // error.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

// Must give the same text as the integer passed to Arg() at registration, or the lookup finds
// nothing.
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
  // The library computes aggregates only for two or more repetitions, so the ratios depend on this
  // staying above 1. With an odd count the median is one measured value, not an average of two.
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
  // The SSE2 time appears in the console output only; the ratios below read the entry of the best
  // level.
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

  setup(benchmark::RegisterBenchmark("WriteFrameLocal", BM_WriteFrameLocal));
  setup(benchmark::RegisterBenchmark("WriteFrameShared", BM_WriteFrameShared));
  setup(benchmark::RegisterBenchmark("MemcpyAndLibyuvSplit",
                                     BM_MemcpyAndLibyuvSplit));
  setup(benchmark::RegisterBenchmark("WriteFrameSharedScaled",
                                     BM_WriteFrameSharedScaled));
  setup(benchmark::RegisterBenchmark("LibyuvNV12ScaleAndShared",
                                     BM_LibyuvNv12ScaleAndShared));

  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name and before the user's own flags, so the same flag on the
  // command line is parsed later and wins.
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  RatioReporter reporter;
  // Fills the reporter's table, so the lookups below have to come after it.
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
  // A missing divisor prints as 0.000 instead of dividing by zero.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  std::printf("\nframe_convert ratios (1920x1080, medians of one run)\n");
  std::printf(
      "  conversion time / libyuv NV12ToARGB time:   %.3f (target <= 1.0)\n",
      ratio(ours, libyuv_convert));
  std::printf("  plain per-pixel loop time / conversion time: %.1f\n",
              ratio(plain, ours));
  // Both sides move the same number of bytes, so the throughput ratio is the inverse of the time
  // ratio, with memcpy on top: 90 us for memcpy against 100 us for the copy gives 0.900.
  std::printf(
      "  Y copy throughput / memcpy, block:           %.3f (target >= 0.9)\n",
      ratio(memcpy_time, ycopy_block));
  std::printf(
      "  Y copy throughput / memcpy, per row:         %.3f (target >= 0.9)\n",
      ratio(memcpy_time, ycopy_rows));
  std::printf(
      "  chroma split time / libyuv SplitUVPlane:     %.3f (target <= 1.0)\n",
      ratio(split, libyuv_split));
  std::printf(
      "  WriteFrame local / libyuv NV12ToARGB time:   %.3f (target <= 1.0)\n",
      ratio(reporter.Time("WriteFrameLocal"), libyuv_convert));
  std::printf("  WriteFrame shared / (memcpy + libyuv split): %.3f\n",
              ratio(reporter.Time("WriteFrameShared"),
                    reporter.Time("MemcpyAndLibyuvSplit")));
  std::printf(
      "  WriteFrame shared, 720p fitted into 1080p / (libyuv NV12Scale "
      "+ WriteFrame): %.3f\n",
      ratio(reporter.Time("WriteFrameSharedScaled"),
            reporter.Time("LibyuvNV12ScaleAndShared")));
  benchmark::Shutdown();
  return 0;
}
