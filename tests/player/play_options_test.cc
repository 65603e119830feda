// The command line: accepted forms, refusals, and MIME types from names.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/npmedia_play/play_options.h"

namespace player_test {
namespace {

using npmedia_play::ParsePlayOptions;
using npmedia_play::ParseResult;
using npmedia_play::PlayOptions;

// Values go in by position: the plug-in, the module directory, then the sample clip. The next test
// pins which option each one fills.
npmedia_play::PlayDefaults Defaults() {
  return {"/build/libplugin.so", "/build/modules", "/build/fixtures/av.mp4"};
}

TEST(PlayOptionsTest, NoArgumentsPlayTheSampleWithTheBuildsPlugin) {
  PlayOptions options;
  std::string error;
  ASSERT_EQ(ParsePlayOptions({}, Defaults(), &options, &error),
            ParseResult::kRun);
  EXPECT_EQ(options.source, "/build/fixtures/av.mp4");
  EXPECT_TRUE(options.source_is_sample);
  EXPECT_EQ(options.plugin_path, "/build/libplugin.so");
  EXPECT_EQ(options.module_dir, "/build/modules");
  EXPECT_FALSE(options.paused);
  EXPECT_EQ(options.rate, 1.0);
  // Zero stands for an option that was not given; it cannot be confused with a request, since
  // --bandwidth 0 is refused.
  EXPECT_EQ(options.bandwidth, 0);
}

TEST(PlayOptionsTest, EveryOptionInBothForms) {
  // Values are given both after an equals sign and as the next argument. The lone -- ends the
  // options, so the name after it is taken as the source although it starts with a dash; without
  // it a dash name is treated as an option, as -x is in the refusals below.
  const std::vector<std::string> args = {
      "--paused",          "--seek=1.5",   "--rate",     "0.5",
      "--volume=0",        "--mute",       "--play-for", "3",
      "--shared-surfaces", "--snapshot",   "a.png",      "--snapshots=dir",
      "--every",           "0.25",         "--audio",    "wav:/tmp/o.wav",
      "--bandwidth=65536", "--quiet",      "--mime",     "video/webm",
      "--plugin=/p.so",    "--module-dir", "/m",         "--",
      "-odd-name.mp4"};
  PlayOptions o;
  std::string error;
  ASSERT_EQ(ParsePlayOptions(args, Defaults(), &o, &error), ParseResult::kRun)
      << error;
  EXPECT_TRUE(o.paused);
  EXPECT_TRUE(o.has_seek);
  EXPECT_EQ(o.seek_seconds, 1.5);
  EXPECT_EQ(o.rate, 0.5);
  // Volume 0 is a valid request, so a separate flag has to tell it from no request at all.
  EXPECT_TRUE(o.has_volume);
  EXPECT_EQ(o.volume, 0.0);
  EXPECT_TRUE(o.muted);
  EXPECT_EQ(o.play_for_seconds, 3.0);
  EXPECT_TRUE(o.shared_surfaces);
  EXPECT_EQ(o.snapshot_path, "a.png");
  EXPECT_EQ(o.snapshots_dir, "dir");
  // Accepted only because --snapshots is given too; alone, --every is an error.
  EXPECT_EQ(o.every_seconds, 0.25);
  EXPECT_EQ(o.audio, "wav:/tmp/o.wav");
  EXPECT_EQ(o.bandwidth, 65536);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.mime_type, "video/webm");
  EXPECT_EQ(o.plugin_path, "/p.so");
  EXPECT_EQ(o.module_dir, "/m");
  EXPECT_EQ(o.source, "-odd-name.mp4");
  // The flag must drop once a source is named, whatever the defaults offer.
  EXPECT_FALSE(o.source_is_sample);
}

TEST(PlayOptionsTest, HelpWins) {
  PlayOptions options;
  std::string error;
  // The unknown option comes after --help and would be an error by itself, yet the result is help.
  EXPECT_EQ(ParsePlayOptions({"--rate", "2", "--help", "--bogus"}, Defaults(),
                             &options, &error),
            ParseResult::kHelp);
  EXPECT_EQ(ParsePlayOptions({"-h"}, Defaults(), &options, &error),
            ParseResult::kHelp);
}

TEST(PlayOptionsTest, BadCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // Text the error must contain, usually the offending option. For --every without --snapshots
    // it is the missing partner.
    const char* mentions;
  };
  // Numbers must be used up whole, so 1s is refused. Rates need an upper and a lower limit as well
  // as a check for nan, which compares false with everything and slips past a plain "rate <= 0"
  // test. The 20-digit bandwidth is beyond a signed 64-bit integer, whose largest value has 19
  // digits, so overflow has to be reported and not wrapped.
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"--seek"}, "--seek"},
      {{"--seek", "-1"}, "--seek"},
      {{"--seek", "1s"}, "--seek"},
      {{"--rate", "0"}, "--rate"},
      {{"--rate", "-1"}, "--rate"},
      {{"--rate", "nan"}, "--rate"},
      {{"--rate", "inf"}, "--rate"},
      {{"--rate", "8.5"}, "the fastest rate is 8"},
      {{"--rate", "16"}, "the fastest rate is 8"},
      {{"--volume", "1.01"}, "--volume"},
      {{"--play-for", "0"}, "--play-for"},
      {{"--every", "0", "--snapshots", "d"}, "--every"},
      {{"--every", "1"}, "--snapshots"},
      {{"--snapshot="}, "--snapshot"},
      {{"--audio", "pulse"}, "--audio"},
      {{"--audio", "wav:"}, "--audio"},
      {{"--bandwidth", "0"}, "--bandwidth"},
      {{"--bandwidth", "1.5"}, "--bandwidth"},
      {{"--bandwidth", "-5"}, "--bandwidth"},
      {{"--bandwidth", "99999999999999999999"}, "--bandwidth"},
      {{"--paused=yes"}, "--paused"},
      {{"a.mp4", "b.mp4"}, "more than one"},
      {{""}, "empty"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that neither an option nor an error text from an earlier row can make
    // this one pass.
    PlayOptions options;
    std::string error;
    EXPECT_EQ(ParsePlayOptions(c.args, Defaults(), &options, &error),
              ParseResult::kError)
        << c.args[0];
    EXPECT_NE(error.find(c.mentions), std::string::npos)
        << c.args[0] << ": " << error;
  }
}

TEST(PlayOptionsTest, MimeTypesFromNames) {
  // The extension is matched without regard to case and only in the last path component. A query
  // and fragment are cut off first, so v.mp4?x=1.webm#t is video/mp4, and the dot in
  // /dir.mp4/noext does not count. Names without a known extension get application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/clip.mp4", "video/mp4"},
      {"CLIP.WEBM", "video/webm"},
      {"tone.mp3", "audio/mpeg"},
      {"tone.ogg", "audio/ogg"},
      {"tone.wav", "audio/wav"},
      {"http://h/v.mp4?x=1.webm#t", "video/mp4"},
      {"/dir.mp4/noext", "application/octet-stream"},
      {"file.xyz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(npmedia_play::GuessMimeType(name), type) << name;
}

}  // namespace
}  // namespace player_test
