// Plays one source through the plug-in in the browser host, the way a page's
// media element would: loads the plug-in, creates an instance, drives it with
// the command line's settings, shows progress, writes snapshots, decides when
// playback has ended or failed, shuts everything down and prints a summary.
//
// Run() is called once, on a thread other than the host's; the observer
// callbacks arrive on the host's plug-in thread and only record what
// happened, so the plug-in thread is never held up by the player.
#ifndef TOOLS_NPMEDIA_PLAY_PLAYER_H_
#define TOOLS_NPMEDIA_PLAY_PLAYER_H_

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/browser.h"
#include "host/element_observer.h"
#include "host/media_element.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "tools/npmedia_play/frame_image.h"
#include "tools/npmedia_play/play_options.h"
#include "tools/npmedia_play/progress_printer.h"
#include "tools/npmedia_play/video_window.h"

namespace npmedia_play {

// What happened, as the summary tells it.
struct PlaySummary {
  int exit_code = 0;
  std::string failure;     // why the exit code is not 0; empty otherwise
  std::string end_reason;  // "end of media", "played for 2.00 s", ...
  std::string back_end;    // the media framework that played, if known
  bool initialized = false;
  int32_t video_width = 0;
  int32_t video_height = 0;
  bool has_video = false;
  bool has_audio = false;
  double time_to_first_frame = -1.0;  // seconds; negative: no frame
  int frames_presented = 0;
  float start_position = 0.0f;
  float end_position = 0.0f;
  float duration = 0.0f;
  int64_t bytes_loaded = 0;
  int64_t total_bytes = 0;
  std::string snapshot_written;
  int snapshots_written = 0;
  int loop_passes = 0;  // wake-ups of the playback loop
};

class Player : public host::ElementObserver {
 public:
  // |interrupt| (may be null) is polled; once true, playback ends as
  // interrupted. |out| gets progress and the summary, |err| the errors.
  Player(const PlayOptions& options,
         FILE* out,
         FILE* err,
         const std::atomic<bool>* interrupt = nullptr);
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Plays and returns the exit code (see exit_codes.h).
  int Run();
  const PlaySummary& summary() const { return summary_; }

  // The URL handed to the plug-in for a local path: an absolute file: URL,
  // percent-encoded. Exposed for tests.
  static std::string FileUrlForPath(const std::string& absolute_path);

 private:
  // What the observer callbacks recorded; guarded by events_lock_.
  struct Events {
    int initialized_calls = 0;
    bool initialized_ok = false;      // initialized(true) arrived
    bool initialized_failed = false;  // initialized(false) arrived
    bool init_failed_after_ok = false;
    int streams_opened = 0;
    bool stream_open_failed = false;
    bool stream_network_error = false;
    bool stream_refused = false;
    std::string stream_failure;  // why the latest failed stream failed
    bool first_frame = false;
    base::TimeTicks first_frame_at;
    int sequence = 0;  // bumped by every event
  };

  // ElementObserver, on the plug-in thread.
  void OnInitialized(host::MediaElement* element, bool success) override;
  void OnStreamOpened(host::MediaElement* element,
                      const std::string& url,
                      uint32_t length,
                      bool seekable) override;
  void OnStreamEnded(host::MediaElement* element,
                     const std::string& url,
                     host::StreamEnd end,
                     const std::string& reason) override;
  void OnPainted(host::MediaElement* element) override;
  // Frames are looked at only for the window and snapshots, which read the
  // latest section when they need it.
  bool WantsSharedFramePlanes(host::MediaElement* element) override {
    return false;
  }
  void OnSharedFrame(host::MediaElement* element,
                     const host::SharedFrame& frame) override;
  void NoteEvent(const std::function<void(Events*)>& change);
  void NoteFirstFrame();

