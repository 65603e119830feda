// The player in process over the host's test double plug-in: the test plays
// the plug-in's part (initialised, frames, loads) and checks what the player
// makes of it.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/host/host_test_util.h"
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

TEST_F(PlayerDoubleTest, FileUrlsAreAbsoluteAndEncoded) {
  EXPECT_EQ(npmedia_play::Player::FileUrlForPath("/media/a b/c%#?.mp4"),
            "file:///media/a%20b/c%25%23%3F.mp4");
}

}  // namespace
}  // namespace player_test
