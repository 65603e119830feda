// Sequential 64 KiB writes and then reads of one resource through the byte
// cache, against raw pwrite/pread of the same pattern into a file in the same
// directory, in the same run (target: throughput ratio >= 0.8 each way).
// 256 MiB per pass; NPM_BENCH_QUICK=1 uses 32 MiB and fewer repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "npapi/media/byte_cache.h"
#include "npapi/media/byte_range.h"
#include "npapi/media/read_request.h"
#include "platform/base/temp_dir.h"

// Counts every allocation made through operator new, so the run can show
// that extending the data costs none.
std::atomic<int64_t> g_allocations{0};

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using media_plugin::ByteCache;
using media_plugin::ByteRange;
using media_plugin::ReadRequest;

constexpr int32_t kChunk = 64 * 1024;
int64_t g_size = 256 * 1024 * 1024;

std::vector<uint8_t>& Chunk() {
  static std::vector<uint8_t> chunk = [] {
    std::vector<uint8_t> bytes(kChunk);
    std::mt19937 rng(5);
    for (auto& b : bytes)
      b = static_cast<uint8_t>(rng());
    return bytes;
  }();
  return chunk;
}

// A file in the temporary directory that goes when its descriptor closes,
// as the cache's files do.
int OpenRawFile() {
  std::string path = base::GetTempDirPath() + "/raw-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd >= 0)
    unlink(path.c_str());
  return fd;
}

void FillCache(ByteCache* cache) {
  const uint8_t* data = Chunk().data();
  for (int64_t offset = 0; offset < g_size; offset += kChunk)
    cache->Write(ByteRange(offset, kChunk), data);
}

bool FillRaw(int fd) {
  const uint8_t* data = Chunk().data();
  for (int64_t offset = 0; offset < g_size; offset += kChunk) {
    if (pwrite(fd, data, kChunk, offset) != kChunk)
      return false;
  }
  return true;
}

// Creating the store is part of each pass; releasing it is not (dropping a
// large file's pages costs the same on both sides).
void BM_CacheWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto cache = std::make_unique<ByteCache>();
    cache->SetTotalLength(g_size);
    FillCache(cache.get());
    state.PauseTiming();
    if (cache->PresentBytes() != g_size)
      state.SkipWithError("the cache did not keep every byte");
    cache.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * g_size);
}

void BM_RawWrite(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = OpenRawFile();
    const bool ok = fd >= 0 && FillRaw(fd);
    state.PauseTiming();
    if (!ok)
      state.SkipWithError("raw file write failed");
    if (fd >= 0)
      close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * g_size);
}

void BM_CacheRead(benchmark::State& state) {
  ByteCache cache;
  cache.SetTotalLength(g_size);
  FillCache(&cache);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    for (int64_t offset = 0; offset < g_size; offset += kChunk) {
      ReadRequest request(offset, kChunk, buffer.data(), false);
      if (cache.Read(&request) != 1) {
        state.SkipWithError("cache read incomplete");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * g_size);
}

void BM_RawRead(benchmark::State& state) {
  const int fd = OpenRawFile();
  if (fd < 0 || !FillRaw(fd)) {
    state.SkipWithError("raw file write failed");
    if (fd >= 0)
      close(fd);
    return;
  }
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    for (int64_t offset = 0; offset < g_size; offset += kChunk) {
      if (pread(fd, buffer.data(), kChunk, offset) != kChunk) {
        state.SkipWithError("raw read incomplete");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * g_size);
}

// Allocations made by sequential writes and reads after the first write,
// which creates the block and its file.
void PrintSteadyStateAllocations() {
  ByteCache cache;
  const uint8_t* data = Chunk().data();
  cache.Write(ByteRange(0, kChunk), data);
  std::vector<uint8_t> buffer(kChunk);
  {
    ReadRequest request(0, kChunk, buffer.data(), false);
    cache.Read(&request);  // sizes the block's scratch list once
  }
  constexpr int kWrites = 256;
  const int64_t before = g_allocations.load();
  for (int i = 1; i <= kWrites; ++i)
    cache.Write(ByteRange(int64_t{i} * kChunk, kChunk), data);
  const int64_t after_writes = g_allocations.load();
  for (int i = 0; i <= kWrites; ++i) {
    ReadRequest request(int64_t{i} * kChunk, kChunk, buffer.data(), false);
    cache.Read(&request);
  }
  const int64_t after_reads = g_allocations.load();
  std::printf("  allocations in %d appending writes: %lld, in %d reads: %lld\n",
              kWrites, static_cast<long long>(after_writes - before),
              kWrites + 1, static_cast<long long>(after_reads - after_writes));
}

// Keeps the console output and remembers the median real time per iteration
// of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
        continue;
      seconds_[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* quick_env = std::getenv("NPM_BENCH_QUICK");
  const bool quick = quick_env && std::strcmp(quick_env, "1") == 0;
  if (quick)
    g_size = 32 * 1024 * 1024;

  // Both sides write into one private directory, removed at the end.
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  setenv("TMPDIR", dir.path().c_str(), 1);

  // Repetitions run in random order and the ratios use medians, so a burst
  // of load on a shared machine cannot favour one side.
  const double min_time = quick ? 0.05 : 0.5;
  const int repetitions = quick ? 3 : 7;
  auto setup = [&](benchmark::internal::Benchmark* b) {
    b->MinTime(min_time)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  setup(benchmark::RegisterBenchmark("CacheWrite", BM_CacheWrite));
  setup(benchmark::RegisterBenchmark("RawWrite", BM_RawWrite));
  setup(benchmark::RegisterBenchmark("CacheRead", BM_CacheRead));
  setup(benchmark::RegisterBenchmark("RawRead", BM_RawRead));

  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double mib = static_cast<double>(g_size) / (1024.0 * 1024.0);
  auto throughput = [&](const char* name) {
    const double s = reporter.Seconds(name);
    return s > 0 ? mib / s : 0.0;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double cache_write = throughput("CacheWrite");
  const double raw_write = throughput("RawWrite");
  const double cache_read = throughput("CacheRead");
  const double raw_read = throughput("RawRead");
  std::printf(
      "\nbyte_cache (64 KiB sequential, %.0f MiB, medians of one run)\n", mib);
  std::printf("  write: cache %.0f MiB/s, raw pwrite %.0f MiB/s\n", cache_write,
              raw_write);
  std::printf("  read:  cache %.0f MiB/s, raw pread %.0f MiB/s\n", cache_read,
              raw_read);
  std::printf("  write ratio (cache / raw): %.3f (target >= 0.8)\n",
              ratio(cache_write, raw_write));
  std::printf("  read ratio (cache / raw):  %.3f (target >= 0.8)\n",
              ratio(cache_read, raw_read));
  PrintSteadyStateAllocations();
  benchmark::Shutdown();
  return 0;
}
