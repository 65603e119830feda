// End-to-end playback through the plug-in in the browser host.
//
// CPU: the CPU time (user + sys, from wait4) of a process that plays the
// 10 s 1920x1080 30 fps H.264 + AAC clip at normal speed in one element, in
// paint mode and in shared-surface mode, against the ffmpeg command decoding
// the same clip with the same FFmpeg libraries to a null sink, measured pair
// by pair (anchor, player) in the same run. Both sides decode with one
// thread: ffmpeg gets -threads 1, the plug-in's decoders are single-threaded.
// Target: player / anchor <= 1.15, median of the pair ratios.
//
// Memory: the peak RSS of the player process while it plays a 40 MiB and a
// ~400 MiB file for the same wall time; the downloaded bytes live on disk, so
// it must stay flat as the file grows.
//
// Start-up: the time from NPP_New to the first presented frame for a local
// file, median of a few runs.
//
// The player is playback_bench_driver, spawned without a shell; audio goes
// to the null output. The full run also times ffmpeg -re, the same decode
// paced at the clip's rate, for reference. NPM_BENCH_QUICK=1 uses a 3 s cut of
// the clip, one pair per mode and skips the large file and the paced decode.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/temp_dir.h"

extern char** environ;

namespace {

constexpr double kTargetRatio = 1.15;
constexpr int kClipWidth = 1920;
constexpr int kClipHeight = 1080;
constexpr int kBigWidth = 640;
constexpr int kBigHeight = 360;

struct Config {
  bool quick = false;
  std::string driver = NPM_PLAYBACK_DRIVER;
  std::string plugin = NPM_PLAYBACK_PLUGIN;
  std::string module_dir = NPM_PLAYBACK_MODULE_DIR;
  std::string ffmpeg = NPM_PLAYBACK_FFMPEG;
  std::string fixture_dir = NPM_FIXTURE_DIR;
  std::string work_dir = NPM_PLAYBACK_WORK_DIR;
  std::string temp_dir;  // logs, results and the plug-in's cache files
  std::string clip;      // what the CPU pairs and the first-frame runs play
  std::string big40;
  std::string big400;  // empty when skipped
  double rss_play_seconds = 8.0;
};

Config g_config;

// What one child process cost, from wait4.
struct ChildRun {
  bool started = false;
  bool exited_ok = false;
  int status = 0;
  double user_s = 0;
  double sys_s = 0;
  double wall_s = 0;
  long max_rss_kib = 0;
  std::string log_path;

  double cpu_s() const { return user_s + sys_s; }
};

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The environment of the children: ours, with the plug-in's settings
// replaced.
std::vector<std::string> ChildEnvironment() {
  static const char* const kOverridden[] = {
      "NPMEDIA_MODULE_DIR=", "NPMEDIA_AUDIO=", "TMPDIR="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool keep = true;
    for (const char* prefix : kOverridden)
      keep = keep && strncmp(*e, prefix, strlen(prefix)) != 0;
    if (keep)
      env.emplace_back(*e);
  }
  env.push_back("NPMEDIA_MODULE_DIR=" + g_config.module_dir);
  env.push_back("NPMEDIA_AUDIO=null");
  env.push_back("TMPDIR=" + g_config.temp_dir);
  return env;
}

// Spawns |args| (no shell; args[0] is a path), stdin from /dev/null, stdout
// and stderr to |log_path|, and waits for it.
ChildRun RunChild(const std::vector<std::string>& args,
                  const std::string& log_path) {
  ChildRun run;
  run.log_path = log_path;
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const double start = MonotonicSeconds();
  const int spawn_error =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    fprintf(stderr, "cannot start %s: %s\n", argv[0], strerror(spawn_error));
    return run;
  }
  run.started = true;
  rusage usage = {};
  int status = 0;
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  run.wall_s = MonotonicSeconds() - start;
  if (waited != pid)
    return run;
  run.status = status;
  run.exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.user_s = Seconds(usage.ru_utime);
  run.sys_s = Seconds(usage.ru_stime);
  run.max_rss_kib = usage.ru_maxrss;
  return run;
}

std::string LogTail(const std::string& path) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  if (all.size() > 800)
    all = "..." + all.substr(all.size() - 800);
  return all;
}

std::map<std::string, std::string> ReadResult(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos)
      values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

double Number(const std::map<std::string, std::string>& values,
              const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? -1.0 : atof(it->second.c_str());
}

int g_child_index = 0;

std::string TempPath(const std::string& stem, const std::string& ext) {
  return g_config.temp_dir + "/" + stem + "-" +
         std::to_string(++g_child_index) + ext;
}

