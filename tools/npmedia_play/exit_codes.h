// The player's exit codes; --help lists them and scripts rely on them.
#ifndef TOOLS_NPMEDIA_PLAY_EXIT_CODES_H_
#define TOOLS_NPMEDIA_PLAY_EXIT_CODES_H_

namespace npmedia_play {

enum ExitCode : int {
  kExitOk = 0,
  // Playback began but failed later (stall, network failure after the start)
  // or an output file could not be written.
  kExitPlaybackFailed = 1,
  kExitBadOptions = 2,
  // The file is missing or unreadable, or the URL cannot be reached.
  kExitSourceUnavailable = 3,
  // The plug-in received the media and could not play it.
  kExitUnplayable = 4,
  // The plug-in library, its modules or NPP_New failed.
  kExitPluginFailed = 5,
  // SIGINT or SIGTERM; playback was ended cleanly.
  kExitInterrupted = 130,
};

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_EXIT_CODES_H_
