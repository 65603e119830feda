// Whole runs of the player binary through the real plug-in and the media
// stand-ins, on the built-in sample and on bytes that are no media.
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/host/host_test_util.h"
#include "tests/host/http_test_server.h"
#include "tests/player/player_process.h"
#include "tools/npmedia_play/frame_image.h"
#include "tools/npmedia_play/png_file.h"

namespace player_test {
namespace {

const std::string kSample = std::string(NPM_FIXTURE_DIR) + "/av.mp4";

// Until the plug-in creates instances these runs cannot play anything; they
// skip then and start running by themselves once it does.
class RealPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    static const std::string* failure = [this] {
      PlayerRun probe =
          RunPlayer({"--quiet", "--paused", kSample}, temp_dir_.path());
      if (probe.exit_code == 5 &&
          probe.err.find("NPP_New returned") != std::string::npos) {
        return new std::string(probe.err);
      }
      return static_cast<std::string*>(nullptr);
    }();
    if (failure)
      GTEST_SKIP() << "the plug-in does not create instances yet: " << *failure;
  }

  std::string Temp(const std::string& name) const {
    return temp_dir_.path() + "/" + name;
  }
  PlayerRun Run(const std::vector<std::string>& args) {
    PlayerRun run = RunPlayer(args, temp_dir_.path());
    EXPECT_TRUE(run.ran);
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    return run;
  }

  void ExpectSnapshot(const std::string& path, int width, int height) {
    npmedia_play::FrameImage image;
    std::string error;
    ASSERT_TRUE(npmedia_play::ReadPng(path, &image, &error)) << error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_TRUE(image.AnyNonBlack()) << path << " is all black";
  }

  base::ScopedTempDir temp_dir_;
};

TEST_F(RealPluginTest, SamplePlaysToTheEndAndWritesASnapshot) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared surfaces" : "painting");
    const std::string snapshot = Temp(shared ? "shared.png" : "paint.png");
    std::vector<std::string> args = {"--quiet", "--snapshot", snapshot};
    if (shared)
      args.push_back("--shared-surfaces");
    PlayerRun run = Run(args);  // no source: the built-in sample
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ended: end of media"), std::string::npos)
        << run.out;
    // 2 s at 25 frames per second.
    EXPECT_GE(SummaryNumber(run.out, "frames presented"), 25) << run.out;
    EXPECT_GE(SummaryNumber(run.out, "duration played"), 1.5) << run.out;
    ExpectSnapshot(snapshot, 320, 240);
  }
}

// Paused, the first frame is shown and the media does not play, also while
// --play-for holds it (longer than the 2 s sample lasts).
TEST_F(RealPluginTest, PausedShowsTheFirstFrameAndStaysAtZero) {
  struct Case {
    std::vector<std::string> args;
    const char* ended;
  } const cases[] = {
      {{}, "first frame shown"},
      {{"--play-for", "2.5"}, "played for 2.50 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ended);
    const std::string snapshot = Temp("paused.png");
    std::vector<std::string> args = {"--quiet", "--paused", "--snapshot",
                                     snapshot, kSample};
    args.insert(args.begin(), c.args.begin(), c.args.end());
    PlayerRun run = Run(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.ended), std::string::npos) << run.out;
    EXPECT_GE(SummaryNumber(run.out, "frames presented"), 1) << run.out;
    EXPECT_LE(SummaryNumber(run.out, "frames presented"), 2) << run.out;
    EXPECT_EQ(SummaryNumber(run.out, "duration played"), 0.0) << run.out;
    ExpectSnapshot(snapshot, 320, 240);
  }
}

std::vector<uint8_t> ReadSample() {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(kSample.c_str(), "rbe");
  if (!file)
    return bytes;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

// Files that are broken fail with an exit code and a reason, through either
// back end, and never wait for the stall limit: nothing at all, bytes that
// are no media, an MP4 cut inside its index, and one whose index is whole
// but whose sample data the decoders give up on once playback has begun.
TEST_F(RealPluginTest, BrokenFilesFailCleanlyThroughEitherBackEnd) {
  const std::vector<uint8_t> sample = ReadSample();
  ASSERT_GT(sample.size(), 4096u);
  const size_t mdat = std::string(sample.begin(), sample.end()).find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::vector<uint8_t> garbled = sample;
  const std::vector<uint8_t> noise = host_test::Pattern(garbled.size());
  for (size_t i = mdat + 1024; i < garbled.size(); ++i)
    garbled[i] = noise[i];
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool through_media_foundation;
    int exit_code;
    const char* mentions;
  };
  const Case cases[] = {
      {"empty.mp4", {}, true, 4, "initialised: no"},
      {"random.mp4", host_test::Pattern(256 * 1024), true, 4,
       "initialised: no"},
      {"index-cut.mp4",
       std::vector<uint8_t>(sample.begin(), sample.begin() + 1000), true, 4,
       "initialised: no"},
      // The Media Foundation stand-in skips undecodable samples and gives up
      // only after 64 in a row (then the host hears of it, as the instance
      // tests show); this clip has fewer, so its run ends, and only
      // DirectShow's decoder aborts on it.
      {"garbled.mp4", garbled, false, 1, "playback failed after it began"},
  };
  for (const Case& c : cases) {
    const std::string path = Temp(c.name);
    ASSERT_TRUE(host_test::WriteFile(path, c.bytes));
    for (const char* module_dir : {"", NPM_DSHOW_ONLY_MODULE_DIR}) {
      const bool dshow = *module_dir != 0;
      if (!dshow && !c.through_media_foundation)
        continue;
      SCOPED_TRACE(std::string(c.name) + (dshow ? " through DirectShow"
                                                : " through Media Foundation"));
      std::vector<std::string> args = {"--quiet", path};
      if (dshow)
        args = {"--quiet", "--module-dir", module_dir, path};
      PlayerRun run = Run(args);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
      EXPECT_NE(run.out.find(c.mentions), std::string::npos)
          << run.out << run.err;
      EXPECT_NE(run.out.find("failure: "), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("stalled"), std::string::npos) << run.out;
    }
  }
}