  // Checks the source and the output paths; the plug-in's URL in |*url|.
  int PrepareSource(std::string* url);
  int PrepareOutputs();
  // Opens the window when one is wanted and a display is there; says why
  // and plays headless otherwise.
  void OpenWindow();
  bool WantsWindow() const;
  // Checks that the --audio output (or $NPMEDIA_AUDIO) can be opened.
  int PrepareAudio();
  // The loop between starting playback and its end; each pass waits for an
  // event or the poll period, then looks for failures, progress and the
  // ends, in that order.
  void Play();
  void StartPlayback();
  Events WaitForEvents();
  // Sets the outcome and returns true when the events show a failure.
  bool CheckFailures(const Events& events);
  void ObserveProgress(const host::ElementStats& stats, base::TimeTicks now);
  void TakePeriodicSnapshot(const Events& events, base::TimeTicks now);
  // The ends other than failures; these set the outcome when they apply.
  void CheckEnds(const Events& events,
                 const host::ElementStats& stats,
                 base::TimeTicks now);
  void FinishPlayFor();
  void CheckNoAnswer(const Events& events,
                     const host::ElementStats& stats,
                     base::TimeTicks now);
  void CheckPausedFrame(const Events& events,
                        const host::ElementStats& stats,
                        base::TimeTicks now);
  void CheckEndOfMedia(const Events& events, base::TimeTicks now);
  // The final figures, the --snapshot and the errors, once the loop ends.
  void SummarizePlayback();
  // The window's part of a pass: shows it once the media is ready, carries
  // out the person's commands, shows the latest frame and the bar.
  void UpdateWindow(const host::ElementStats& stats, base::TimeTicks now);
  void HandleCommand(const WindowCommand& command, base::TimeTicks now);
  // The window while there is one to play in.
  VideoWindow* window() const {
    return window_failed_ ? nullptr : window_.get();
  }
  // Sets summary_'s outcome.
  void Finish(int exit_code,
              const std::string& failure,
              const std::string& end_reason);
  // Called once initialized(true) is seen.
  void OnReady();
  int Frames(const host::ElementStats& stats) const;
  bool TakeFrame(FrameImage* image);
  bool WriteSnapshot(const std::string& path);
  void PrintSummary();
  void Error(const std::string& message);

  const PlayOptions options_;
  FILE* const out_;
  FILE* const err_;
  const std::atomic<bool>* const interrupt_;
  ProgressPrinter progress_;
  PlaySummary summary_;
  bool finished_ = false;

  // Made before the browser and closed after it, so no observer call can
  // wake a window that is gone.
  std::unique_ptr<VideoWindow> window_;
  bool window_failed_ = false;  // could not be shown: headless
  std::vector<WindowCommand> commands_;
  int frames_in_window_ = -1;
  bool window_has_frame_ = false;
  // What the person set through the window; the command line's at first.
  bool paused_ = false;
  bool muted_ = false;
  double volume_ = 1.0;
  double rate_ = 1.0;

  std::unique_ptr<host::Browser> browser_;
  host::MediaElement* element_ = nullptr;  // owned by browser_
  std::string url_;
  base::TimeTicks started_;

  // Guards events_; events_changed_ wakes the loop.
  mutable base::Lock events_lock_;
  base::ConditionVariable events_changed_{&events_lock_};
  Events events_;

  // What the loop has seen so far (Run's thread only).
  struct Watch {
    float last_time = -1.0f;
    int64_t last_bytes = -1;
    int last_frames = 0;
    base::TimeTicks last_time_change;
    // The last sign of life: an event, a byte, a frame, or (with the bytes
    // to back it) a clock that moved. Time alone moving is no progress: a
    // clock may run on while the data it should play has not arrived.
    base::TimeTicks last_activity;
    int last_sequence = -1;
    bool time_moved = false;  // after readiness
    bool all_loaded = false;
    int64_t bytes = 0;  // arrived so far, as the host or the plug-in saw it
    ProgressInfo info;  // the latest figures
  };

  // Loop state (Run's thread only).
  Watch watch_;
  bool ready_ = false;
  base::TimeTicks ready_at_;
  bool seek_issued_ = false;
  int frames_at_seek_ = 0;
  int snapshot_index_ = 0;
  bool snapshots_failed_ = false;
  base::TimeTicks next_snapshot_at_;
  std::string output_error_;
};

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_PLAYER_H_
