// The player in process over the host's test double plug-in: the test plays
// the plug-in's part (initialised, frames, loads) and checks what the player
// makes of it.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/host/host_test_util.h"
#include "tests/host/http_test_server.h"
#include "tools/npmedia_play/exit_codes.h"
#include "tools/npmedia_play/frame_image.h"
#include "tools/npmedia_play/play_options.h"
#include "tools/npmedia_play/player.h"
#include "tools/npmedia_play/png_file.h"

namespace player_test {
namespace {

using host_test::CallsNamed;
using host_test::Control;

constexpr int kWaitMs = 20000;

class PlayerDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Control(), nullptr) << "cannot load " << HOST_TEST_PLUGIN_PATH;
    Control()->Reset();
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    clip_ = Temp("clip.mp4");
    ASSERT_TRUE(host_test::WriteFile(clip_, host_test::Pattern(100 * 1024)));
    options_.source = clip_;
    options_.plugin_path = HOST_TEST_PLUGIN_PATH;
    options_.quiet = true;
    out_ = tmpfile();
    err_ = tmpfile();
    ASSERT_TRUE(out_ && err_);
  }

  void TearDown() override {
    if (result_.valid())
      result_.wait();
    player_.reset();
    if (out_)
      fclose(out_);
    if (err_)
      fclose(err_);
  }

  std::string Temp(const std::string& name) const {
    return temp_dir_.path() + "/" + name;
  }

  // Starts the player on a thread of its own and returns the instance the
  // double was asked for, once |first_call| reached it.
  NPP Start(const std::string& first_call) {
    player_ = std::make_unique<npmedia_play::Player>(options_, out_, err_,
                                                     &interrupt_);
    result_ = std::async(std::launch::async, [this] { return player_->Run(); });
    if (!Control()->WaitForCalls(first_call, 1, kWaitMs))
      return nullptr;
    return CallsNamed(first_call)[0].instance;
  }

  // The player's exit code, or -1 when it does not finish in time.
  int Result() {
    if (result_.wait_for(std::chrono::milliseconds(kWaitMs)) !=
        std::future_status::ready) {
      interrupt_.store(true);  // let it end so the test can report
      return -1;
    }
    return result_.get();
  }

  // Lets a run of a table end before the next starts.
  void EndRun() {
    if (result_.valid())
      result_.wait();
    player_.reset();
    interrupt_.store(false);
  }

  // Empties |file| for the next run of a table.
  static void Clear(FILE* file) {
    fflush(file);
    ASSERT_EQ(ftruncate(fileno(file), 0), 0);
    rewind(file);
  }

  std::string Read(FILE* file) {
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
      text.append(buffer, n);
    return text;
  }

  base::ScopedTempDir temp_dir_;
  std::string clip_;
  npmedia_play::PlayOptions options_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  std::atomic<bool> interrupt_{false};
  std::unique_ptr<npmedia_play::Player> player_;
  std::future<int> result_;
};

TEST_F(PlayerDoubleTest, PausedSnapshotIsThePaintedFrameAtTheVideoSize) {
  Control()->SetVideoSize(64, 48);
  options_.paused = true;
  options_.snapshot_path = Temp("paint.png");
  options_.snapshots_dir = Temp("frames");  // made by the player
  NPP npp = Start("media.setpreload");
  ASSERT_NE(npp, nullptr);
  EXPECT_EQ(CallsNamed("media.setpreload")[0].a, 2);
  ASSERT_TRUE(Control()->SendInitialized(npp, true));
  // B | G << 8 | R << 16.
  ASSERT_TRUE(Control()->Invalidate(npp, 0x00336699u, 1));
  ASSERT_EQ(Result(), npmedia_play::kExitOk) << Read(err_);
  EXPECT_EQ(CallsNamed("media.play").size(), 0u);

  // The first of the periodic snapshots is taken at the first frame.
  for (const std::string& path :
       {options_.snapshot_path,
        options_.snapshots_dir + "/snapshot-0001.png"}) {
    npmedia_play::FrameImage image;
    std::string error;
    ASSERT_TRUE(npmedia_play::ReadPng(path, &image, &error)) << error;
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 48);
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
      ASSERT_EQ(image.rgb[i], 0x33) << path << " " << i;
      ASSERT_EQ(image.rgb[i + 1], 0x66) << path << " " << i;
      ASSERT_EQ(image.rgb[i + 2], 0x99) << path << " " << i;
    }
  }
  EXPECT_EQ(player_->summary().snapshots_written, 1);
  EXPECT_EQ(player_->summary().snapshot_written, options_.snapshot_path);
  EXPECT_GE(player_->summary().frames_presented, 1);
  EXPECT_GE(player_->summary().time_to_first_frame, 0.0);
}

