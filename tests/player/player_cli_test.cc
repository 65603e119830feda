// The player binary run as a process: its help, its refusals with their exit
// codes, and whole runs through the real plug-in.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/host/host_test_util.h"
#include "tests/player/player_process.h"

namespace player_test {
namespace {

const std::string kSample = std::string(NPM_FIXTURE_DIR) + "/av.mp4";

class PlayerCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_dir_.CreateUniqueTempDir()); }
  std::string Temp(const std::string& name) const {
    return temp_dir_.path() + "/" + name;
  }
  // Every test starts the player through here, so a process that did not start or hung is reported
  // as such and not only as a wrong exit code. EXPECT is used because the function returns a
  // value, so callers go on even after a failure.
  PlayerRun Run(const std::vector<std::string>& args) {
    PlayerRun run = RunPlayer(args, temp_dir_.path());
    EXPECT_TRUE(run.ran);
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    return run;
  }
  base::ScopedTempDir temp_dir_;
};

TEST_F(PlayerCliTest, HelpListsOptionsAndExitCodes) {
  PlayerRun run = Run({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  // The space after --snapshot matters: without it the text would also be found inside
  // --snapshots, and a missing entry would go unnoticed.
  for (const char* text :
       {"--paused", "--seek", "--rate", "--volume", "--mute", "--play-for",
        "--shared-surfaces", "--snapshot ", "--snapshots", "--every", "--audio",
        "--bandwidth", "--quiet", "exit codes", "unplayable"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

TEST_F(PlayerCliTest, BadOptionsExitTwoWithAHint) {
  // Some rows name a source that could play and others none; all must end with 2, so a bad option
  // is reported whether or not a source was given.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},      {"--rate", "0"}, {"--volume", "1.5", kSample},
      {"--every", "1", kSample}, {"--seek"},
  };
  for (const auto& args : cases) {
    PlayerRun run = Run(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

// An audio output that cannot be opened is a usage error, with the reason,
// found before anything plays.
TEST_F(PlayerCliTest, AudioOutputThatCannotOpenExitsTwo) {
  // The three ways to fail are a file in a directory that does not exist, a path that exists but
  // is a directory, and an unknown sound device.
  const std::pair<std::string, const char*> cases[] = {
      {"wav:/nonexistent/x.wav", "/nonexistent"},
      {"wav:" + temp_dir_.path(), "not a regular file"},
      {"alsa:bogusdev", "bogusdev"},
  };
  for (const auto& [audio, mentions] : cases) {
    // The source is a real clip, so exit code 2 can only come from the audio output; a bad source
    // would give 3.
    PlayerRun run = Run({"--quiet", "--audio", audio, kSample});
    EXPECT_EQ(run.exit_code, 2) << audio << run.out << run.err;
    EXPECT_NE(run.err.find("audio output"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(mentions), std::string::npos) << run.err;
  }
}

TEST_F(PlayerCliTest, MissingOrUnreadableSourceExitsThree) {
  // A missing file is tried both as a plain path and as a file: URL, then a directory in place of
  // a file, then a scheme the player does not support. Each message must name the cause.
  const std::pair<std::string, const char*> cases[] = {
      {Temp("absent.mp4"), "absent.mp4"},
      {"file://" + Temp("absent.webm"), "absent.webm"},
      {temp_dir_.path(), "not a regular file"},
      {"gopher://example.invalid/clip.mp4", "gopher"},
  };
  for (const auto& [source, mentions] : cases) {
    PlayerRun run = Run({"--quiet", source});
    EXPECT_EQ(run.exit_code, 3) << source;
    EXPECT_NE(run.err.find(mentions), std::string::npos) << run.err;
  }
}

TEST_F(PlayerCliTest, PluginOrModulesMissingExitFive) {
  // The file holds 64 pattern bytes and is no real video. It only has to exist, so that a missing
  // source, exit code 3, cannot hide the failure being tested.
  ASSERT_TRUE(host_test::WriteFile(Temp("clip.mp4"), host_test::Pattern(64)));
  PlayerRun no_plugin =
      Run({"--quiet", "--plugin", Temp("nothing.so"), Temp("clip.mp4")});
  EXPECT_EQ(no_plugin.exit_code, 5);
  EXPECT_NE(no_plugin.err.find("nothing.so"), std::string::npos)
      << no_plugin.err;
  // Only the module directory is wrong here and the plug-in is left at its default, so the message
  // can be tied to the one missing part.
  PlayerRun no_modules =
      Run({"--quiet", "--module-dir", Temp("no-modules"), Temp("clip.mp4")});
  EXPECT_EQ(no_modules.exit_code, 5);
  EXPECT_NE(no_modules.err.find("no-modules"), std::string::npos)
      << no_modules.err;
}

}  // namespace
}  // namespace player_test