// |paced|: -re, reading the input at its own frame rate as a player does.
ChildRun RunAnchor(const std::string& file, bool paced = false) {
  std::vector<std::string> args = {g_config.ffmpeg, "-nostdin", "-hide_banner",
                                   "-v", "error"};
  if (paced)
    args.push_back("-re");
  for (const char* a : {"-threads", "1", "-i"})
    args.push_back(a);
  args.push_back(file);
  for (const char* a : {"-f", "null", "-"})
    args.push_back(a);
  return RunChild(args, TempPath("ffmpeg", ".log"));
}

struct DriverRun {
  ChildRun child;
  std::map<std::string, std::string> result;
  bool ok() const { return child.exited_ok && Number(result, "ok") == 1; }
};

DriverRun RunDriver(const std::string& file,
                    const std::string& mode,
                    int width,
                    int height,
                    const std::vector<std::string>& extra) {
  const std::string result_path = TempPath("result", ".txt");
  std::vector<std::string> args = {g_config.driver,
                                   "--plugin",
                                   g_config.plugin,
                                   "--file",
                                   file,
                                   "--result",
                                   result_path,
                                   "--mode",
                                   mode,
                                   "--width",
                                   std::to_string(width),
                                   "--height",
                                   std::to_string(height)};
  args.insert(args.end(), extra.begin(), extra.end());
  DriverRun run;
  run.child = RunChild(args, TempPath("driver", ".log"));
  run.result = ReadResult(result_path);
  return run;
}

std::string Failure(const char* what, const ChildRun& run) {
  return std::string(what) + " failed (status " + std::to_string(run.status) +
         "): " + LogTail(run.log_path);
}

// --- results kept for the summary --------------------------------------------

struct Pair {
  double anchor_cpu = 0;
  double anchor_user = 0;
  double anchor_sys = 0;
  double player_cpu = 0;
  double player_user = 0;
  double player_sys = 0;
  double ttff_ms = 0;
  int frames = 0;
};
std::map<std::string, std::vector<Pair>> g_pairs;      // by mode
std::map<std::string, std::vector<double>> g_ttff_ms;  // by mode
std::vector<double> g_paced_anchor_cpu;

struct RssRun {
  double peak_mib = 0;
  double file_mib = 0;
  double delivered_mib = 0;
  double media_seconds = 0;
  int frames = 0;
};
std::map<std::string, RssRun> g_rss;  // by label

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- benchmarks
// ----------------------------------------------------------------

// One pair: the anchor decode, then the same clip played through the plug-in.
void BM_CpuPair(benchmark::State& state, const std::string& mode) {
  for (auto _ : state) {
    const ChildRun anchor = RunAnchor(g_config.clip);
    if (!anchor.exited_ok) {
      state.SkipWithError(Failure("ffmpeg", anchor).c_str());
      return;
    }
    const DriverRun player =
        RunDriver(g_config.clip, mode, kClipWidth, kClipHeight, {});
    if (!player.ok()) {
      state.SkipWithError(Failure("playback", player.child).c_str());
      return;
    }
    state.SetIterationTime(player.child.cpu_s());
    Pair pair;
    pair.anchor_cpu = anchor.cpu_s();
    pair.anchor_user = anchor.user_s;
    pair.anchor_sys = anchor.sys_s;
    pair.player_cpu = player.child.cpu_s();
    pair.player_user = player.child.user_s;
    pair.player_sys = player.child.sys_s;
    pair.ttff_ms = Number(player.result, "ttff_ms");
    pair.frames = static_cast<int>(Number(player.result, "frames"));
    g_pairs[mode].push_back(pair);
    state.counters["anchor_cpu_s"] = pair.anchor_cpu;
    state.counters["player_cpu_s"] = pair.player_cpu;
    state.counters["ratio"] =
        pair.anchor_cpu > 0 ? pair.player_cpu / pair.anchor_cpu : 0;
    state.counters["frames"] = pair.frames;
  }
}

// The same decode paced at the clip's rate: what waking up for every frame
// costs a decoder by itself, for reading the ratios.
void BM_PacedAnchor(benchmark::State& state) {
  for (auto _ : state) {
    const ChildRun anchor = RunAnchor(g_config.clip, /*paced=*/true);
    if (!anchor.exited_ok) {
      state.SkipWithError(Failure("ffmpeg -re", anchor).c_str());
      return;
    }
    state.SetIterationTime(anchor.cpu_s());
    g_paced_anchor_cpu.push_back(anchor.cpu_s());
    state.counters["anchor_cpu_s"] = anchor.cpu_s();
  }
}

