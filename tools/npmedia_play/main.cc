// npmedia-play: plays a file or URL through the media plug-in in the browser
// host. See --help.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#endif

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/logging.h"
#include "tools/npmedia_play/exit_codes.h"
#include "tools/npmedia_play/play_options.h"
#include "tools/npmedia_play/player.h"

namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) {
  g_interrupted.store(true);
}

#if defined(_WIN32)
void InstallSignalHandlers() {
  // Ctrl+C and Ctrl+Break reach the C run time as SIGINT and SIGBREAK.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGBREAK, OnSignal);
}

void SetEnvironment(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
}
#else
void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed output pipe must not kill the player before it shuts down.
  signal(SIGPIPE, SIG_IGN);
}

void SetEnvironment(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}
#endif

// The platform stand-ins read their configuration from the environment, so
// it is set before the plug-in is loaded. The player checks the module
// directory once it knows the source is there.
void ConfigureEnvironment(npmedia_play::PlayOptions* options,
                          bool module_dir_given) {
  // Without either, the player picks the output once it knows whether it
  // has a window.
  if (!options->audio.empty())
    SetEnvironment("NPMEDIA_AUDIO", options->audio);
#if defined(_WIN32)
  // The system's renderer plays the sound; "null" keeps it silent.
  if (options->audio == "null")
    options->muted = true;
#endif

  const char* env_dir = getenv("NPMEDIA_MODULE_DIR");
  if (!module_dir_given && env_dir && *env_dir)
    options->module_dir = env_dir;
  SetEnvironment("NPMEDIA_MODULE_DIR", options->module_dir);
}

// The plug-in, its modules and the sample lie at fixed places relative to
// the player (bin/ beside lib/npmedia/ and share/npmedia/), in the build tree
// and in an installed or moved prefix alike.
#if defined(_WIN32)
std::string BesideThePlayer(const char* relative) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, self.data(),
                                      static_cast<DWORD>(self.size()));
    if (length == 0)
      return relative;
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::string path = host::Utf8FromWide(self);
  path.resize(path.find_last_of("\\/") + 1);
  std::string name = relative;
  for (char& c : name) {
    if (c == '/')
      c = '\\';
  }
  return name == "." ? path.substr(0, path.size() - 1) : path + name;
}
#else
std::string BesideThePlayer(const char* relative) {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return relative;
  return (self.parent_path() / relative).lexically_normal().string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  npmedia_play::PlayDefaults defaults;
  defaults.plugin_path = BesideThePlayer(NPM_PLAY_PLUGIN_FROM_BIN);
  defaults.module_dir = BesideThePlayer(NPM_PLAY_MODULE_DIR_FROM_BIN);
  defaults.sample_path = BesideThePlayer(NPM_PLAY_SAMPLE_FROM_BIN);

  std::vector<std::string> args(argv + 1, argv + argc);
  npmedia_play::PlayOptions options;
  std::string error;
  switch (npmedia_play::ParsePlayOptions(args, defaults, &options, &error)) {
    case npmedia_play::ParseResult::kHelp:
      fputs(npmedia_play::UsageText(defaults).c_str(), stdout);
      return npmedia_play::kExitOk;
    case npmedia_play::ParseResult::kError:
      fprintf(stderr,
              "npmedia-play: %s\nTry 'npmedia-play --help' for the options.\n",
              error.c_str());
      return npmedia_play::kExitBadOptions;
    case npmedia_play::ParseResult::kRun:
      break;
  }
  const bool module_dir_given = options.module_dir != defaults.module_dir;
  ConfigureEnvironment(&options, module_dir_given);

  InstallSignalHandlers();
  if (options.verbose)
    base::SetLogging(base::LogLevel::kDebug, "");
  npmedia_play::Player player(options, stdout, stderr, &g_interrupted);
  return player.Run();
}
