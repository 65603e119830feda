#include "tools/npmedia_play/player.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/media_modules.h"
#include "host/resource_url.h"
#if !defined(_WIN32)
#include "platform/audio/audio_output.h"
#endif
#include "platform/base/logging.h"
#include "tools/npmedia_play/exit_codes.h"
#include "tools/npmedia_play/file_checks.h"
#include "tools/npmedia_play/png_file.h"

namespace npmedia_play {

namespace {

// How often the loop looks at the instance when nothing wakes it.
constexpr base::TimeDelta kPollPeriod = base::TimeDelta::FromMilliseconds(100);
// The window until the video size is known.
constexpr int32_t kInitialWidth = 320;
constexpr int32_t kInitialHeight = 240;
// The plug-in refreshes its time every 500 ms: once the time has reached the
// end and stayed put for longer than two ticks, the media has ended.
constexpr float kEndTolerance = 0.25f;
constexpr base::TimeDelta kEndQuietTime =
    base::TimeDelta::FromMilliseconds(1200);
// Without a known duration, all bytes in and the time still this long.
constexpr base::TimeDelta kEndQuietTimeUnknownDuration =
    base::TimeDelta::FromSeconds(3);
// Before initialisation the wait for a byte or an event is a little longer
// than the stall limit, so a connection that cannot be made reports as such.
constexpr base::TimeDelta kNoAnswerExtra = base::TimeDelta::FromSeconds(5);
// Paused: how long to wait for the first frame once ready.
constexpr base::TimeDelta kFirstFrameWait = base::TimeDelta::FromSeconds(10);

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
}

std::string Seconds(double seconds) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.2f s", seconds);
  return buffer;
}

// ": reason", or nothing without one.
std::string Because(const std::string& reason) {
  return reason.empty() ? std::string() : ": " + reason;
}

bool InBufferedRange(const std::vector<NPMediaTimeRange>& ranges, float time) {
  for (const NPMediaTimeRange& range : ranges) {
    if (time >= range.start && time <= range.end)
      return true;
  }
  return false;
}

}  // namespace

Player::Player(const PlayOptions& options,
               FILE* out,
               FILE* err,
               const std::atomic<bool>* interrupt)
    : options_(options),
      out_(out),
      err_(err),
      interrupt_(interrupt),
      progress_(out,
                ProgressPrinter::ModeFor(out, options.quiet),
                base::TimeDelta::FromMilliseconds(200),
                base::TimeDelta::FromSeconds(1)),
      paused_(options.paused),
      muted_(options.muted),
      volume_(options.has_volume ? options.volume : 1.0),
      rate_(options.rate) {}

Player::~Player() {
  // The browser destroys the element before its threads stop, so no
  // observer call can reach a half-destroyed player.
  browser_.reset();
  window_.reset();
}