TEST_F(PlayerDoubleTest, SharedFrameSnapshotIsConvertedFromYuv) {
  Control()->SetVideoSize(32, 16);
  options_.paused = true;
  options_.shared_surfaces = true;
  options_.snapshot_path = Temp("shared.png");
  NPP npp = Start("media.setpreload");
  ASSERT_NE(npp, nullptr);
  ASSERT_TRUE(Control()->SendInitialized(npp, true));
  ASSERT_TRUE(Control()->WaitForCalls("media.setsharedsurfaces", 1, kWaitMs));
  ASSERT_TRUE(Control()->PresentFrame(npp, 145, 54, 34));
  ASSERT_EQ(Result(), npmedia_play::kExitOk) << Read(err_);

  npmedia_play::FrameImage image;
  std::string error;
  ASSERT_TRUE(npmedia_play::ReadPng(options_.snapshot_path, &image, &error))
      << error;
  ASSERT_EQ(image.width, 32);
  ASSERT_EQ(image.height, 16);
  // C = 129, D = -74, E = -94 in the published formula.
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    ASSERT_EQ(image.rgb[i], 0) << i;
    ASSERT_EQ(image.rgb[i + 1], 255) << i;
    ASSERT_EQ(image.rgb[i + 2], 1) << i;
  }
}

TEST_F(PlayerDoubleTest, SettingsReachThePluginAndSeekWaitsForReadiness) {
  Control()->SetVideoSize(16, 16);
  options_.paused = true;
  options_.rate = 1.5;
  options_.has_volume = true;
  options_.volume = 0.25;
  options_.muted = true;
  options_.has_seek = true;
  options_.seek_seconds = 0.5;
  NPP npp = Start("media.setpreload");
  ASSERT_NE(npp, nullptr);
  EXPECT_EQ(CallsNamed("media.seektosecond").size(), 0u);
  ASSERT_TRUE(Control()->SendInitialized(npp, true));
  ASSERT_TRUE(Control()->WaitForCalls("media.seektosecond", 1, kWaitMs));
  ASSERT_TRUE(Control()->Invalidate(npp, 0x00FFFFFFu, 1));
  ASSERT_EQ(Result(), npmedia_play::kExitOk) << Read(err_);

  auto rate = CallsNamed("media.setrate");
  auto volume = CallsNamed("media.setvolume");
  auto muted = CallsNamed("media.setmuted");
  auto seek = CallsNamed("media.seektosecond");
  ASSERT_EQ(rate.size(), 1u);
  EXPECT_EQ(rate[0].a, 1500);
  ASSERT_EQ(volume.size(), 1u);
  EXPECT_EQ(volume[0].a, 250);
  ASSERT_EQ(muted.size(), 1u);
  EXPECT_EQ(muted[0].a, 1);
  ASSERT_EQ(seek.size(), 1u);
  EXPECT_EQ(seek[0].a, 500);
  EXPECT_FLOAT_EQ(player_->summary().start_position, 0.5f);
}

TEST_F(PlayerDoubleTest, InitializedFalseAfterTheStreamIsUnplayable) {
  NPP npp = Start("media.play");
  ASSERT_NE(npp, nullptr);
  // The src the player handed over is an absolute file: URL.
  std::string src;
  for (const auto& arg : CallsNamed("NPP_New.arg")) {
    if (arg.text.rfind("src=", 0) == 0)
      src = arg.text.substr(4);
  }
  ASSERT_EQ(src, npmedia_play::Player::FileUrlForPath(clip_));
  ASSERT_TRUE(Control()->RequestLoad(npp, src, 0));
  ASSERT_TRUE(Control()->WaitForCalls("NPP_DestroyStream", 1, kWaitMs));
  EXPECT_EQ(Control()->ReceivedBytes(npp).size(), 100u * 1024);
  ASSERT_TRUE(Control()->SendInitialized(npp, false));
  EXPECT_EQ(Result(), npmedia_play::kExitUnplayable);
  EXPECT_FALSE(player_->summary().initialized);
  const std::string out = Read(out_);
  EXPECT_NE(out.find("initialised: no"), std::string::npos) << out;
  EXPECT_NE(out.find("exit code: 4"), std::string::npos) << out;
}

