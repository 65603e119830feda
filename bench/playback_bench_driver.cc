// The process the playback benchmark measures: loads the plug-in into the
// browser host, plays one local file in one element and writes what it saw
// to a result file. The benchmark spawns it and reads its CPU time and peak
// RSS from wait4, so this program does nothing the host would not do: no
// progress output, and its own thread wakes only on the plug-in's time
// updates and for the end check, never per frame.
//
// Usage:
//   playback_bench_driver --plugin PATH --file PATH --result PATH
//       [--mode paint|shared] [--width W] [--height H] [--rate R]
//       [--play-for SECONDS] [--first-frame-only]
// The environment must already point the plug-in at its modules
// (NPMEDIA_MODULE_DIR) and at an audio output (NPMEDIA_AUDIO).
//
// The result file holds "key value" lines: ok, ttff_ms, frames,
// bytes_delivered, end_time, duration, end.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/browser.h"
#include "host/element_observer.h"
#include "host/media_element.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace {

struct DriverOptions {
  std::string plugin;
  std::string file;
  std::string result;
  bool shared = false;
  int width = 1920;
  int height = 1080;
  double rate = 1.0;
  double play_for = 0.0;  // 0: to the end
  bool first_frame_only = false;
};

bool ParseArgs(int argc, char** argv, DriverOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--first-frame-only") {
      options->first_frame_only = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "playback_bench_driver: %s needs a value\n", arg.c_str());
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--plugin") {
      options->plugin = value;
    } else if (arg == "--file") {
      options->file = value;
    } else if (arg == "--result") {
      options->result = value;
    } else if (arg == "--mode") {
      if (value != "paint" && value != "shared") {
        fprintf(stderr, "playback_bench_driver: bad --mode %s\n",
                value.c_str());
        return false;
      }
      options->shared = value == "shared";
    } else if (arg == "--width") {
      options->width = atoi(value.c_str());
    } else if (arg == "--height") {
      options->height = atoi(value.c_str());
    } else if (arg == "--rate") {
      options->rate = atof(value.c_str());
    } else if (arg == "--play-for") {
      options->play_for = atof(value.c_str());
    } else {
      fprintf(stderr, "playback_bench_driver: unknown option %s\n",
              arg.c_str());
      return false;
    }
  }
  if (options->plugin.empty() || options->file.empty() ||
      options->result.empty() || options->width <= 0 || options->height <= 0 ||
      options->rate <= 0 || options->play_for < 0) {
    fprintf(stderr,
            "usage: playback_bench_driver --plugin PATH --file PATH "
            "--result PATH [--mode paint|shared] [--width W] [--height H] "
            "[--rate R] [--play-for S] [--first-frame-only]\n");
    return false;
  }
  return true;
}

std::string FileUrl(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                       c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

std::string MimeTypeOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "webm")
    return "video/webm";
  return "video/mp4";
}

// Notes the first presented frame; called on the host's plug-in thread.
class FirstFrameObserver : public host::ElementObserver {
 public:
  void OnInitialized(host::MediaElement* element, bool success) override {
    base::AutoLock hold(frame_lock_);
    if (!success)
      failed_ = true;
    changed_.Broadcast();
  }
  void OnPainted(host::MediaElement* element) override {
    // Only a paint that follows an invalidation shows a frame.
    if (element->stats().invalidations > 0)
      NoteFrame();
  }
  // Only the arrival of frames matters here, as for a player that shows
  // them when it composites, not on every framepresented.
  bool WantsSharedFramePlanes(host::MediaElement* element) override {
    return false;
  }
  void OnSharedFrame(host::MediaElement* element,
                     const host::SharedFrame& frame) override {
    NoteFrame();
  }

  void OnTimeUpdate(host::MediaElement* element) override {
    base::AutoLock hold(frame_lock_);
    ++time_updates_;
    changed_.Broadcast();
  }

  // Waits until the next time update, a failure or |deadline|; false once a
  // failure was seen. Frames do not wake this wait, so the driver's own
  // thread costs nothing per frame.
  bool WaitForUpdate(base::TimeTicks deadline) {
    base::AutoLock hold(frame_lock_);
    const int64_t seen = time_updates_;
    while (!failed_ && time_updates_ == seen) {
      const base::TimeTicks now = base::TimeTicks::Now();
      if (now >= deadline)
        break;
      changed_.TimedWait(deadline - now);
    }
    return !failed_;
  }

  // Waits until the first frame (true) or a failure or the timeout (false).
  bool WaitForFirstFrame(base::TimeDelta timeout, base::TimeTicks* at) {
    const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
    base::AutoLock hold(frame_lock_);
    while (!has_frame_ && !failed_) {
      const base::TimeTicks now = base::TimeTicks::Now();
      if (now >= deadline)
        return false;
      changed_.TimedWait(deadline - now);
    }
    *at = first_frame_at_;
    return has_frame_;
  }

 private:
  void NoteFrame() {
    const base::TimeTicks now = base::TimeTicks::Now();
    base::AutoLock hold(frame_lock_);
    if (!has_frame_) {
      has_frame_ = true;
      first_frame_at_ = now;
      changed_.Broadcast();
    }
  }