std::string Player::FileUrlForPath(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute_path) {
    if (IsUnreserved(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

void Player::Error(const std::string& message) {
  progress_.Finish();
  fprintf(err_, "npmedia-play: %s\n", message.c_str());
  fflush(err_);
}

int Player::PrepareSource(std::string* url) {
  host::ResourceUrl resource;
  std::string error;
  if (!host::ParseResourceUrl(options_.source, &resource, &error)) {
    Error("cannot open '" + options_.source + "': " + error);
    return kExitSourceUnavailable;
  }
  if (resource.kind == host::ResourceUrl::Kind::kHttp) {
    // Reachability shows when the host opens the stream.
    *url = options_.source;
    return kExitOk;
  }
  const std::string& path = resource.location;
  const char* what = options_.source_is_sample ? "the built-in sample " : "";
  std::string why;
  const PathKind kind = KindOfPath(path, &why);
  if (kind == PathKind::kMissing) {
    Error(std::string("cannot open ") + what + "'" + path + "': " + why +
          (options_.source_is_sample
               ? " (build the player to generate it: tools/build release "
                 "npmedia-play)"
               : ""));
    return kExitSourceUnavailable;
  }
  if (kind != PathKind::kFile) {
    Error(std::string("cannot play ") + what + "'" + path +
          "': not a regular file");
    return kExitSourceUnavailable;
  }
  if (!CanReadFile(path, &why)) {
    Error(std::string("cannot read ") + what + "'" + path + "': " + why);
    return kExitSourceUnavailable;
  }
  std::string resolved;
  if (!AbsolutePathForUrl(path, &resolved, &why)) {
    Error("cannot resolve '" + path + "': " + why);
    return kExitSourceUnavailable;
  }
  *url = FileUrlForPath(resolved);
  return kExitOk;
}

int Player::PrepareOutputs() {
  std::string why;
  if (!options_.snapshot_path.empty()) {
    // Only the directory is checked now; the file is written at the end.
    std::string dir = DirectoryOf(options_.snapshot_path);
    if (KindOfPath(dir, &why) != PathKind::kDirectory) {
      Error("cannot write --snapshot '" + options_.snapshot_path +
            "': no directory '" + dir + "'");
      return kExitBadOptions;
    }
  }
  if (!options_.snapshots_dir.empty()) {
    const std::string& dir = options_.snapshots_dir;
    if (!MakeDirectory(dir, &why)) {
      Error("cannot make --snapshots directory '" + dir + "': " + why);
      return kExitBadOptions;
    }
    if (KindOfPath(dir, &why) != PathKind::kDirectory) {
      Error("--snapshots '" + dir + "' is not a directory");
      return kExitBadOptions;
    }
  }
  return kExitOk;
}

#if defined(_WIN32)
int Player::PrepareAudio() {
  // The system's renderer plays the sound; the options parser has taken
  // system or null (which mutes it), and nothing here opens a device.
  return kExitOk;
}
#else
int Player::PrepareAudio() {
  std::string audio = options_.audio;
  const char* from = "--audio";
  if (audio.empty()) {
    const char* env = getenv(audio::kAudioEnvironmentVariable);
    audio = env ? env : "";
    from = "NPMEDIA_AUDIO";
  }
  if (audio.empty()) {
    // Nobody chose: sound through SDL with a window, when there is a device.
    std::string chosen = "null";
    if (window_) {
      std::string why;
      std::unique_ptr<audio::AudioOutput> output =
          audio::CreateOutputFromDescription("sdl", &why);
      if (output && output->Open(48000, 2, &why)) {
        chosen = "sdl";
      } else {
        fprintf(err_,
                "npmedia-play: no sound device (%s); playing with null "
                "audio\n",
                why.c_str());
        fflush(err_);
      }
      if (output)
        output->Close();
    }
    // The plug-in's renderers read it when they start.
    setenv(audio::kAudioEnvironmentVariable, chosen.c_str(), 1);
    return kExitOk;
  }
  if (audio == "null")
    return kExitOk;
  std::string error;
  if (audio.rfind("wav", 0) == 0) {
    // The file is made when the media's format is known; its place must
    // take it. Trying now would leave a file behind on a failed run.
    const std::string path = audio.substr(audio.find(':') + 1);
    const std::string dir = DirectoryOf(path);
    std::string why;
    const PathKind kind = KindOfPath(path, &why);
    if (kind != PathKind::kMissing) {
      if (kind != PathKind::kFile)
        error = "'" + path + "' is not a regular file";
      else if (!CanWrite(path, &why))
        error = "'" + path + "': " + why;
    } else if (KindOfPath(dir, &why) != PathKind::kDirectory) {
      error = "no directory '" + dir + "' for '" + path + "'";
    } else if (!CanWrite(dir, &why)) {
      error = "cannot write in '" + dir + "': " + why;
    }
  } else {
    std::unique_ptr<audio::AudioOutput> output =
        audio::CreateOutputFromDescription(audio, &error);
    if (output) {
      // A device is opened and let go again; the plug-in's renderer opens
      // it for real.
      if (output->Open(48000, 2, &error))
        error.clear();
      output->Close();
    }
  }
  if (error.empty())
    return kExitOk;
  Error(std::string("cannot open the audio output ") + from + " '" + audio +
        "': " + error);
  return kExitBadOptions;
}
#endif

// --- observer (plug-in thread) ----------------------------------------------

void Player::NoteEvent(const std::function<void(Events*)>& change) {
  {
    base::AutoLock hold(events_lock_);
    change(&events_);
    ++events_.sequence;
    events_changed_.Broadcast();
  }
  if (window_)
    window_->Wake();
}

void Player::OnInitialized(host::MediaElement* element, bool success) {
  NoteEvent([success](Events* e) {
    ++e->initialized_calls;
    if (success) {
      e->initialized_ok = true;
    } else {
      if (e->initialized_ok)
        e->init_failed_after_ok = true;
      e->initialized_failed = true;
    }
  });
}

void Player::OnStreamOpened(host::MediaElement* element,
                            const std::string& url,
                            uint32_t length,
                            bool seekable) {
  NoteEvent([](Events* e) { ++e->streams_opened; });
}

void Player::OnStreamEnded(host::MediaElement* element,
                           const std::string& url,
                           host::StreamEnd end,
                           const std::string& reason) {
  NoteEvent([end, &reason](Events* e) {
    if (end != host::StreamEnd::kDone && end != host::StreamEnd::kAborted)
      e->stream_failure = reason;
    switch (end) {
      case host::StreamEnd::kOpenFailed:
        e->stream_open_failed = true;
        break;
      case host::StreamEnd::kNetworkError:
        e->stream_network_error = true;
        break;
      case host::StreamEnd::kRefusedByPlugin:
        e->stream_refused = true;
        break;
      case host::StreamEnd::kDone:
      case host::StreamEnd::kAborted:
        break;
    }
  });
}

void Player::OnPainted(host::MediaElement* element) {
  // A paint the player asked for itself, before any frame, shows nothing.
  if (element->stats().invalidations == 0)
    return;
  NoteFirstFrame();
}

void Player::OnSharedFrame(host::MediaElement* element,
                           const host::SharedFrame& frame) {
  NoteFirstFrame();
}

void Player::NoteFirstFrame() {
  base::TimeTicks now = base::TimeTicks::Now();
  {
    // Later frames show in the element's counters at the loop's next poll;
    // waking the loop for each would cost a thread hand-off per frame.
    base::AutoLock hold(events_lock_);
    if (events_.first_frame)
      return;
  }
  NoteEvent([now](Events* e) {
    if (!e->first_frame) {
      e->first_frame = true;
      e->first_frame_at = now;
    }
  });
}

// --- playback ---------------------------------------------------------------

int Player::Frames(const host::ElementStats& stats) const {
  // Each invalidation announces a new frame; with shared surfaces each
  // framepresented does.
  return options_.shared_surfaces ? stats.frames_presented
                                  : stats.invalidations;
}

void Player::Finish(int exit_code,
                    const std::string& failure,
                    const std::string& end_reason) {
  if (finished_)
    return;
  finished_ = true;
  summary_.exit_code = exit_code;
  summary_.failure = failure;
  // The plug-in and the platform log the step that failed; it says more than
  // what the player could see from outside.
  if (exit_code != kExitOk) {
    const std::string reason = base::LastFailureReason();
    if (!reason.empty() && summary_.failure.find(reason) == std::string::npos)
      summary_.failure +=
          summary_.failure.empty() ? reason : " (" + reason + ")";
  }
  summary_.end_reason = end_reason;
}

int Player::Run() {
  std::string url;
  int code = PrepareSource(&url);
  if (code != kExitOk)
    return code;
  code = PrepareOutputs();
  if (code != kExitOk)
    return code;
  OpenWindow();
  code = PrepareAudio();
  if (code != kExitOk)
    return code;
  url_ = url;
  if (!options_.module_dir.empty()) {
    std::string why;
    if (KindOfPath(options_.module_dir, &why) != PathKind::kDirectory) {
      Error("no platform module directory '" + options_.module_dir + "'");
      return kExitPluginFailed;
    }
  }

  host::BrowserOptions browser_options;
  browser_options.bandwidth_limit = options_.bandwidth;
  // The process ends right after playback; keeping the library mapped costs
  // nothing and lets leak reports name the plug-in's frames.
  browser_options.unload_plugin = false;
  std::string error;
  browser_ = host::Browser::Load(options_.plugin_path, browser_options, &error);
  if (!browser_) {
    Error(error);
    Finish(kExitPluginFailed, error, "not started");
    PrintSummary();
    return summary_.exit_code;
  }

  host::Browser::ElementParams params;
  params.mime_type = options_.mime_type.empty() ? GuessMimeType(options_.source)
                                                : options_.mime_type;
  params.src = url_;
  params.surface_mode = options_.shared_surfaces
                            ? host::SurfaceMode::kSharedSurfaces
                            : host::SurfaceMode::kPaint;
  params.observer = this;
  NPError np_error = NPERR_NO_ERROR;
  element_ = browser_->CreateElement(params, &np_error);
  if (!element_) {
    std::string failure =
        "the plug-in could not create an instance (NPP_New "
        "returned " +
        std::to_string(np_error) + ")";
    Error(failure);
    Finish(kExitPluginFailed, failure, "not started");
  } else {
    Play();
  }

  // Stop the instance and the host before the summary, so it reports a
  // clean shutdown.
  browser_.reset();
  element_ = nullptr;
  window_.reset();
  PrintSummary();
  return summary_.exit_code;
}

bool Player::WantsWindow() const {
#if defined(_WIN32)
  // No window in the Windows build (--window is refused).
  return false;
#endif
  if (options_.no_window)
    return false;
  if (options_.window)
    return true;
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const bool display = (x11 && *x11) || (wayland && *wayland);
  return display && isatty(fileno(out_));
}

void Player::OpenWindow() {
  if (!WantsWindow())
    return;
  // The window is named after the media, as a browser tab would be.
  std::string title = options_.source;
  const size_t query = title.find_first_of("?#");
  if (title.find("://") != std::string::npos && query != std::string::npos)
    title.resize(query);
  while (title.size() > 1 && title.back() == '/')
    title.pop_back();
  const size_t slash = title.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < title.size())
    title = title.substr(slash + 1);
  std::string error;
  window_ = VideoWindow::Open(title, &error);
  if (!window_) {
    fprintf(err_, "npmedia-play: no window (%s); playing headless\n",
            error.c_str());
    fflush(err_);
  }
}

void Player::Play() {
  StartPlayback();
  while (!finished_) {
    const Events events = WaitForEvents();
    ++summary_.loop_passes;
    const base::TimeTicks now = base::TimeTicks::Now();
    if (events.sequence != watch_.last_sequence)
      watch_.last_activity = now;
    watch_.last_sequence = events.sequence;
    const host::ElementStats stats = element_->stats();

    if (interrupt_ && interrupt_->load()) {
      Finish(kExitInterrupted, "interrupted", "interrupted");
      break;
    }
    if (CheckFailures(events))
      break;
    if (events.initialized_ok && !ready_)
      OnReady();
    ObserveProgress(stats, now);
    TakePeriodicSnapshot(events, now);
    CheckEnds(events, stats, now);
    if (window() && !finished_)
      UpdateWindow(stats, now);
  }
  SummarizePlayback();
  element_->Destroy();
}

void Player::StartPlayback() {
  element_->SetWindow(kInitialWidth, kInitialHeight);
  // Settings made before the media is ready apply once it is.
  if (options_.rate != 1.0)
    element_->SetRate(static_cast<float>(options_.rate));
  if (options_.has_volume)
    element_->SetVolume(static_cast<float>(options_.volume));
  if (options_.muted)
    element_->SetMuted(true);
  started_ = base::TimeTicks::Now();
  if (options_.paused) {
    // Load and show the first frame, no play: the plug-in starts by itself
    // unless told not to.
    element_->SetAutoStart(false);
    element_->SetPreload(2);
  } else {
    element_->Play();
  }

  watch_ = Watch();
  watch_.last_time_change = started_;
  watch_.last_activity = started_;
  watch_.info.paused = options_.paused;
}

Player::Events Player::WaitForEvents() {
  if (window() && window_->shown()) {
    // Every event also wakes the window, which waits for input too.
    window_->Wait(kPollPeriod, &commands_);
    base::AutoLock hold(events_lock_);
    return events_;
  }
  base::AutoLock hold(events_lock_);
  if (events_.sequence == watch_.last_sequence)
    events_changed_.TimedWait(kPollPeriod);
  return events_;
}

bool Player::CheckFailures(const Events& events) {
  // A download that breaks off after the server answered is a failure after
  // the start, not an unreachable source.
  const std::string cannot_open =
      "cannot open '" + options_.source + "'" + Because(events.stream_failure);
  const std::string download_failed = "the download of '" + options_.source +
                                      "' failed" +
                                      Because(events.stream_failure);
  const bool network_after_start =
      events.stream_network_error && events.streams_opened > 0;
  if (events.initialized_failed) {
    if (events.init_failed_after_ok) {
      Finish(kExitPlaybackFailed,
             network_after_start ? download_failed
                                 : "playback failed after it began",
             "failed");
    } else if (events.stream_open_failed) {
      Finish(kExitSourceUnavailable, cannot_open, "failed");
    } else if (network_after_start) {
      Finish(kExitPlaybackFailed, download_failed, "failed");
    } else if (events.stream_network_error) {
      Finish(kExitSourceUnavailable, cannot_open, "failed");
    } else {
      Finish(kExitUnplayable,
             "the plug-in could not play the media (initialized false)",
             "failed");
    }
    return true;
  }
  if (events.initialized_ok)
    return false;
  if (events.stream_open_failed) {
    Finish(kExitSourceUnavailable, cannot_open, "failed");
    return true;
  }
  if (events.stream_network_error) {
    if (network_after_start)
      Finish(kExitPlaybackFailed, download_failed, "failed");
    else
      Finish(kExitSourceUnavailable, cannot_open, "failed");
    return true;
  }
  if (events.stream_refused) {
    Finish(kExitUnplayable, "the plug-in refused the stream", "failed");
    return true;
  }
  return false;
}

void Player::ObserveProgress(const host::ElementStats& stats,
                             base::TimeTicks now) {
  Watch& w = watch_;
  ProgressInfo& info = w.info;
  info.current_time = element_->GetCurrentTime();
  info.duration = element_->GetDuration();
  info.seeking = element_->IsSeeking();
  info.bytes_loaded = element_->GetBytesLoaded();
  info.total_bytes = element_->GetTotalBytes();
  info.buffered = element_->GetBufferedRanges();
  info.frames = Frames(stats);
  progress_.Update(info, now, false);
  w.all_loaded = info.total_bytes > 0 && info.bytes_loaded >= info.total_bytes;
  if (info.current_time != w.last_time) {
    if (ready_ && w.last_time >= 0)
      w.time_moved = true;
    w.last_time = info.current_time;
    w.last_time_change = now;
    // Only a clock that plays bytes which are there is progress.
    const bool backed =
        (info.duration <= 0 ||
         info.current_time <= info.duration + kEndTolerance) &&
        (w.all_loaded || InBufferedRange(info.buffered, info.current_time));
    if (backed)
      w.last_activity = now;
  }
  // Bytes arriving at the host count as activity even before the plug-in
  // reports them, and so does every frame presented.
  w.bytes = std::max<int64_t>(info.bytes_loaded, stats.bytes_delivered);
  if (w.bytes != w.last_bytes) {
    w.last_bytes = w.bytes;
    w.last_activity = now;
  }
  if (info.frames != w.last_frames) {
    w.last_frames = info.frames;
    w.last_activity = now;
  }
}

void Player::TakePeriodicSnapshot(const Events& events, base::TimeTicks now) {
  // From the first frame on.
  if (options_.snapshots_dir.empty() || !events.first_frame ||
      snapshots_failed_)
    return;
  if (snapshot_index_ == 0)
    next_snapshot_at_ = events.first_frame_at;
  if (now < next_snapshot_at_)
    return;
  char name[32];
  snprintf(name, sizeof(name), "/snapshot-%04d.png", snapshot_index_ + 1);
  std::string path = options_.snapshots_dir + name;
  if (WriteSnapshot(path)) {
    ++snapshot_index_;
    summary_.snapshots_written = snapshot_index_;
    progress_.Note("snapshot: " + path);
  } else {
    snapshots_failed_ = true;
  }
  next_snapshot_at_ =
      next_snapshot_at_ + base::TimeDelta::FromSecondsD(options_.every_seconds);
  if (next_snapshot_at_ < now)
    next_snapshot_at_ = now;
}

void Player::CheckEnds(const Events& events,
                       const host::ElementStats& stats,
                       base::TimeTicks now) {
  if (options_.play_for_seconds > 0 &&
      now - started_ >=
          base::TimeDelta::FromSecondsD(options_.play_for_seconds))
    FinishPlayFor();
  else if (!ready_)
    CheckNoAnswer(events, stats, now);
  else if (window() && paused_)
    return;  // held until the person plays on or quits
  else if (options_.paused && !window())
    CheckPausedFrame(events, stats, now);
  else
    CheckEndOfMedia(events, now);
}

void Player::FinishPlayFor() {
  // A run in which nothing played has not played.
  const std::string within =
      " within --play-for " + Seconds(options_.play_for_seconds);
  if (!ready_) {
    Finish(kExitPlaybackFailed,
           "nothing played: the media was not ready" + within + " (" +
               std::to_string(watch_.bytes) + " bytes arrived)",
           "not ready");
  } else if (!options_.paused && watch_.info.frames == 0 &&
             (summary_.has_video || !watch_.time_moved)) {
    Finish(kExitPlaybackFailed,
           "nothing played: no frame was presented and the time did not "
           "move" +
               within,
           "nothing played");
  } else {
    Finish(kExitOk, "", "played for " + Seconds(options_.play_for_seconds));
  }
}

void Player::CheckNoAnswer(const Events& events,
                           const host::ElementStats& stats,
                           base::TimeTicks now) {
  const base::TimeDelta quiet = now - watch_.last_activity;
  if (quiet <
      base::TimeDelta::FromSecondsD(options_.stall_seconds) + kNoAnswerExtra)
    return;
  const std::string quiet_for = Seconds(quiet.InSecondsF());
  if (stats.requested_urls.empty()) {
    Finish(kExitPluginFailed, "the plug-in never asked for the media",
           "failed");
  } else if (stats.streams_done > 0) {
    Finish(kExitUnplayable,
           "the plug-in received the media and did not initialise", "failed");
  } else if (events.streams_opened > 0) {
    Finish(kExitPlaybackFailed,
           "the download of '" + options_.source + "' stalled: no data for " +
               quiet_for + " (" + std::to_string(watch_.bytes) +
               " bytes arrived)",
           "stalled");
  } else {
    Finish(kExitSourceUnavailable,
           "no answer from '" + options_.source + "' for " + quiet_for,
           "failed");
  }
}

void Player::CheckPausedFrame(const Events& events,
                              const host::ElementStats& stats,
                              base::TimeTicks now) {
  // With --play-for the frame is held until then; otherwise the run ends
  // once the (sought) frame is shown.
  if (options_.play_for_seconds > 0)
    return;
  const bool frame_shown =
      events.first_frame && (!seek_issued_ || Frames(stats) > frames_at_seek_);
  if (!watch_.info.seeking && (frame_shown || !summary_.has_video)) {
    Finish(kExitOk, "",
           frame_shown ? "first frame shown (paused)"
                       : "ready (paused, no video)");
  } else if (now - ready_at_ >= kFirstFrameWait) {
    Finish(kExitOk, "", "ready (paused; no frame was presented)");
  }
}

void Player::CheckEndOfMedia(const Events& events, base::TimeTicks now) {
  const ProgressInfo& info = watch_.info;
  const base::TimeDelta quiet = now - watch_.last_time_change;
  // At the end the time stands still; a clock that ran past the end of
  // media whose bytes are all in has ended too.
  if (!info.seeking && info.duration > 0 &&
      info.current_time >= info.duration - kEndTolerance &&
      (quiet >= kEndQuietTime ||
       (watch_.all_loaded &&
        info.current_time > info.duration + kEndTolerance))) {
    Finish(kExitOk, "", "end of media");
    return;
  }
  if (!info.seeking && info.duration <= 0 && info.current_time > 0 &&
      watch_.all_loaded && quiet >= kEndQuietTimeUnknownDuration) {
    Finish(kExitOk, "", "end of media");
    return;
  }
  const base::TimeDelta idle = now - watch_.last_activity;
  if (idle >= base::TimeDelta::FromSecondsD(options_.stall_seconds)) {
    std::string why = "playback stalled at " + Seconds(info.current_time) +
                      ": no data and no frame for " +
                      Seconds(idle.InSecondsF()) + " (" +
                      std::to_string(watch_.bytes) + " of " +
                      std::to_string(info.total_bytes) + " bytes)";
    if (events.stream_network_error)
      why += "; the download failed" + Because(events.stream_failure);
    Finish(kExitPlaybackFailed, why, "stalled");
  }
}

void Player::SummarizePlayback() {
  // Final figures, while the instance is still there.
  ProgressInfo info = watch_.info;
  info.current_time = element_->GetCurrentTime();
  info.duration = element_->GetDuration();
  info.bytes_loaded = element_->GetBytesLoaded();
  info.total_bytes = element_->GetTotalBytes();
  info.buffered = element_->GetBufferedRanges();
  const host::ElementStats stats = element_->stats();
  info.frames = Frames(stats);
  info.seeking = false;
  if (ready_)
    progress_.Update(info, base::TimeTicks::Now(), true);
  progress_.Finish();

  summary_.frames_presented = info.frames;
  summary_.end_position = info.current_time;
  summary_.duration = info.duration;
  summary_.bytes_loaded = info.bytes_loaded;
  summary_.total_bytes = info.total_bytes;
  {
    base::AutoLock hold(events_lock_);
    if (events_.first_frame) {
      summary_.time_to_first_frame =
          (events_.first_frame_at - started_).InSecondsF();
    }
  }

  if (!options_.snapshot_path.empty() &&
      (summary_.exit_code == kExitOk ||
       summary_.exit_code == kExitPlaybackFailed)) {
    if (WriteSnapshot(options_.snapshot_path))
      summary_.snapshot_written = options_.snapshot_path;
  }
  if (!output_error_.empty()) {
    if (summary_.exit_code == kExitOk) {
      summary_.exit_code = kExitPlaybackFailed;
      summary_.failure = output_error_;
    } else if (summary_.exit_code != kExitInterrupted) {
      summary_.failure += "; " + output_error_;
    }
  }
  if (summary_.exit_code != kExitOk && summary_.exit_code != kExitInterrupted)
    Error(summary_.failure);
}

void Player::OnReady() {
  ready_ = true;
  ready_at_ = base::TimeTicks::Now();
  summary_.initialized = true;
  summary_.has_video = element_->HasVideo();
  summary_.has_audio = element_->HasAudio();
  summary_.back_end = host::MediaBackEndInUse();
  int32_t width = 0, height = 0;
  element_->GetVideoSize(&width, &height);
  summary_.video_width = width;
  summary_.video_height = height;
  if (width > 0 && height > 0 && width <= host::PaintSurface::kMaxDimension &&
      height <= host::PaintSurface::kMaxDimension &&
      (width != kInitialWidth || height != kInitialHeight)) {
    // Snapshots show the frame at its own size; a new bitmap starts black, so
    // let the plug-in paint the current frame into it.
    element_->SetWindow(width, height);
    if (!options_.shared_surfaces)
      element_->Paint();
  }
  if (options_.has_seek) {
    frames_at_seek_ = Frames(element_->stats());
    element_->SeekToSecond(static_cast<float>(options_.seek_seconds));
    seek_issued_ = true;
    summary_.start_position = static_cast<float>(options_.seek_seconds);
  }
}

void Player::UpdateWindow(const host::ElementStats& stats,
                          base::TimeTicks now) {
  if (!window_->shown()) {
    if (!ready_)
      return;
    int32_t width = summary_.video_width;
    int32_t height = summary_.video_height;
    if (width <= 0 || height <= 0) {
      width = kInitialWidth;
      height = kInitialHeight;
    }
    std::string error;
    if (!window_->Show(width, height, &error)) {
      fprintf(err_, "npmedia-play: no window (%s); playing headless\n",
              error.c_str());
      fflush(err_);
      // Kept, unshown, until the browser is gone: the plug-in thread may
      // still be waking it.
      window_failed_ = true;
      return;
    }
  }
  std::vector<WindowCommand> commands;
  commands.swap(commands_);
  for (const WindowCommand& command : commands) {
    HandleCommand(command, now);
    if (finished_)
      return;
  }
  const int frames = Frames(stats);
  bool first = false;
  if (frames != frames_in_window_) {
    FrameImage image;
    if (TakeFrame(&image)) {
      window_->SetFrame(image);
      first = !window_has_frame_;
      window_has_frame_ = true;
      frames_in_window_ = frames;
    }
  }
  BarState bar;
  bar.current_time = watch_.info.current_time;
  bar.duration = watch_.info.duration;
  bar.buffered = watch_.info.buffered;
  bar.paused = paused_;
  window_->Draw(bar, now);
  if (first)
    progress_.Note("window: first frame shown");
}

void Player::HandleCommand(const WindowCommand& command, base::TimeTicks now) {
  using Kind = WindowCommand::Kind;
  const float position = element_->GetCurrentTime();
  const float duration = element_->GetDuration();
  char text[64];
  switch (command.kind) {
    case Kind::kTogglePause:
      if (paused_) {
        element_->Play();
        paused_ = false;
        // Time spent paused is no stall.
        watch_.last_activity = now;
        watch_.last_time_change = now;
        progress_.Note("playing from " + Seconds(position));
      } else {
        element_->Pause();
        paused_ = true;
        progress_.Note("paused at " + Seconds(position));
      }
      watch_.info.paused = paused_;
      break;
    case Kind::kSeekBy:
    case Kind::kSeekTo: {
      if (command.kind == Kind::kSeekTo && duration <= 0)
        break;
      double target = command.kind == Kind::kSeekBy ? position + command.value
                                                    : command.value * duration;
      target = std::max(0.0, target);
      if (duration > 0)
        target = std::min<double>(target, duration);
      element_->SeekToSecond(static_cast<float>(target));
      watch_.last_activity = now;
      watch_.last_time_change = now;
      progress_.Note("seek to " + Seconds(target));
      break;
    }
    case Kind::kVolumeBy:
      volume_ = std::clamp(std::round((volume_ + command.value) * 100) / 100,
                           0.0, 1.0);
      element_->SetVolume(static_cast<float>(volume_));
      snprintf(text, sizeof(text), "volume %.2f", volume_);
      progress_.Note(text);
      break;
    case Kind::kToggleMute:
      muted_ = !muted_;
      element_->SetMuted(muted_);
      progress_.Note(muted_ ? "muted" : "sound on");
      break;
    case Kind::kSlower:
    case Kind::kFaster: {
      static constexpr double kRates[] = {0.25, 0.5, 0.75, 1.0,     1.25,
                                          1.5,  2.0, 4.0,  kMaxRate};
      double next = rate_;
      if (command.kind == Kind::kFaster) {
        for (double r : kRates) {
          if (r > rate_ + 1e-9) {
            next = r;
            break;
          }
        }
      } else {
        for (double r : kRates) {
          if (r < rate_ - 1e-9)
            next = r;
        }
      }
      rate_ = next;
      element_->SetRate(static_cast<float>(rate_));
      snprintf(text, sizeof(text), "rate %.2f", rate_);
      progress_.Note(text);
      break;
    }
    case Kind::kQuit:
      Finish(kExitOk, "", "quit");
      break;
  }
}

bool Player::TakeFrame(FrameImage* image) {
  {
    base::AutoLock hold(events_lock_);
    if (!events_.first_frame)
      return false;
  }
  if (options_.shared_surfaces) {
    host::SharedFrame frame;
    return element_->LastSharedFrame(&frame) &&
           FrameImageFromSharedFrame(frame, image);
  }
  host::PixelSnapshot pixels;
  return element_->Snapshot(&pixels) && FrameImageFromBgra(pixels, image);
}

bool Player::WriteSnapshot(const std::string& path) {
  FrameImage image;
  if (!TakeFrame(&image)) {
    if (output_error_.empty())
      output_error_ = "no frame was presented; '" + path + "' not written";
    return false;
  }
  std::string error;
  if (!WritePng(image, path, &error)) {
    if (output_error_.empty())
      output_error_ = error;
    return false;
  }
  return true;
}

void Player::PrintSummary() {
  const PlaySummary& s = summary_;
  std::string text = "summary:\n";
  text += "  source: " + options_.source + "\n";
  text += "  initialised: " + std::string(s.initialized ? "yes" : "no") +
          (s.initialized || s.failure.empty() ? "" : " (" + s.failure + ")") +
          "\n";
  char line[256];
  if (s.has_video) {
    snprintf(line, sizeof(line), "  video: %dx%d\n", s.video_width,
             s.video_height);
    text += line;
  } else {
    text += "  video: none\n";
  }
  text += std::string("  audio: ") + (s.has_audio ? "yes" : "none") + "\n";
  if (!s.back_end.empty())
    text += "  back end: " + s.back_end + "\n";
  if (s.time_to_first_frame >= 0) {
    snprintf(line, sizeof(line), "  time to first frame: %.3f s\n",
             s.time_to_first_frame);
    text += line;
  } else {
    text += "  time to first frame: none\n";
  }
  snprintf(line, sizeof(line), "  frames presented: %d\n", s.frames_presented);
  text += line;
  double played = std::max(0.0, double{s.end_position} - s.start_position);
  snprintf(line, sizeof(line),
           "  duration played: %.2f s (%.2f to %.2f of %.2f s)\n", played,
           s.start_position, s.end_position, s.duration);
  text += line;
  snprintf(line, sizeof(line), "  bytes loaded: %lld / %lld\n",
           static_cast<long long>(s.bytes_loaded),
           static_cast<long long>(s.total_bytes));
  text += line;
  text += "  ended: " + s.end_reason + "\n";
  if (!s.snapshot_written.empty())
    text += "  snapshot: " + s.snapshot_written + "\n";
  if (!options_.snapshots_dir.empty()) {
    text += "  snapshots: " + std::to_string(s.snapshots_written) + " in " +
            options_.snapshots_dir + "\n";
  }
  if (!s.failure.empty())
    text += "  failure: " + s.failure + "\n";
  text += "  exit code: " + std::to_string(s.exit_code) + "\n";
  fputs(text.c_str(), out_);
  fflush(out_);
}

}  // namespace npmedia_play
