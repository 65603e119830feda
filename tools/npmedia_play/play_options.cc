#include "tools/npmedia_play/play_options.h"

#include <errno.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <map>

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

bool ValidAudio(const std::string& audio) {
  if (audio == "null" || audio == "alsa")
    return true;
  if (audio.rfind("alsa:", 0) == 0)
    return audio.size() > 5;
  if (audio.rfind("wav:", 0) == 0)
    return audio.size() > 4;
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

ParseResult ParsePlayOptions(const std::vector<std::string>& args,
                             const PlayDefaults& defaults,
                             PlayOptions* options,
                             std::string* error) {
  *options = PlayOptions();
  options->plugin_path = defaults.plugin_path;
  options->module_dir = defaults.module_dir;
  bool have_every = false;

  // Each option with a value checks it and stores it; false (with |*error|
  // set) for a bad value.
  using Setter = std::function<bool(const std::string&)>;
  auto number = [error](const char* name, double* target, double min,
                        bool min_inclusive, double max) -> Setter {
    return [=](const std::string& value) {
      double parsed;
      if (!ParseDouble(value, &parsed) ||
          (min_inclusive ? parsed < min : parsed <= min) || parsed > max) {
        *error = std::string("bad value for ") + name + ": '" + value + "'";
        return false;
      }
      *target = parsed;
      return true;
    };
  };
  auto text = [error](const char* name, std::string* target) -> Setter {
    return [=](const std::string& value) {
      if (value.empty()) {
        *error = std::string(name) + " needs a non-empty value";
        return false;
      }
      *target = value;
      return true;
    };
  };
  const std::map<std::string, Setter> with_value = {
      {"--seek",
       [&](const std::string& v) {
         options->has_seek = true;
         return number("--seek", &options->seek_seconds, 0.0, true, 1e7)(v);
       }},
      {"--rate",
       [&](const std::string& v) {
         if (!number("--rate", &options->rate, 0.0, false, 1e7)(v))
           return false;
         if (options->rate > kMaxRate) {
           // The media framework refuses faster rates and the plug-in then
           // keeps the old one: refuse here rather than play at 1.
           *error = "bad value for --rate: '" + v + "' (the fastest rate is " +
                    std::to_string(static_cast<int>(kMaxRate)) + ")";
           return false;
         }
         return true;
       }},
      {"--volume",
       [&](const std::string& v) {
         options->has_volume = true;
         return number("--volume", &options->volume, 0.0, true, 1.0)(v);
       }},
      {"--play-for",
       number("--play-for", &options->play_for_seconds, 0.0, false, 1e7)},
      {"--every",
       [&](const std::string& v) {
         have_every = true;
         return number("--every", &options->every_seconds, 0.0, false, 1e7)(v);
       }},
      {"--snapshot", text("--snapshot", &options->snapshot_path)},
      {"--snapshots", text("--snapshots", &options->snapshots_dir)},
      {"--audio",
       [&](const std::string& v) {
         if (!ValidAudio(v)) {
           *error = "bad value for --audio: '" + v +
                    "' (use null, wav:FILE or alsa[:DEVICE])";
           return false;
         }
         options->audio = v;
         return true;
       }},
      {"--bandwidth",
       [&](const std::string& v) {
         int64_t parsed;
         if (!ParseInt64(v, &parsed) || parsed < 1) {
           *error = "bad value for --bandwidth: '" + v +
                    "' (a whole number of bytes per second, at least 1)";
           return false;
         }
         options->bandwidth = parsed;
         return true;
       }},
      {"--mime", text("--mime", &options->mime_type)},
      {"--plugin", text("--plugin", &options->plugin_path)},
      {"--module-dir", text("--module-dir", &options->module_dir)},
  };
  const std::map<std::string, bool*> flags = {
      {"--paused", &options->paused},
      {"--mute", &options->muted},
      {"--shared-surfaces", &options->shared_surfaces},
      {"--quiet", &options->quiet},
      {"--verbose", &options->verbose},
  };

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
    if (arg == "--help" || arg == "-h")
      return ParseResult::kHelp;
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_value = true;
    }
    auto flag = flags.find(name);
    if (flag != flags.end()) {
      if (inline_value) {
        *error = name + " takes no value";
        return ParseResult::kError;
      }
      *flag->second = true;
      continue;
    }
    auto setter = with_value.find(name);
    if (setter == with_value.end()) {
      *error = "unknown option '" + name + "'";
      return ParseResult::kError;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return ParseResult::kError;
      }
      value = args[++i];
    }
    if (!setter->second(value))
      return ParseResult::kError;
  }

  if (positional.size() > 1) {
    *error = "more than one FILE or URL given";
    return ParseResult::kError;
  }
  if (have_every && options->snapshots_dir.empty()) {
    *error = "--every needs --snapshots DIR";
    return ParseResult::kError;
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
      "options:\n"
      "  --paused              load and show the first frame, do not play\n"
      "  --seek SECONDS        seek there once the media is ready\n"
      "  --rate R              playback rate, 0 < R <= 8 (1 is normal)\n"
      "  --volume V            volume, 0 to 1\n"
      "  --mute                mute the audio\n"
      "  --play-for SECONDS    stop after that long (wall clock); paused, "
      "hold\n"
      "                        the first frame that long\n"
      "  --shared-surfaces     take frames through shared frame buffers\n"
      "                        instead of painting\n"
      "  --snapshot FILE.png   write the last presented frame at the end\n"
      "  --snapshots DIR       write a frame every --every seconds (default "
      "1)\n"
      "  --every SECONDS         into DIR/snapshot-0001.png, ... (DIR is made\n"
      "                        when missing)\n"
      "  --audio null|wav:FILE|alsa[:DEVICE]\n"
      "                        audio output (default: $NPMEDIA_AUDIO, else "
      "null)\n"
      "  --bandwidth BYTES_PER_S  limit each stream to that rate\n"
      "  --quiet               print only errors and the summary\n"
      "  --verbose             log every step of the plug-in and the platform\n"
      "                        to standard error (as NPMEDIA_LOG=debug)\n"
      "  --mime TYPE           MIME type to announce (default: from the name)\n"
      "  --plugin PATH         plug-in library (default: the build's)\n"
      "  --module-dir DIR      platform module directory (default: "
      "$NPMEDIA_MODULE_DIR,\n"
      "                        else the build's)\n"
      "  --help                this text\n"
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
