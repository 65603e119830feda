// What the Windows build of the player does its own way: the options it
// refuses or maps, file: URLs of drive paths, and the exit codes of
// npmedia-play.exe run as a process.
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/resource_url.h"
#include "tools/npmedia_play/exit_codes.h"
#include "tools/npmedia_play/file_checks.h"
#include "tools/npmedia_play/play_options.h"
#include "tools/npmedia_play/player.h"

namespace player_windows_test {
namespace {

npmedia_play::ParseResult Parse(const std::vector<std::string>& args,
                                npmedia_play::PlayOptions* options,
                                std::string* error) {
  npmedia_play::PlayDefaults defaults;
  defaults.plugin_path = "npmedia_plugin.dll";
  defaults.module_dir = ".";
  defaults.sample_path = "sample.mp4";
  return npmedia_play::ParsePlayOptions(args, defaults, options, error);
}

TEST(WindowsPlayOptionsTest, AudioTakesTheSystemRendererOrMutesIt) {
  struct Case {
    const char* audio;
    bool accepted;
  };
  const Case cases[] = {{"system", true},
                        {"null", true},
                        {"sdl", false},
                        {"alsa", false},
                        {"wav:a.wav", false}};
  for (const Case& c : cases) {
    npmedia_play::PlayOptions options;
    std::string error;
    auto result = Parse({"--audio", c.audio, "a.mp4"}, &options, &error);
    if (c.accepted) {
      EXPECT_EQ(result, npmedia_play::ParseResult::kRun) << c.audio;
      EXPECT_EQ(options.audio, c.audio);
    } else {
      EXPECT_EQ(result, npmedia_play::ParseResult::kError) << c.audio;
      EXPECT_NE(error.find("use system or null"), std::string::npos) << error;
    }
  }
}

TEST(WindowsPlayOptionsTest, WindowIsRefusedWithTheReason) {
  npmedia_play::PlayOptions options;
  std::string error;
  EXPECT_EQ(Parse({"--window", "a.mp4"}, &options, &error),
            npmedia_play::ParseResult::kError);
  EXPECT_NE(error.find("no window"), std::string::npos) << error;
  EXPECT_EQ(Parse({"--no-window", "a.mp4"}, &options, &error),
            npmedia_play::ParseResult::kRun);
}

TEST(WindowsPathTest, DrivePathsMakeFileUrlsThatNameThemAgain) {
  const std::string path = "C:\\media dir\\clip #1.mp4";
  std::string absolute, error;
  ASSERT_TRUE(npmedia_play::AbsolutePathForUrl(path, &absolute, &error))
      << error;
  EXPECT_EQ(absolute, "/C:/media dir/clip #1.mp4");
  const std::string url = npmedia_play::Player::FileUrlForPath(absolute);
  EXPECT_EQ(url.rfind("file:///C%3A/media%20dir/clip%20%231.mp4", 0), 0u)
      << url;
  host::ResourceUrl resource;
  ASSERT_TRUE(host::ParseResourceUrl(url, &resource, &error)) << error;
  EXPECT_EQ(resource.kind, host::ResourceUrl::Kind::kFile);
  EXPECT_EQ(resource.location, "C:/media dir/clip #1.mp4");
}

TEST(WindowsPathTest, DirectoryOfTakesBothSeparatorsAndDrives) {
  struct Case {
    const char* path;
    const char* directory;
  };
  const Case cases[] = {
      {"frame.png", "."},           {"C:frame.png", "C:"},
      {"C:\\frame.png", "C:\\"},    {"C:\\shots\\frame.png", "C:\\shots"},
      {"shots/frame.png", "shots"}, {"\\frame.png", "\\"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(npmedia_play::DirectoryOf(c.path), c.directory) << c.path;
}

// Runs the player with |args| and returns its exit code and what it wrote.
int RunPlayer(const std::string& args, std::string* output) {
  std::string command = "\"\"" NPM_PLAY_EXE "\" " + args + " 2>&1\"";
  FILE* pipe = _popen(command.c_str(), "r");
  if (!pipe)
    return -1;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output->append(buffer, got);
  return _pclose(pipe);
}

TEST(WindowsPlayerProcessTest, ExitCodesAndReasons) {
  struct Case {
    std::string args;
    int exit_code;
    const char* says;
  };
  const std::string sample = "\"" NPM_PLAY_SAMPLE "\"";
  const Case cases[] = {
      {"--help", npmedia_play::kExitOk, "the system's audio renderer"},
      {"--window " + sample, npmedia_play::kExitBadOptions, "no window"},
      {"--audio sdl " + sample, npmedia_play::kExitBadOptions,
       "use system or null"},
      {"no-such-clip.mp4", npmedia_play::kExitSourceUnavailable,
       "cannot open 'no-such-clip.mp4'"},
      {"--plugin no-such-plugin.dll " + sample, npmedia_play::kExitPluginFailed,
       "cannot load the plug-in"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunPlayer(c.args, &output), c.exit_code) << c.args << "\n"
                                                       << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.args << "\n"
                                                      << output;
  }
}

}  // namespace
}  // namespace player_windows_test
