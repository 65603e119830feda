#include "tools/npmedia_play/play_options.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

namespace npmedia_play {

namespace {

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  double value = strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
    return false;
  *out = value;
  return true;
}

bool ParseInt64(const std::string& text, int64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+')
    return false;
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  *out = value;
  return true;
}

#if defined(_WIN32)
// The system's audio renderer plays the sound: on its default device, or
// muted (the renderer still paces playback).
bool ValidAudio(const std::string& audio) {
  return audio == "system" || audio == "null";
}
#else
bool ValidAudio(const std::string& audio) {
  if (audio == "null" || audio == "alsa" || audio == "sdl")
    return true;
  if (audio.rfind("alsa:", 0) == 0)
    return audio.size() > 5;
  if (audio.rfind("wav:", 0) == 0)
    return audio.size() > 4;
  return false;
}
#endif

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What an option takes after its name.
enum class Arg {
  kFlag,    // nothing: sets |flag|
  kNumber,  // a finite decimal number within the bounds, into |number|
  kWhole,   // a whole number within the bounds, into |whole|
  kText,    // a non-empty text, into |text|
  kHelp,    // nothing: the parse ends with kHelp
};

// One command-line option: the parser and the --help text both read this
// table, so what --help lists is what the parser takes.
struct Option {
  const char* name;
  const char* short_name = nullptr;
  Arg arg = Arg::kFlag;
  const char* value_name = nullptr;  // what --help calls the value
  // Where the value goes: the member for |arg|.
  bool PlayOptions::*flag = nullptr;
  double PlayOptions::*number = nullptr;
  int64_t PlayOptions::*whole = nullptr;
  std::string PlayOptions::*text = nullptr;
  // Also set to true when the option is given.
  bool PlayOptions::*given = nullptr;
  // kNumber and kWhole: min <= value (min < value unless |min_inclusive|)
  // and value <= max.
  double min = 0.0;
  bool min_inclusive = true;
  double max = 1e7;
  // kText: a further check of the value.
  bool (*valid)(const std::string& value) = nullptr;
  // Said after "bad value for NAME: 'VALUE'"; |over_max| instead when only
  // the upper bound is broken.
  const char* hint = nullptr;
  const char* over_max = nullptr;
  // An option that must be given too.
  const char* needs = nullptr;
  // Lines after the first are indented under it.
  const char* help;
};

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The media framework refuses faster rates and the plug-in then keeps the
// old one: refuse them here rather than play at 1.
static_assert(kMaxRate == 8.0, "--rate's hint and help say 8");

constexpr Option kOptions[] = {
    {.name = "--paused",
     .flag = &PlayOptions::paused,
     .help = "load and show the first frame, do not play"},
    {.name = "--seek",
     .arg = Arg::kNumber,
     .value_name = "SECONDS",
     .number = &PlayOptions::seek_seconds,
     .given = &PlayOptions::has_seek,
     .help = "seek there once the media is ready"},
    {.name = "--rate",
     .arg = Arg::kNumber,
     .value_name = "R",
     .number = &PlayOptions::rate,
     .min_inclusive = false,
     .max = kMaxRate,
     .over_max = "the fastest rate is 8",
     .help = "playback rate, 0 < R <= 8 (1 is normal)"},
    {.name = "--volume",
     .arg = Arg::kNumber,
     .value_name = "V",
     .number = &PlayOptions::volume,
     .given = &PlayOptions::has_volume,
     .max = 1.0,
     .help = "volume, 0 to 1"},
    {.name = "--mute", .flag = &PlayOptions::muted, .help = "mute the audio"},
    {.name = "--play-for",
     .arg = Arg::kNumber,
     .value_name = "SECONDS",
     .number = &PlayOptions::play_for_seconds,
     .min_inclusive = false,
     .help = "stop after that long (wall clock); paused, hold\n"
             "the first frame that long"},
    {.name = "--shared-surfaces",
     .flag = &PlayOptions::shared_surfaces,
     .help = "take frames through shared frame buffers\n"
             "instead of painting"},
    {.name = "--snapshot",
     .arg = Arg::kText,
     .value_name = "FILE.png",
     .text = &PlayOptions::snapshot_path,
     .help = "write the last presented frame at the end"},
    {.name = "--snapshots",
     .arg = Arg::kText,
     .value_name = "DIR",
     .text = &PlayOptions::snapshots_dir,
     .help = "write a frame every --every seconds into\n"
             "DIR/snapshot-0001.png, ... (DIR is made when\n"
             "missing)"},
    {.name = "--every",
     .arg = Arg::kNumber,
     .value_name = "SECONDS",
     .number = &PlayOptions::every_seconds,
     .min_inclusive = false,
     .needs = "--snapshots",
     .help = "the time between --snapshots frames (default 1)"},
#if defined(_WIN32)
    {.name = "--audio",
     .arg = Arg::kText,
     .value_name = "system|null",
     .text = &PlayOptions::audio,
     .valid = ValidAudio,
     .hint = "use system or null (the system's audio renderer plays the "
             "sound)",
     .help = "system: the system's audio renderer on its\n"
             "default device (the default; under Wine, Wine's\n"
             "sound driver); null: the same renderer muted"},
    {.name = "--window",
     .flag = &PlayOptions::window,
     .help = "not in the Windows build (refused): it plays\n"
             "headless"},
#else
    {.name = "--audio",
     .arg = Arg::kText,
     .value_name = "null|wav:FILE|alsa[:DEVICE]|sdl",
     .text = &PlayOptions::audio,
     .valid = ValidAudio,
     .hint = "use null, wav:FILE, alsa[:DEVICE] or sdl",
     .help = "audio output (default: $NPMEDIA_AUDIO, else sdl\n"
             "with a window, null without)"},
    {.name = "--window",
     .flag = &PlayOptions::window,
     .help = "show the video in a window with sound and keys\n"
             "(the default when a display is there and the\n"
             "output is a terminal)"},
#endif
    {.name = "--no-window",
     .flag = &PlayOptions::no_window,
     .help = "play headless"},
    {.name = "--bandwidth",
     .arg = Arg::kWhole,
     .value_name = "BYTES_PER_S",
     .whole = &PlayOptions::bandwidth,
     .min = 1.0,
     .max = kUnbounded,
     .hint = "a whole number of bytes per second, at least 1",
     .help = "limit each stream to that rate"},
    {.name = "--quiet",
     .flag = &PlayOptions::quiet,
     .help = "print only errors and the summary"},
    {.name = "--verbose",
     .flag = &PlayOptions::verbose,
     .help = "log every step of the plug-in and the platform\n"
             "to standard error (as NPMEDIA_LOG=debug)"},
    {.name = "--mime",
     .arg = Arg::kText,
     .value_name = "TYPE",
     .text = &PlayOptions::mime_type,
     .help = "MIME type to announce (default: from the name)"},
    {.name = "--plugin",
     .arg = Arg::kText,
     .value_name = "PATH",
     .text = &PlayOptions::plugin_path,
     .help = "plug-in library (default: the build's)"},
    {.name = "--module-dir",
     .arg = Arg::kText,
     .value_name = "DIR",
     .text = &PlayOptions::module_dir,
     .help = "platform module directory (default:\n"
             "$NPMEDIA_MODULE_DIR, else the build's)"},
    {.name = "--help",
     .short_name = "-h",
     .arg = Arg::kHelp,
     .help = "this text"},
};

// Every row has the target its kind writes, and a value name when it takes
// a value; what a row needs is another row.
constexpr bool RowIsComplete(const Option& option) {
  switch (option.arg) {
    case Arg::kFlag:
      return option.flag && !option.value_name;
    case Arg::kNumber:
      return option.number && option.value_name;
    case Arg::kWhole:
      return option.whole && option.value_name;
    case Arg::kText:
      return option.text && option.value_name;
    case Arg::kHelp:
      return !option.value_name;
  }
  return false;
}

constexpr bool TableIsComplete() {
  for (const Option& option : kOptions) {
    if (!RowIsComplete(option))
      return false;
    if (option.needs) {
      bool found = false;
      for (const Option& other : kOptions)
        found |= std::string_view(other.name) == option.needs &&
                 other.value_name != nullptr;
      if (!found)
        return false;
    }
  }
  return true;
}
static_assert(TableIsComplete(), "an option row lacks its target or value");

const Option* FindOption(const std::string& name) {
  for (const Option& option : kOptions) {
    if (name == option.name || (option.short_name && name == option.short_name))
      return &option;
  }
  return nullptr;
}

std::string BadValue(const Option& option,
                     const std::string& value,
                     const char* hint) {
  std::string message =
      std::string("bad value for ") + option.name + ": '" + value + "'";
  if (hint)
    message += std::string(" (") + hint + ")";
  return message;
}

// Checks |value| and stores it where |option| says; false with |*error| set
// for a bad value.
bool ApplyValue(const Option& option,
                const std::string& value,
                PlayOptions* options,
                std::string* error) {
  switch (option.arg) {
    case Arg::kNumber: {
      double parsed;
      if (!ParseDouble(value, &parsed) ||
          (option.min_inclusive ? parsed < option.min : parsed <= option.min)) {
        *error = BadValue(option, value, option.hint);
        return false;
      }
      if (parsed > option.max) {
        *error = BadValue(option, value,
                          option.over_max ? option.over_max : option.hint);
        return false;
      }
      options->*option.number = parsed;
      return true;
    }
    case Arg::kWhole: {
      int64_t parsed;
      if (!ParseInt64(value, &parsed) ||
          static_cast<double>(parsed) < option.min ||
          static_cast<double>(parsed) > option.max) {
        *error = BadValue(option, value, option.hint);
        return false;
      }
      options->*option.whole = parsed;
      return true;
    }
    case Arg::kText:
      if (value.empty()) {
        *error = std::string(option.name) + " needs a non-empty value";
        return false;
      }
      if (option.valid && !option.valid(value)) {
        *error = BadValue(option, value, option.hint);
        return false;
      }
      options->*option.text = value;
      return true;
    case Arg::kFlag:
    case Arg::kHelp:
      break;
  }
  return false;
}

}  // namespace