// Plays a large file for a fixed wall time at normal speed.
void BM_PeakRss(benchmark::State& state,
                const std::string& label,
                const std::string& file) {
  for (auto _ : state) {
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%.1f", g_config.rss_play_seconds);
    const DriverRun run = RunDriver(file, "paint", kBigWidth, kBigHeight,
                                    {"--play-for", seconds});
    if (!run.ok()) {
      state.SkipWithError(Failure("playback", run.child).c_str());
      return;
    }
    state.SetIterationTime(run.child.wall_s);
    struct stat info = {};
    stat(file.c_str(), &info);
    RssRun rss;
    rss.peak_mib = run.child.max_rss_kib / 1024.0;
    rss.file_mib = info.st_size / (1024.0 * 1024.0);
    rss.delivered_mib =
        Number(run.result, "bytes_delivered") / (1024.0 * 1024.0);
    rss.media_seconds = Number(run.result, "end_time");
    rss.frames = static_cast<int>(Number(run.result, "frames"));
    RssRun& kept = g_rss[label];
    if (rss.peak_mib > kept.peak_mib)
      kept = rss;
    state.counters["peak_rss_MiB"] = rss.peak_mib;
    state.counters["delivered_MiB"] = rss.delivered_mib;
  }
}

void BM_FirstFrame(benchmark::State& state, const std::string& mode) {
  for (auto _ : state) {
    const DriverRun run = RunDriver(g_config.clip, mode, kClipWidth,
                                    kClipHeight, {"--first-frame-only"});
    if (!run.ok()) {
      state.SkipWithError(Failure("playback", run.child).c_str());
      return;
    }
    const double ms = Number(run.result, "ttff_ms");
    state.SetIterationTime(ms / 1000.0);
    g_ttff_ms[mode].push_back(ms);
    state.counters["ttff_ms"] = ms;
  }
}

// --- media made at bench time ------------------------------------------------

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size > 0;
}

