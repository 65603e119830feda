// End-to-end playback through the plug-in in the browser host.
//
// CPU: clips played to the end at normal speed in one element, against what
// a user would pick instead, in the same run: mpv (--no-config --vo=null
// --ao=null --vd-lavc-threads=1) and a paced decode to nowhere (ffmpeg -re
// -threads 1 -f null -). Two clips, 1920x1080 30 fps H.264 + AAC and
// 1920x1080 30 fps VP9 + Opus; the player in paint and shared-surface mode,
// on the Media Foundation back end and on DirectShow (a module directory
// with the quartz module only). One decoder thread on every side. A round
// runs, for each clip, both anchors and the four players, the players'
// order reversed every other round; each player's ratio is taken against the
// anchors of its own round and the summary gives the median over rounds.
// Targets: player / mpv <= 1.00 in paint mode and <= 0.95 with shared
// surfaces; player / ffmpeg -re <= 1.15; context switches per frame no more
// than mpv's.
//
// Where the figures come from: CPU time (user + sys), voluntary and
// involuntary context switches from the rusage wait4 returns for the child,
// which sums every thread of it. A wake-up is counted as a voluntary switch
// (a thread that blocks is woken once to go on); context switches are
// voluntary + involuntary. Per-frame figures divide by the clip's video
// frame count (ffprobe), the same for every side.
//
// Memory: the peak RSS of the player process while it plays a 40 MiB and a
// ~400 MiB file for the same wall time; the downloaded bytes live on disk, so
// it must stay flat as the file grows (target: under 100 MiB).
//
// Start-up: the time from NPP_New to the first presented frame for a local
// file, median of a few runs (target: about 80 ms).
//
// The children are spawned without a shell; the player's audio goes to the
// null output. NPM_BENCH_QUICK=1 uses 3 s cuts of the clips, one round, and
// skips the large file. NPM_BENCH_ROUNDS=N sets the number of rounds (7 by
// default). When mpv is missing its anchor is skipped, not failed.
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

constexpr double kMpvTargetPaint = 1.00;
constexpr double kMpvTargetShared = 0.95;
constexpr double kPacedTarget = 1.15;
constexpr double kFirstFrameTargetMs = 80;
constexpr double kPeakRssTargetMib = 100;
constexpr int kClipWidth = 1920;
constexpr int kClipHeight = 1080;
constexpr int kBigWidth = 640;
constexpr int kBigHeight = 360;
constexpr int kDefaultRounds = 7;

struct Clip {
  std::string label;  // "h264", "vp9"
  std::string path;
  int frames = 0;  // video frames in the file
};

