// The player's command line: what to play and how, parsed and checked before
// anything is loaded.
#ifndef TOOLS_NPMEDIA_PLAY_PLAY_OPTIONS_H_
#define TOOLS_NPMEDIA_PLAY_PLAY_OPTIONS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace npmedia_play {

// Where the build put things; the options below may override each.
struct PlayDefaults {
  std::string plugin_path;
  std::string module_dir;
  std::string sample_path;
};

// The fastest --rate: the media framework plays no faster.
constexpr double kMaxRate = 8.0;

struct PlayOptions {
  // The FILE or URL argument; the built-in sample when none was given.
  std::string source;
  bool source_is_sample = false;

  bool paused = false;
  bool has_seek = false;
  double seek_seconds = 0.0;
  double rate = 1.0;
  bool has_volume = false;
  double volume = 1.0;
  bool muted = false;
  // 0: until the media ends.
  double play_for_seconds = 0.0;
  bool shared_surfaces = false;
  std::string snapshot_path;
  std::string snapshots_dir;
  double every_seconds = 1.0;
  // null, alsa, alsa:DEVICE, wav:FILE or sdl; empty: as the environment
  // says, else sdl with a window and null without.
  std::string audio;
  // --window asks for a window, --no-window (which wins) for none; neither:
  // a window when a display is there and the output is a terminal.
  bool window = false;
  bool no_window = false;
  int64_t bandwidth = 0;  // bytes per second, 0 unlimited
  bool quiet = false;
  bool verbose = false;  // the diagnostic log on, to standard error
  // No byte arriving and no frame presented this long while playing is a
  // stall; before the media is ready, no byte this long. Not an option on
  // the command line (tests shorten it).
  double stall_seconds = 15.0;
  std::string mime_type;  // empty: guessed from the name
  std::string plugin_path;
  // The player refuses to start when this is given and is no directory;
  // empty skips the check.
  std::string module_dir;
};

enum class ParseResult { kRun, kHelp, kError };

// Parses argv[1..]; "--name value" and "--name=value" both work, "--" ends
// the options. On kError |*error| says what is wrong.
ParseResult ParsePlayOptions(const std::vector<std::string>& args,
                             const PlayDefaults& defaults,
                             PlayOptions* options,
                             std::string* error);

// The --help text, with the exit codes.
std::string UsageText(const PlayDefaults& defaults);

// The MIME type the player announces for |source| without --mime.
std::string GuessMimeType(const std::string& source);

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_PLAY_OPTIONS_H_
