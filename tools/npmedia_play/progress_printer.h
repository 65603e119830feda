// The live progress line: rewritten in place on a terminal, printed as
// periodic lines otherwise, and not at all when quiet. Notes (snapshots
// written) go through it too, so they do not break a half-drawn line.
#ifndef TOOLS_NPMEDIA_PLAY_PROGRESS_PRINTER_H_
#define TOOLS_NPMEDIA_PLAY_PROGRESS_PRINTER_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/npapi/np_media.h"

namespace npmedia_play {

struct ProgressInfo {
  float current_time = 0.0f;
  float duration = 0.0f;
  std::vector<NPMediaTimeRange> buffered;
  int64_t bytes_loaded = 0;
  int64_t total_bytes = 0;
  int frames = 0;
  bool seeking = false;
  bool paused = false;
};

// "0.52 / 2.00 s  buffered 0.00-2.00  bytes 123456 / 234567  frames 13".
std::string FormatProgress(const ProgressInfo& info);

class ProgressPrinter {
 public:
  enum class Mode { kQuiet, kTerminal, kLines };

  // Terminal lines are redrawn at most every |terminal_period|, plain lines
  // printed every |line_period|.
  ProgressPrinter(FILE* out,
                  Mode mode,
                  base::TimeDelta terminal_period,
                  base::TimeDelta line_period);

  // kTerminal when |out| is a terminal, kLines otherwise; kQuiet if |quiet|.
  static Mode ModeFor(FILE* out, bool quiet);

  // Shows |info| if its period has passed since the last time (or |force|).
  void Update(const ProgressInfo& info, base::TimeTicks now, bool force);
  // A line of its own, e.g. "snapshot: DIR/snapshot-0001.png".
  void Note(const std::string& text);
  // Ends a drawn terminal line so what follows starts on a fresh one.
  void Finish();

 private:
  FILE* const out_;
  const Mode mode_;
  const base::TimeDelta terminal_period_;
  const base::TimeDelta line_period_;
  bool shown_ = false;
  bool line_open_ = false;
  base::TimeTicks last_;
};

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_PROGRESS_PRINTER_H_