TEST_F(PlayerDoubleTest, LoadThatCannotOpenIsSourceUnavailable) {
  NPP npp = Start("media.play");
  ASSERT_NE(npp, nullptr);
  ASSERT_TRUE(
      Control()->RequestLoad(npp, "file://" + Temp("gone/away.mp4"), 0));
  EXPECT_EQ(Result(), npmedia_play::kExitSourceUnavailable);
  EXPECT_NE(Read(err_).find("cannot open"), std::string::npos);
}

TEST_F(PlayerDoubleTest, SnapshotWithoutAFrameFailsTheRun) {
  // The double never presents a frame; whatever it does before --play-for
  // runs out, there is nothing to write.
  options_.play_for_seconds = 0.2;
  options_.snapshot_path = Temp("never.png");
  ASSERT_NE(Start("media.play"), nullptr);
  EXPECT_EQ(Result(), npmedia_play::kExitPlaybackFailed);
  EXPECT_NE(Read(err_).find("no frame was presented"), std::string::npos);
  EXPECT_TRUE(player_->summary().snapshot_written.empty());
  EXPECT_NE(access(options_.snapshot_path.c_str(), F_OK), 0);
}

TEST_F(PlayerDoubleTest, InterruptEndsPlaybackCleanly) {
  NPP npp = Start("media.play");
  ASSERT_NE(npp, nullptr);
  interrupt_.store(true);
  EXPECT_EQ(Result(), npmedia_play::kExitInterrupted);
  EXPECT_EQ(Control()->LiveInstances(), 0);
  EXPECT_EQ(CallsNamed("NPP_Destroy").size(), 1u);
}