// Runs an ffmpeg command that writes |path|: into a temporary name first, so
// an interrupted run leaves no half file in the cache.
bool MakeWithFfmpeg(const std::string& path,
                    const std::vector<std::string>& input_args,
                    const std::vector<std::string>& output_args) {
  if (FileExists(path))
    return true;
  mkdir(g_config.work_dir.c_str(), 0755);
  const std::string tmp = path + ".tmp.mp4";
  std::vector<std::string> args = {
      g_config.ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-y"};
  args.insert(args.end(), input_args.begin(), input_args.end());
  args.insert(args.end(), output_args.begin(), output_args.end());
  args.push_back(tmp);
  const ChildRun run = RunChild(args, TempPath("make", ".log"));
  if (!run.exited_ok || rename(tmp.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "cannot make %s: %s\n", path.c_str(),
            LogTail(run.log_path).c_str());
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool PrepareMedia() {
  const std::string clip = g_config.fixture_dir + "/bench1080p.mp4";
  g_config.big40 = g_config.fixture_dir + "/big40m.mp4";
  if (!FileExists(clip) || !FileExists(g_config.big40)) {
    fprintf(stderr, "missing fixtures in %s (build bench_playback)\n",
            g_config.fixture_dir.c_str());
    return false;
  }
  const std::vector<std::string> copy = {
      "-c", "copy",      "-fflags",   "+bitexact", "-map_metadata",
      "-1", "-movflags", "+faststart"};
  if (g_config.quick) {
    // The first 3 s of the clip, cut at a packet boundary without
    // re-encoding.
    g_config.clip = g_config.work_dir + "/bench1080p_3s.mp4";
    std::vector<std::string> out = {"-t", "3"};
    out.insert(out.end(), copy.begin(), copy.end());
    if (!MakeWithFfmpeg(g_config.clip, {"-i", clip}, out))
      return false;
    g_config.rss_play_seconds = 3.0;
  } else {
    g_config.clip = clip;
    // Eleven times the 40 MiB file back to back (~428 MiB), copied.
    g_config.big400 = g_config.work_dir + "/big400m.mp4";
    if (!MakeWithFfmpeg(g_config.big400,
                        {"-stream_loop", "10", "-i", g_config.big40}, copy))
      return false;
  }
  return true;
}

// --- summary
// -------------------------------------------------------------------

void PrintSummary() {
  printf("\nplayback (%s; decoder threads: 1 on both sides; audio: null)\n",
         g_config.clip.c_str());
  printf("  anchor: ffmpeg -threads 1 -i CLIP -f null -\n");
  for (const char* mode : {"paint", "shared"}) {
    const std::vector<Pair>& pairs = g_pairs[mode];
    if (pairs.empty()) {
      printf("  %s: no pair completed\n", mode);
      continue;
    }
    std::vector<double> anchor, anchor_user, anchor_sys, player, player_user,
        player_sys, ratios;
    for (const Pair& p : pairs) {
      anchor.push_back(p.anchor_cpu);
      anchor_user.push_back(p.anchor_user);
      anchor_sys.push_back(p.anchor_sys);
      player.push_back(p.player_cpu);
      player_user.push_back(p.player_user);
      player_sys.push_back(p.player_sys);
      ratios.push_back(p.anchor_cpu > 0 ? p.player_cpu / p.anchor_cpu : 0);
    }
    const double ratio = Median(ratios);
    printf(
        "  %-6s %zu pair(s): anchor CPU %.3f s (user %.3f + sys %.3f), "
        "player CPU %.3f s (user %.3f + sys %.3f), frames %d\n",
        mode, pairs.size(), Median(anchor), Median(anchor_user),
        Median(anchor_sys), Median(player), Median(player_user),
        Median(player_sys), pairs.back().frames);
    printf(
        "  %-6s ratio (player / anchor, median of pairs): %.3f "
        "(target <= %.2f: %s)\n",
        mode, ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
  }
  if (!g_paced_anchor_cpu.empty()) {
    const double paced = Median(g_paced_anchor_cpu);
    printf(
        "  for reference, ffmpeg -re (paced at the clip's rate, %zu runs): "
        "CPU %.3f s",
        g_paced_anchor_cpu.size(), paced);
    for (const char* mode : {"paint", "shared"}) {
      std::vector<double> player;
      for (const Pair& p : g_pairs[mode])
        player.push_back(p.player_cpu);
      if (!player.empty() && paced > 0)
        printf("; %s / paced %.3f", mode, Median(player) / paced);
    }
    printf("\n");
  }
  for (const char* mode : {"paint", "shared"}) {
    const std::vector<double>& ms = g_ttff_ms[mode];
    if (ms.empty())
      continue;
    printf(
        "  time from NPP_New to the first presented frame (%s, local "
        "file, %zu runs): median %.1f ms (min %.1f, max %.1f)\n",
        mode, ms.size(), Median(ms), *std::min_element(ms.begin(), ms.end()),
        *std::max_element(ms.begin(), ms.end()));
  }
  printf("  peak RSS while playing for %.1f s (paint, %dx%d window):\n",
         g_config.rss_play_seconds, kBigWidth, kBigHeight);
  for (const auto& [label, rss] : g_rss) {
    printf(
        "    %-7s file %.1f MiB: peak RSS %.1f MiB (%.1f MiB delivered, "
        "%.1f s of media, %d frames)\n",
        label.c_str(), rss.file_mib, rss.peak_mib, rss.delivered_mib,
        rss.media_seconds, rss.frames);
  }
  auto small = g_rss.find("40MiB");
  auto large = g_rss.find("400MiB");
  if (small != g_rss.end() && large != g_rss.end() &&
      small->second.peak_mib > 0) {
    printf("    growth: %+.1f MiB, ratio %.3f for %.1fx the file\n",
           large->second.peak_mib - small->second.peak_mib,
           large->second.peak_mib / small->second.peak_mib,
           large->second.file_mib / small->second.file_mib);
  } else if (g_config.quick) {
    printf("    (the ~400 MiB file is skipped in quick mode)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* quick_env = getenv("NPM_BENCH_QUICK");
  g_config.quick = quick_env && strcmp(quick_env, "1") == 0;
  if (g_config.ffmpeg.empty())
    g_config.ffmpeg = "/usr/bin/ffmpeg";

  base::ScopedTempDir temp;
  if (!temp.CreateUniqueTempDir()) {
    fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  g_config.temp_dir = temp.path();
  if (!PrepareMedia())
    return 1;

  const int pairs = g_config.quick ? 1 : 5;
  const int first_frames = g_config.quick ? 3 : 5;
  auto once = [](benchmark::internal::Benchmark* b, int repetitions) {
    b->Iterations(1)
        ->Repetitions(repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (repetitions > 1)
      b->ReportAggregatesOnly(true);
  };
  for (const char* mode : {"paint", "shared"}) {
    once(benchmark::RegisterBenchmark((std::string("CpuPair/") + mode).c_str(),
                                      BM_CpuPair, std::string(mode)),
         pairs);
  }
  for (const char* mode : {"paint", "shared"}) {
    once(benchmark::RegisterBenchmark(
             (std::string("FirstFrame/") + mode).c_str(), BM_FirstFrame,
             std::string(mode)),
         first_frames);
  }
  if (!g_config.quick)
    once(benchmark::RegisterBenchmark("PacedAnchor", BM_PacedAnchor), 3);
  once(benchmark::RegisterBenchmark("PeakRss/40MiB", BM_PeakRss,
                                    std::string("40MiB"), g_config.big40),
       1);
  if (!g_config.big400.empty()) {
    once(benchmark::RegisterBenchmark("PeakRss/400MiB", BM_PeakRss,
                                      std::string("400MiB"), g_config.big400),
         1);
  }

  // Repetitions run interleaved, so a burst of load on a shared machine
  // falls on both modes alike; each pair measures its own anchor.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