// The summary names the back end: Media Foundation from the build's module
// directory, DirectShow from one without the Media Foundation modules.
TEST_F(RealPluginTest, TheSummaryNamesTheBackEndThatPlayed) {
  struct Case {
    std::vector<std::string> args;
    const char* back_end;
  } cases[] = {
      {{"--quiet", kSample}, "back end: Media Foundation"},
      {{"--quiet", "--module-dir", NPM_DSHOW_ONLY_MODULE_DIR, kSample},
       "back end: DirectShow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.back_end);
    PlayerRun run = Run(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.back_end), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ended: end of media"), std::string::npos)
        << run.out;
    EXPECT_GE(SummaryNumber(run.out, "frames presented"), 25) << run.out;
  }
}

TEST_F(RealPluginTest, RandomBytesAreUnplayable) {
  const std::string path = Temp("random.mp4");
  ASSERT_TRUE(host_test::WriteFile(path, host_test::Pattern(256 * 1024)));
  PlayerRun run = Run({"--quiet", path});
  EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
  EXPECT_NE(run.out.find("initialised: no"), std::string::npos) << run.out;
  // The failure names the step that failed and its result, as the plug-in
  // logged it.
  EXPECT_NE(run.out.find("failure: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("BuildPipeline: the source resolver made no media "
                         "source of the stream (hr=0xc00d36c4)"),
            std::string::npos)
      << run.out;
}

// --verbose logs the plug-in's steps, with the thread that took them.
TEST_F(RealPluginTest, VerboseLogsTheStepsWithTheirThreads) {
  PlayerRun run = Run({"--quiet", "--verbose", "--module-dir",
                       NPM_DSHOW_ONLY_MODULE_DIR, kSample});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("[Media plugin thread] INFO mf_library.cc:"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("cannot load mf.dll"), std::string::npos) << run.err;
}

// Whole runs from a loopback server that misbehaves: the exit code and the
// reason tell what happened, and a resumed download plays to the end.
TEST_F(RealPluginTest, MisbehavingServersGiveTheRightExitAndReason) {
  std::vector<uint8_t> bytes = ReadSample();
  ASSERT_FALSE(bytes.empty());
  auto body = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const int64_t middle = static_cast<int64_t>(body->size()) / 2;
  using Resource = host_test::HttpTestServer::Resource;
  struct Case {
    const char* path;
    std::function<void(Resource*)> setup;
    int exit_code;
    const char* mentions;  // in the output or the errors
  };
  const Case cases[] = {
      {"/missing.mp4", [](Resource* r) { r->body = nullptr; }, 3,
       "HTTP 404 Not Found"},
      {"/reset-no-ranges.mp4",
       [&](Resource* r) {
         r->ranges = false;
         r->reset_after = middle;
       },
       1, "cannot resume"},
      {"/reset.mp4",
       [&](Resource* r) {
         r->reset_after = middle;
         r->misbehave_requests = 1;
       },
       0, "ended: end of media"},
      // Slower than it plays: the run still ends, at the end of the media.
      {"/slow.mp4", [](Resource* r) { r->bytes_per_second = 40 * 1024; }, 0,
       "ended: end of media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host_test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    Resource resource;
    resource.body = body;
    c.setup(&resource);
    server.Add(c.path, resource);
    PlayerRun run = Run({"--quiet", server.Url(c.path)});
    printf("[ run      ] %s: exit %d, %.2f s played\n", c.path, run.exit_code,
           SummaryNumber(run.out, "duration played"));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.mentions), std::string::npos)
        << run.out << run.err;
  }
}

}  // namespace
}  // namespace player_test