ParseResult ParsePlayOptions(const std::vector<std::string>& args,
                             const PlayDefaults& defaults,
                             PlayOptions* options,
                             std::string* error) {
  *options = PlayOptions();
  options->plugin_path = defaults.plugin_path;
  options->module_dir = defaults.module_dir;

  std::vector<const Option*> given;
  std::vector<std::string> positional;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_value = true;
    }
    const Option* option = FindOption(name);
    if (!option) {
      *error = "unknown option '" + name + "'";
      return ParseResult::kError;
    }
    given.push_back(option);
    if (option->arg == Arg::kFlag || option->arg == Arg::kHelp) {
      if (inline_value) {
        *error = name + " takes no value";
        return ParseResult::kError;
      }
      if (option->arg == Arg::kHelp)
        return ParseResult::kHelp;
      options->*option->flag = true;
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return ParseResult::kError;
      }
      value = args[++i];
    }
    if (option->given)
      options->*option->given = true;
    if (!ApplyValue(*option, value, options, error))
      return ParseResult::kError;
  }

#if defined(_WIN32)
  if (options->window) {
    *error =
        "--window: the Windows build has no window; it plays headless "
        "(--snapshot and --snapshots write frames)";
    return ParseResult::kError;
  }
#endif
  if (positional.size() > 1) {
    *error = "more than one FILE or URL given";
    return ParseResult::kError;
  }
  for (const Option* option : given) {
    if (option->needs && std::find(given.begin(), given.end(),
                                   FindOption(option->needs)) == given.end()) {
      const Option* needed = FindOption(option->needs);
      *error = std::string(option->name) + " needs " + needed->name + " " +
               needed->value_name;
      return ParseResult::kError;
    }
  }
  if (positional.empty()) {
    options->source = defaults.sample_path;
    options->source_is_sample = true;
  } else {
    options->source = positional[0];
    if (options->source.empty()) {
      *error = "the FILE or URL is empty";
      return ParseResult::kError;
    }
  }
  return ParseResult::kRun;
}

