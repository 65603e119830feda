#include "tools/npmedia_play/progress_printer.h"

#include <unistd.h>

namespace npmedia_play {

namespace {
// More ranges than this are summarised as "+N".
constexpr size_t kRangesShown = 3;
}  // namespace

std::string FormatProgress(const ProgressInfo& info) {
  char buffer[128];
  snprintf(buffer, sizeof(buffer), "%.2f / %.2f s", info.current_time,
           info.duration);
  std::string line = buffer;
  if (info.seeking)
    line += " (seeking)";
  else if (info.paused)
    line += " (paused)";
  line += "  buffered";
  if (info.buffered.empty())
    line += " -";
  for (size_t i = 0; i < info.buffered.size() && i < kRangesShown; ++i) {
    snprintf(buffer, sizeof(buffer), " %.2f-%.2f", info.buffered[i].start,
             info.buffered[i].end);
    line += buffer;
  }
  if (info.buffered.size() > kRangesShown) {
    snprintf(buffer, sizeof(buffer), " +%zu",
             info.buffered.size() - kRangesShown);
    line += buffer;
  }
  snprintf(buffer, sizeof(buffer), "  bytes %lld / %lld  frames %d",
           static_cast<long long>(info.bytes_loaded),
           static_cast<long long>(info.total_bytes), info.frames);
  line += buffer;
  return line;
}

ProgressPrinter::ProgressPrinter(FILE* out,
                                 Mode mode,
                                 base::TimeDelta terminal_period,
                                 base::TimeDelta line_period)
    : out_(out),
      mode_(mode),
      terminal_period_(terminal_period),
      line_period_(line_period) {}

ProgressPrinter::Mode ProgressPrinter::ModeFor(FILE* out, bool quiet) {
  if (quiet)
    return Mode::kQuiet;
  return isatty(fileno(out)) ? Mode::kTerminal : Mode::kLines;
}

void ProgressPrinter::Update(const ProgressInfo& info,
                             base::TimeTicks now,
                             bool force) {
  if (mode_ == Mode::kQuiet)
    return;
  const base::TimeDelta period =
      mode_ == Mode::kTerminal ? terminal_period_ : line_period_;
  if (shown_ && !force && now - last_ < period)
    return;
  shown_ = true;
  last_ = now;
  const std::string line = FormatProgress(info);
  if (mode_ == Mode::kTerminal) {
    // Back to the line's start, draw, clear whatever the last one left.
    fprintf(out_, "\r%s\033[K", line.c_str());
    line_open_ = true;
  } else {
    fprintf(out_, "%s\n", line.c_str());
  }
  fflush(out_);
}

void ProgressPrinter::Note(const std::string& text) {
  if (mode_ == Mode::kQuiet)
    return;
  Finish();
  fprintf(out_, "%s\n", text.c_str());
  fflush(out_);
}

void ProgressPrinter::Finish() {
  if (line_open_) {
    fputc('\n', out_);
    fflush(out_);
    line_open_ = false;
  }
}

}  // namespace npmedia_play