struct Config {
  bool quick = false;
  int rounds = kDefaultRounds;
  std::string driver = NPM_PLAYBACK_DRIVER;
  std::string plugin = NPM_PLAYBACK_PLUGIN;
  std::string module_dir = NPM_PLAYBACK_MODULE_DIR;
  std::string dshow_module_dir = NPM_PLAYBACK_DSHOW_MODULE_DIR;
  std::string ffmpeg = NPM_PLAYBACK_FFMPEG;
  std::string ffprobe = NPM_PLAYBACK_FFPROBE;
  std::string mpv = NPM_PLAYBACK_MPV;  // empty: not installed
  std::string fixture_dir = NPM_FIXTURE_DIR;
  std::string work_dir = NPM_PLAYBACK_WORK_DIR;
  std::string temp_dir;  // logs, results and the plug-in's cache files
  std::vector<Clip> clips;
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
  long voluntary_switches = 0;
  long involuntary_switches = 0;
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

bool Executable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The environment of the children: ours, with the plug-in's settings
// replaced.
std::vector<std::string> ChildEnvironment(const std::string& module_dir) {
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
  env.push_back("NPMEDIA_MODULE_DIR=" + module_dir);
  env.push_back("NPMEDIA_AUDIO=null");
  env.push_back("TMPDIR=" + g_config.temp_dir);
  return env;
}

// Spawns |args| (no shell; args[0] is a path), stdin from /dev/null, stdout
// to |log_path| (or |out_path| when given), stderr to |log_path|, and waits
// for it.
ChildRun RunChild(const std::vector<std::string>& args,
                  const std::string& log_path,
                  const std::string& module_dir = g_config.module_dir,
                  const std::string& out_path = "") {
  ChildRun run;
  run.log_path = log_path;
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = ChildEnvironment(module_dir);
  std::vector<char*> envp;
  for (std::string& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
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
  run.voluntary_switches = usage.ru_nvcsw;
  run.involuntary_switches = usage.ru_nivcsw;
  return run;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::string LogTail(const std::string& path) {
  std::string all = ReadAll(path);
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

// A paced decode: -re reads the input at its own frame rate as a player
// does, and decodes to nowhere.
ChildRun RunPacedDecode(const std::string& file) {
  std::vector<std::string> args = {g_config.ffmpeg,
                                   "-nostdin",
                                   "-hide_banner",
                                   "-v",
                                   "error",
                                   "-re",
                                   "-threads",
                                   "1",
                                   "-i",
                                   file,
                                   "-f",
                                   "null",
                                   "-"};
  return RunChild(args, TempPath("ffmpeg", ".log"));
}

ChildRun RunMpv(const std::string& file) {
  std::vector<std::string> args = {g_config.mpv,          "--no-config",
                                   "--vo=null",           "--ao=null",
                                   "--vd-lavc-threads=1", file};
  return RunChild(args, TempPath("mpv", ".log"));
}

// The number of video frames in |file|, or 0.
int CountFrames(const std::string& file) {
  const std::string out = TempPath("ffprobe", ".txt");
  const ChildRun run =
      RunChild({g_config.ffprobe, "-v", "error", "-select_streams", "v:0",
                "-count_packets", "-show_entries", "stream=nb_read_packets",
                "-of", "csv=p=0", file},
               TempPath("ffprobe", ".log"), g_config.module_dir, out);
  if (!run.exited_ok)
    return 0;
  return atoi(ReadAll(out).c_str());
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
                    const std::vector<std::string>& extra,
                    const std::string& module_dir = g_config.module_dir) {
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
  run.child = RunChild(args, TempPath("driver", ".log"), module_dir);
  run.result = ReadResult(result_path);
  return run;
}

std::string Failure(const std::string& what, const ChildRun& run) {
  return what + " failed (status " + std::to_string(run.status) +
         "): " + LogTail(run.log_path);
}

// --- results kept for the summary --------------------------------------------

// The sides of a round: two anchors and four players.
struct Side {
  std::string label;       // "mpv", "ffmpeg -re", "MF paint", ...
  std::string mode;        // players only: "paint" or "shared"
  std::string module_dir;  // players only
  bool anchor = false;
};

const std::vector<Side>& Sides() {
  static const std::vector<Side> sides = {
      {"mpv", "", "", true},
      {"ffmpeg -re", "", "", true},
      {"MF paint", "paint", g_config.module_dir, false},
      {"MF shared", "shared", g_config.module_dir, false},
      {"DS paint", "paint", g_config.dshow_module_dir, false},
      {"DS shared", "shared", g_config.dshow_module_dir, false},
  };
  return sides;
}

struct Sample {
  double cpu_s = 0;
  double switches_per_frame = 0;
  double wakeups_per_frame = 0;
  double ratio_mpv = 0;    // players: to the mpv run of the same round
  double ratio_paced = 0;  // players: to the ffmpeg -re run of the round
  int frames_presented = 0;
};

// By clip label, then side label.
std::map<std::string, std::map<std::string, std::vector<Sample>>> g_samples;
std::map<std::string, std::vector<double>> g_ttff_ms;  // by mode
bool g_mpv_skipped = false;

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

Sample SampleOf(const ChildRun& run, const Clip& clip) {
  Sample sample;
  sample.cpu_s = run.cpu_s();
  const double frames = std::max(clip.frames, 1);
  sample.wakeups_per_frame = run.voluntary_switches / frames;
  sample.switches_per_frame =
      (run.voluntary_switches + run.involuntary_switches) / frames;
  return sample;
}

// --- benchmarks
// ----------------------------------------------------------------

// One round on one clip: both anchors, then the players (reversed on every
// other round, so a trend in the machine's load falls on all of them alike).
void BM_Round(benchmark::State& state, const Clip& clip) {
  static std::map<std::string, int> rounds_done;
  for (auto _ : state) {
    const bool reverse = rounds_done[clip.label]++ % 2 == 1;
    std::vector<Side> order;
    for (const Side& side : Sides()) {
      if (side.anchor)
        order.push_back(side);
    }
    std::vector<Side> players;
    for (const Side& side : Sides()) {
      if (!side.anchor)
        players.push_back(side);
    }
    if (reverse)
      std::reverse(players.begin(), players.end());
    order.insert(order.end(), players.begin(), players.end());

    double mpv_cpu = 0, paced_cpu = 0, total_cpu = 0;
    std::map<std::string, Sample> round;
    for (const Side& side : order) {
      Sample sample;
      if (side.label == "mpv") {
        if (!Executable(g_config.mpv)) {
          g_mpv_skipped = true;
          continue;
        }
        const ChildRun run = RunMpv(clip.path);
        if (!run.exited_ok) {
          state.SkipWithError(Failure("mpv", run).c_str());
          return;
        }
        sample = SampleOf(run, clip);
        mpv_cpu = sample.cpu_s;
      } else if (side.anchor) {
        const ChildRun run = RunPacedDecode(clip.path);
        if (!run.exited_ok) {
          state.SkipWithError(Failure("ffmpeg -re", run).c_str());
          return;
        }
        sample = SampleOf(run, clip);
        paced_cpu = sample.cpu_s;
      } else {
        const DriverRun run = RunDriver(clip.path, side.mode, kClipWidth,
                                        kClipHeight, {}, side.module_dir);
        if (!run.ok()) {
          state.SkipWithError(Failure(side.label, run.child).c_str());
          return;
        }
        sample = SampleOf(run.child, clip);
        sample.frames_presented =
            static_cast<int>(Number(run.result, "frames"));
        sample.ratio_mpv = mpv_cpu > 0 ? sample.cpu_s / mpv_cpu : 0;
        sample.ratio_paced = paced_cpu > 0 ? sample.cpu_s / paced_cpu : 0;
        state.counters[side.label + " / mpv"] = sample.ratio_mpv;
        state.counters[side.label + " / ffmpeg -re"] = sample.ratio_paced;
      }
      total_cpu += sample.cpu_s;
      round[side.label] = sample;
    }
    for (const auto& [label, sample] : round)
      g_samples[clip.label][label].push_back(sample);
    state.SetIterationTime(total_cpu);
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
    const DriverRun run =
        RunDriver(g_config.clips.front().path, mode, kClipWidth, kClipHeight,
                  {"--first-frame-only"});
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

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? "" : path.substr(dot);
}

// Runs an ffmpeg command that writes |path|: into a temporary name first, so
// an interrupted run leaves no half file in the cache.
bool MakeWithFfmpeg(const std::string& path,
                    const std::vector<std::string>& input_args,
                    const std::vector<std::string>& output_args) {
  if (FileExists(path))
    return true;
  mkdir(g_config.work_dir.c_str(), 0755);
  const std::string tmp = path + ".tmp" + Extension(path);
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
  const std::vector<std::pair<std::string, std::string>> clips = {
      {"h264", "bench1080p.mp4"}, {"vp9", "bench1080p_vp9.webm"}};
  g_config.big40 = g_config.fixture_dir + "/big40m.mp4";
  if (!FileExists(g_config.big40)) {
    fprintf(stderr, "missing fixtures in %s (build bench_playback)\n",
            g_config.fixture_dir.c_str());
    return false;
  }
  for (const auto& [label, name] : clips) {
    Clip clip;
    clip.label = label;
    clip.path = g_config.fixture_dir + "/" + name;
    if (!FileExists(clip.path)) {
      fprintf(stderr, "missing fixture %s (build bench_playback)\n",
              clip.path.c_str());
      return false;
    }
    if (g_config.quick) {
      // The first 3 s of the clip, cut at a packet boundary without
      // re-encoding.
      const std::string full = clip.path;
      const size_t dot = name.find_last_of('.');
      clip.path = g_config.work_dir + "/" + name.substr(0, dot) + "_3s" +
                  name.substr(dot);
      std::vector<std::string> out = {
          "-t", "3", "-c", "copy", "-fflags", "+bitexact", "-map_metadata",
          "-1"};
      if (Extension(name) == ".mp4") {
        out.push_back("-movflags");
        out.push_back("+faststart");
      }
      if (!MakeWithFfmpeg(clip.path, {"-i", full}, out))
        return false;
    }
    clip.frames = CountFrames(clip.path);
    if (clip.frames <= 0) {
      fprintf(stderr, "cannot count the frames of %s\n", clip.path.c_str());
      return false;
    }
    g_config.clips.push_back(clip);
  }
  if (g_config.quick) {
    g_config.rss_play_seconds = 3.0;
  } else {
    // Eleven times the 40 MiB file back to back (~428 MiB), copied.
    g_config.big400 = g_config.work_dir + "/big400m.mp4";
    if (!MakeWithFfmpeg(g_config.big400,
                        {"-stream_loop", "10", "-i", g_config.big40},
                        {"-c", "copy", "-fflags", "+bitexact", "-map_metadata",
                         "-1", "-movflags", "+faststart"}))
      return false;
  }
  return true;
}

// --- summary
// -------------------------------------------------------------------

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

void PrintSummary() {
  printf(
      "\nplayback (decoder threads: 1 on every side; player audio: null; "
      "%d round(s)%s)\n",
      g_config.rounds, g_config.quick ? ", quick: 3 s cuts" : "");
  printf(
      "  anchors: %s --no-config --vo=null --ao=null --vd-lavc-threads=1 "
      "CLIP\n"
      "           ffmpeg -re -threads 1 -i CLIP -f null -\n",
      g_config.mpv.empty() ? "mpv" : g_config.mpv.c_str());
  printf(
      "  players: MF = Media Foundation, DS = DirectShow (%s)\n"
      "  CPU = user + sys; wake-ups = voluntary context switches; switches = "
      "voluntary + involuntary; from the child's rusage (wait4), per video "
      "frame of the clip; medians over rounds\n",
      g_config.dshow_module_dir.c_str());
  if (g_mpv_skipped)
    printf("  mpv not installed, anchor skipped\n");
  for (const Clip& clip : g_config.clips) {
    printf("\n  %s: %s, %d frames\n", clip.label.c_str(), clip.path.c_str(),
           clip.frames);
    auto& by_side = g_samples[clip.label];
    double mpv_switches = -1;
    if (!by_side["mpv"].empty()) {
      std::vector<double> v;
      for (const Sample& s : by_side["mpv"])
        v.push_back(s.switches_per_frame);
      mpv_switches = Median(v);
    }
    printf("    %-10s %8s %9s %9s %23s %23s\n", "side", "CPU s", "wake/fr",
           "switch/fr", "/ mpv (target)", "/ ffmpeg -re (target)");
    for (const Side& side : Sides()) {
      const std::vector<Sample>& samples = by_side[side.label];
      if (samples.empty()) {
        printf("    %-10s  (no run completed)\n", side.label.c_str());
        continue;
      }
      std::vector<double> cpu, wake, sw, rm, rp;
      for (const Sample& s : samples) {
        cpu.push_back(s.cpu_s);
        wake.push_back(s.wakeups_per_frame);
        sw.push_back(s.switches_per_frame);
        rm.push_back(s.ratio_mpv);
        rp.push_back(s.ratio_paced);
      }
      printf("    %-10s %8.3f %9.1f %9.1f", side.label.c_str(), Median(cpu),
             Median(wake), Median(sw));
      if (side.anchor) {
        printf("\n");
        continue;
      }
      const double target =
          side.mode == "shared" ? kMpvTargetShared : kMpvTargetPaint;
      char mpv_text[64] = "skipped";
      if (mpv_switches >= 0) {
        snprintf(mpv_text, sizeof(mpv_text), "%.3f (<= %.2f %s)", Median(rm),
                 target, Verdict(Median(rm) <= target));
      }
      char paced_text[64];
      snprintf(paced_text, sizeof(paced_text), "%.3f (<= %.2f %s)", Median(rp),
               kPacedTarget, Verdict(Median(rp) <= kPacedTarget));
      printf(" %23s %23s", mpv_text, paced_text);
      if (mpv_switches >= 0) {
        printf("  switches <= mpv's %.1f: %s", mpv_switches,
               Verdict(Median(sw) <= mpv_switches));
      }
      printf("  (%d frames shown)\n", samples.back().frames_presented);
    }
  }
  printf("\n");
  for (const char* mode : {"paint", "shared"}) {
    const std::vector<double>& ms = g_ttff_ms[mode];
    if (ms.empty())
      continue;
    printf(
        "  time from NPP_New to the first presented frame (%s, MF, local "
        "file, %zu runs): median %.1f ms (min %.1f, max %.1f; target about "
        "%.0f ms)\n",
        mode, ms.size(), Median(ms), *std::min_element(ms.begin(), ms.end()),
        *std::max_element(ms.begin(), ms.end()), kFirstFrameTargetMs);
  }
  printf(
      "  peak RSS while playing for %.1f s (paint, MF, %dx%d window; target "
      "< %.0f MiB, flat as the file grows):\n",
      g_config.rss_play_seconds, kBigWidth, kBigHeight, kPeakRssTargetMib);
  for (const auto& [label, rss] : g_rss) {
    printf(
        "    %-7s file %.1f MiB: peak RSS %.1f MiB (%s; %.1f MiB delivered, "
        "%.1f s of media, %d frames)\n",
        label.c_str(), rss.file_mib, rss.peak_mib,
        Verdict(rss.peak_mib < kPeakRssTargetMib), rss.delivered_mib,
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
  g_config.rounds = g_config.quick ? 1 : kDefaultRounds;
  if (const char* rounds = getenv("NPM_BENCH_ROUNDS")) {
    if (atoi(rounds) > 0)
      g_config.rounds = atoi(rounds);
  }
  if (g_config.ffmpeg.empty())
    g_config.ffmpeg = "/usr/bin/ffmpeg";
  if (g_config.ffprobe.empty())
    g_config.ffprobe = "/usr/bin/ffprobe";

  base::ScopedTempDir temp;
  if (!temp.CreateUniqueTempDir()) {
    fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  g_config.temp_dir = temp.path();
  if (!Executable(g_config.mpv)) {
    printf("mpv not installed, anchor skipped\n");
    g_mpv_skipped = true;
  }
  if (!PrepareMedia())
    return 1;

  const int first_frames = g_config.quick ? 3 : 5;
  auto once = [](benchmark::internal::Benchmark* b, int repetitions) {
    b->Iterations(1)
        ->Repetitions(repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (repetitions > 1)
      b->ReportAggregatesOnly(true);
  };
  for (const Clip& clip : g_config.clips) {
    once(benchmark::RegisterBenchmark(("Round/" + clip.label).c_str(), BM_Round,
                                      clip),
         g_config.rounds);
  }
  for (const char* mode : {"paint", "shared"}) {
    once(benchmark::RegisterBenchmark(
             (std::string("FirstFrame/") + mode).c_str(), BM_FirstFrame,
             std::string(mode)),
         first_frames);
  }
  once(benchmark::RegisterBenchmark("PeakRss/40MiB", BM_PeakRss,
                                    std::string("40MiB"), g_config.big40),
       1);
  if (!g_config.big400.empty()) {
    once(benchmark::RegisterBenchmark("PeakRss/400MiB", BM_PeakRss,
                                      std::string("400MiB"), g_config.big400),
         1);
  }

  // Repetitions run interleaved, so a burst of load on a shared machine
  // falls on both clips alike; each round measures its own anchors.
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