std::string GuessMimeType(const std::string& source) {
  std::string name = source;
  // The path part of a URL decides.
  size_t cut = name.find_first_of("?#");
  if (name.find("://") != std::string::npos && cut != std::string::npos)
    name.resize(cut);
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "application/octet-stream";
  static const std::map<std::string, std::string> kTypes = {
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
      {"m4a", "audio/mp4"},   {"mov", "video/quicktime"},
      {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
      {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},   {"ogv", "video/ogg"},
      {"opus", "audio/ogg"},  {"wav", "audio/wav"},
      {"aac", "audio/aac"},   {"flac", "audio/flac"},
  };
  auto it = kTypes.find(Lower(name.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string UsageText(const PlayDefaults& defaults) {
  // Help starts in this column; a longer option name puts it on the next
  // line.
  constexpr size_t kHelpColumn = 24;
  std::string text =
      "usage: npmedia-play [options] [FILE|URL]\n"
      "\n"
      "Plays a media file or an http(s) URL through the media plug-in in the\n"
      "browser host, showing progress, and ends with a summary. Without FILE\n"
      "or URL it plays the built-in sample:\n"
      "  " +
      defaults.sample_path +
      "\n"
      "\n"
      "options:\n";
  for (const Option& option : kOptions) {
    std::string head = "  ";
    if (option.short_name)
      head += std::string(option.short_name) + ", ";
    head += option.name;
    if (option.value_name)
      head += std::string(" ") + option.value_name;
    if (head.size() + 2 > kHelpColumn) {
      text += head + "\n";
      head.clear();
    }
    head.resize(kHelpColumn, ' ');
    text += head;
    for (const char* c = option.help; *c; ++c) {
      text += *c;
      if (*c == '\n')
        text += std::string(kHelpColumn, ' ');
    }
    text += "\n";
  }
  text +=
      "\n"
      "Playback ends when the media has ended, --play-for has elapsed, or on\n"
      "SIGINT/SIGTERM.\n"
      "\n"
      "exit codes:\n"
      "  0    played\n"
      "  1    playback failed after it began (stalled: no data for the stall\n"
      "       limit; the download failed after the server answered; nothing\n"
      "       played before --play-for ended), or a snapshot could not be\n"
      "       written\n"
      "  2    bad options, or the --audio output cannot be opened\n"
      "  3    file missing or not readable, or URL unreachable\n"
      "  4    unplayable media (the plug-in received it and could not play "
      "it)\n"
      "  5    the plug-in failed to initialise (library or modules missing,\n"
      "       NPP_New failed)\n"
      "  130  interrupted\n"
      "\n"
      "defaults:\n"
      "  plug-in:     " +
      defaults.plugin_path +
      "\n"
      "  modules:     " +
      defaults.module_dir + "\n";
  return text;
}

}  // namespace npmedia_play