  base::Lock frame_lock_;  // guards the fields below
  base::ConditionVariable changed_{&frame_lock_};
  bool has_frame_ = false;
  bool failed_ = false;
  int64_t time_updates_ = 0;
  base::TimeTicks first_frame_at_;
};

struct Outcome {
  bool ok = false;
  double ttff_ms = -1;
  int frames = 0;
  int64_t bytes_delivered = 0;
  float end_time = 0;
  float duration = 0;
  std::string end = "not started";
};

// The plug-in refreshes its time twice a second: once it sits at the end for
// longer than two refreshes, the media has ended.
constexpr float kEndTolerance = 0.25f;
constexpr base::TimeDelta kEndQuietTime =
    base::TimeDelta::FromMilliseconds(1200);
constexpr base::TimeDelta kStallTime = base::TimeDelta::FromSeconds(15);

void Play(const DriverOptions& options, Outcome* outcome) {
  char resolved[PATH_MAX];
  if (!realpath(options.file.c_str(), resolved)) {
    outcome->end = "cannot resolve the file";
    return;
  }
  std::string error;
  auto browser =
      host::Browser::Load(options.plugin, host::BrowserOptions(), &error);
  if (!browser) {
    outcome->end = "cannot load the plug-in: " + error;
    return;
  }
  FirstFrameObserver observer;
  host::Browser::ElementParams params;
  params.mime_type = MimeTypeOf(options.file);
  params.src = FileUrl(resolved);
  params.surface_mode = options.shared ? host::SurfaceMode::kSharedSurfaces
                                       : host::SurfaceMode::kPaint;
  params.observer = &observer;

  // The clock starts at NPP_New.
  const base::TimeTicks started = base::TimeTicks::Now();
  host::MediaElement* element = browser->CreateElement(params);
  if (!element) {
    outcome->end = "NPP_New failed";
    return;
  }
  element->SetWindow(options.width, options.height);
  if (options.rate != 1.0)
    element->SetRate(static_cast<float>(options.rate));
  element->Play();

  base::TimeTicks first_frame_at;
  if (!observer.WaitForFirstFrame(base::TimeDelta::FromSeconds(30),
                                  &first_frame_at)) {
    outcome->end = "no frame was presented";
    element->Destroy();
    return;
  }
  outcome->ttff_ms = (first_frame_at - started).InMillisecondsF();

  auto frames = [&](const host::ElementStats& stats) {
    return options.shared ? stats.frames_presented : stats.invalidations;
  };
  const base::TimeDelta play_for =
      base::TimeDelta::FromSecondsD(options.play_for);
  float last_time = -1;
  base::TimeTicks last_change = base::TimeTicks::Now();
  outcome->ok = true;
  outcome->end = "first frame";
  float duration = 0;
  while (!options.first_frame_only) {
    // Woken by each time update; otherwise at the first moment one of the
    // ends below can hold.
    base::TimeTicks deadline = last_change + kStallTime;
    if (options.play_for > 0)
      deadline = std::min(deadline, started + play_for);
    if (duration > 0 && last_time >= duration - kEndTolerance)
      deadline = std::min(deadline, last_change + kEndQuietTime);
    if (!observer.WaitForUpdate(deadline)) {
      outcome->ok = false;
      outcome->end = "the media failed";
      break;
    }
    const base::TimeTicks now = base::TimeTicks::Now();
    if (options.play_for > 0 && now - started >= play_for) {
      outcome->end = "played for the set time";
      break;
    }
    const float time = element->GetCurrentTime();
    duration = element->GetDuration();
    if (time != last_time) {
      last_time = time;
      last_change = now;
    }
    if (options.play_for <= 0 && duration > 0 &&
        time >= duration - kEndTolerance &&
        now - last_change >= kEndQuietTime) {
      outcome->end = "end of media";
      break;
    }
    if (now - last_change >= kStallTime) {
      outcome->ok = false;
      outcome->end = "stalled";
      break;
    }
  }
  const host::ElementStats stats = element->stats();
  outcome->frames = frames(stats);
  outcome->bytes_delivered = stats.bytes_delivered;
  outcome->end_time = element->GetCurrentTime();
  outcome->duration = element->GetDuration();
  element->Destroy();
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  if (!ParseArgs(argc, argv, &options))
    return 2;
  Outcome outcome;
  Play(options, &outcome);
  FILE* out = fopen(options.result.c_str(), "w");
  if (!out) {
    fprintf(stderr, "playback_bench_driver: cannot write %s\n",
            options.result.c_str());
    return 1;
  }
  fprintf(out, "ok %d\nttff_ms %.3f\nframes %d\nbytes_delivered %lld\n",
          outcome.ok ? 1 : 0, outcome.ttff_ms, outcome.frames,
          static_cast<long long>(outcome.bytes_delivered));
  fprintf(out, "end_time %.3f\nduration %.3f\nend %s\n", outcome.end_time,
          outcome.duration, outcome.end.c_str());
  fclose(out);
  if (!outcome.ok)
    fprintf(stderr, "playback_bench_driver: %s\n", outcome.end.c_str());
  return outcome.ok ? 0 : 1;
}