// HTTP failures name their cause, and a download that breaks off after the
// server answered is a failure after the start, not an unreachable source.
TEST_F(PlayerDoubleTest, HttpFailuresSayWhyWithTheirExitCode) {
  auto body = std::make_shared<const std::vector<uint8_t>>(
      host_test::Pattern(600 * 1024));
  struct Case {
    const char* path;
    std::function<void(host_test::HttpTestServer::Resource*)> setup;
    int exit_code;
    const char* mentions;
  };
  const Case cases[] = {
      {"/missing.mp4",
       [](host_test::HttpTestServer::Resource* r) { r->body = nullptr; },
       npmedia_play::kExitSourceUnavailable, "HTTP 404 Not Found"},
      {"/ftp.mp4",
       [](host_test::HttpTestServer::Resource* r) {
         r->redirect_to = "ftp://127.0.0.1/x.mp4";
       },
       npmedia_play::kExitSourceUnavailable, "'ftp:'"},
      {"/reset.mp4",
       [](host_test::HttpTestServer::Resource* r) {
         r->ranges = false;
         r->reset_after = 200 * 1024;
       },
       npmedia_play::kExitPlaybackFailed, "takes no ranges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host_test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    host_test::HttpTestServer::Resource resource;
    resource.body = body;
    c.setup(&resource);
    server.Add(c.path, resource);
    Control()->Reset();
    Clear(err_);
    options_.source = server.Url(c.path);
    NPP npp = Start("media.play");
    ASSERT_NE(npp, nullptr);
    ASSERT_TRUE(Control()->RequestLoad(npp, options_.source, 0));
    EXPECT_EQ(Result(), c.exit_code);
    const std::string err = Read(err_);
    EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    EXPECT_NE(err.find(options_.source), std::string::npos) << err;
    EndRun();
  }
}

// A run in which nothing played has not played, even when --play-for ran
// out without a failure.
TEST_F(PlayerDoubleTest, NothingPlayedWithinPlayForIsNoSuccess) {
  Control()->SetVideoSize(16, 16);
  options_.play_for_seconds = 0.5;
  struct Case {
    const char* name;
    bool initialise;
    bool frame;
    int exit_code;
  };
  const Case cases[] = {
      {"never ready", false, false, npmedia_play::kExitPlaybackFailed},
      {"ready, no frame", true, false, npmedia_play::kExitPlaybackFailed},
      {"ready, a frame", true, true, npmedia_play::kExitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control()->Reset();
    Control()->SetVideoSize(16, 16);
    Clear(out_);
    NPP npp = Start("media.play");
    ASSERT_NE(npp, nullptr);
    if (c.initialise) {
      ASSERT_TRUE(Control()->SendInitialized(npp, true));
    }
    if (c.frame) {
      ASSERT_TRUE(Control()->Invalidate(npp, 0x00FFFFFFu, 1));
    }
    EXPECT_EQ(Result(), c.exit_code);
    const std::string out = Read(out_);
    if (c.exit_code != npmedia_play::kExitOk) {
      EXPECT_NE(out.find("nothing played"), std::string::npos) << out;
    }
    EndRun();
  }
}

// Frames after the first are counted at the loop's poll, not one wake-up
// each: the loop wakes for events and its period, however fast frames come.
TEST_F(PlayerDoubleTest, FramesDoNotWakeThePlaybackLoopOneByOne) {
  Control()->SetVideoSize(16, 16);
  options_.play_for_seconds = 1.0;
  NPP npp = Start("media.play");
  ASSERT_NE(npp, nullptr);
  ASSERT_TRUE(Control()->SendInitialized(npp, true));
  constexpr int kFrames = 100;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(Control()->Invalidate(npp, 0x00FFFFFFu, 1));
    // Spaced, so that a loop woken by each frame would see each.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  ASSERT_EQ(Result(), npmedia_play::kExitOk) << Read(err_);
  EXPECT_GE(player_->summary().frames_presented, kFrames);
  // About ten polls a second plus a few events; a wake-up per frame is 100+.
  EXPECT_LE(player_->summary().loop_passes, kFrames / 2);
}

// A stall is data and frames not arriving, not the clock: a clock that runs
// on without data is a stall once the limit passes; a clock past the end of
// media that is all in has ended.
TEST_F(PlayerDoubleTest, ClockRunningWithoutDataIsAStallOrTheEnd) {
  options_.stall_seconds = 1.0;
  struct Case {
    const char* name;
    float duration, start;
    int64_t loaded, total;
    int exit_code;
    const char* ended;
  };
  const Case cases[] = {
      // Outside the double's buffered ranges (0-1.5, 4-6 s) and short of
      // the bytes: nothing backs the moving clock.
      {"running ahead", 60.0f, 8.0f, 1000, 100000,
       npmedia_play::kExitPlaybackFailed, "ended: stalled"},
      {"past the end", 2.0f, 1.5f, 1000, 1000, npmedia_play::kExitOk,
       "ended: end of media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control()->Reset();
    Clear(out_);
    NPP npp = Start("media.play");
    ASSERT_NE(npp, nullptr);
    Control()->SetTimeline(c.duration, c.start, 1.0f, c.loaded, c.total);
    ASSERT_TRUE(Control()->SendInitialized(npp, true));
    EXPECT_EQ(Result(), c.exit_code);
    const std::string out = Read(out_);
    EXPECT_NE(out.find(c.ended), std::string::npos) << out;
    EndRun();
  }
}

// Bytes that keep trickling in are no stall, however slowly they come and
// while the clock waits for them; the stall is called once they stop.
TEST_F(PlayerDoubleTest, SlowDownloadIsNoStallUntilItStops) {
  options_.stall_seconds = 1.0;
  host_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  host_test::HttpTestServer::Resource resource;
  const size_t kSize = 60 * 1024;
  resource.body =
      std::make_shared<const std::vector<uint8_t>>(host_test::Pattern(kSize));
  resource.bytes_per_second = 20 * 1024;  // 3 s
  server.Add("/slow.mp4", resource);
  options_.source = server.Url("/slow.mp4");
  NPP npp = Start("media.play");
  ASSERT_NE(npp, nullptr);
  // A clock waiting for data: still, and no byte counts from the plug-in.
  Control()->SetTimeline(10.0f, 0.5f, 0.0f, 0, 0);
  ASSERT_TRUE(Control()->SendInitialized(npp, true));
  ASSERT_TRUE(Control()->RequestLoad(npp, options_.source, 0));
  EXPECT_EQ(Result(), npmedia_play::kExitPlaybackFailed);
  const std::string err = Read(err_);
  EXPECT_NE(err.find("stalled"), std::string::npos) << err;
  // Called only once every byte was in.
  EXPECT_NE(err.find("(" + std::to_string(kSize) + " of"), std::string::npos)
      << err;
}

TEST_F(PlayerDoubleTest, FileUrlsAreAbsoluteAndEncoded) {
  EXPECT_EQ(npmedia_play::Player::FileUrlForPath("/media/a b/c%#?.mp4"),
            "file:///media/a%20b/c%25%23%3F.mp4");
}

}  // namespace
}  // namespace player_test
