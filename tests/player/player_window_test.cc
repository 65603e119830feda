// The player's window under a virtual X server: what it shows, what its keys
// and its bar do, and the way it falls back to headless without a display or
// a sound device. The X server (Xvfb), xdotool and xwd come from tools/setup.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tests/host/http_test_server.h"
#include "tests/player/player_process.h"
#include "tools/npmedia_play/frame_image.h"
#include "tools/npmedia_play/png_file.h"
#include "tools/npmedia_play/video_window.h"

extern char** environ;

namespace player_test {
namespace {

using Clock = std::chrono::steady_clock;
using npmedia_play::FrameImage;
using npmedia_play::VideoWindow;

const std::string kLongSample = std::string(NPM_FIXTURE_DIR) + "/av10.mp4";
const std::string kShortSample = std::string(NPM_FIXTURE_DIR) + "/av.mp4";
// Generous: the runs share a loaded 2-core machine with sanitizers on.
constexpr auto kPatience = std::chrono::seconds(60);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment with |changes| ("NAME=VALUE" sets, "NAME" removes).
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& v) {
                               return v.compare(0, name.size() + 1,
                                                name + "=") == 0;
                             }),
              env.end());
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
  return env;
}

// A child process whose standard output comes through a pipe, read line by
// line as it arrives.
class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
    if (out_fd_ >= 0)
      close(out_fd_);
  }

  // |keep_fd| (when not -1) is passed on as descriptor 50.
  bool Start(const std::vector<std::string>& args,
             const std::vector<std::string>& env_changes,
             const std::string& err_path,
             int keep_fd = -1) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    std::vector<std::string> args_storage = args;
    std::vector<char*> argv;
    for (std::string& a : args_storage)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = Environment(env_changes);
    std::vector<char*> envp;
    for (std::string& e : env_storage)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (keep_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, keep_fd, 50);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr,
                                     argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd_ = fds[0];
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Reads until a line for which |match| holds; false at the end of the
  // output or after |timeout|. The line is in |*line|.
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   std::string* line = nullptr,
                   Clock::duration timeout = kPatience) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        std::string next = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (match(next)) {
          if (line)
            *line = next;
          return true;
        }
      }
      if (!ReadSome(deadline))
        return false;
    }
  }
  bool WaitForLineStarting(const std::string& prefix,
                           std::string* line = nullptr) {
    return WaitForLine(
        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, line);
  }

  // Reads the rest of the output and waits for the exit; -1 when killed or
  // still running after |timeout| (then killed).
  int Finish(Clock::duration timeout = kPatience) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    if (pid_ <= 0)
      return -1;
    if (Clock::now() >= deadline)
      kill(pid_, SIGKILL);
    const int status = Reap();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  // Everything read so far.
  const std::string& out() const { return all_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0 || out_fd_ < 0)
      return false;
    pollfd p = {out_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0)
      return false;
    char buffer[4096];
    const ssize_t n = read(out_fd_, buffer, sizeof(buffer));
    if (n <= 0)
      return false;
    pending_.append(buffer, n);
    all_.append(buffer, n);
    return true;
  }
  int Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::string all_;
};

// Runs a tool to its end; its standard output, or nullopt-like false.
bool RunTool(const std::vector<std::string>& args,
             const std::vector<std::string>& env,
             const std::string& err_path,
             std::string* out) {
  Child child;
  if (!child.Start(args, env, err_path))
    return false;
  const int code = child.Finish();
  *out = child.out();
  return code == 0;
}

// A virtual X server on a display number it picks itself, for the test's
// life.
class VirtualDisplay {
 public:
  bool Start(const std::string& work_dir, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = strerror(errno);
      return false;
    }
    err_path_ = work_dir + "/xvfb.err";
    if (!server_.Start({"Xvfb", "-displayfd", "50", "-screen", "0",
                        "1024x768x24", "-nolisten", "tcp", "-noreset"},
                       {}, err_path_, fds[1])) {
      close(fds[0]);
      close(fds[1]);
      *error = "cannot start Xvfb (run tools/setup)";
      return false;
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (poll(&p, 1, 1000) <= 0)
        continue;
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof(c));
      if (n <= 0)
        break;
      number.append(c, n);
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      *error = "Xvfb gave no display: " + ReadAll(err_path_);
      return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~VirtualDisplay() {
    if (server_.pid() > 0) {
      kill(server_.pid(), SIGTERM);
      server_.Finish(std::chrono::seconds(20));
    }
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string err_path_;
  std::string display_;
};

// A window's pixels as xwd dumps them.
bool ParseXwd(const std::string& bytes, FrameImage* image) {
  auto word = [&](size_t index) -> uint32_t {
    const size_t at = index * 4;
    if (at + 4 > bytes.size())
      return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    return (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  const uint32_t header_size = word(0);
  const uint32_t format = word(2);
  const uint32_t width = word(4), height = word(5);
  const uint32_t byte_order = word(7);
  const uint32_t bits_per_pixel = word(11), bytes_per_line = word(12);
  const uint32_t masks[3] = {word(14), word(15), word(16)};
  const uint32_t colors = word(19);
  if (format != 2 || bits_per_pixel != 32 || width == 0 || height == 0 ||
      width > 16384 || height > 16384 || bytes_per_line < width * 4)
    return false;
  const size_t data = header_size + size_t{colors} * 12;
  if (data + size_t{bytes_per_line} * height > bytes.size())
    return false;
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->rgb.assign(size_t{width} * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(
          bytes.data() + data + size_t{y} * bytes_per_line + x * 4);
      const uint32_t pixel =
          byte_order == 0
              ? (p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24))
              : ((uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
      for (int c = 0; c < 3; ++c) {
        const uint32_t mask = masks[c];
        const int shift = mask ? __builtin_ctz(mask) : 0;
        image->rgb[(size_t{y} * width + x) * 3 + c] =
            static_cast<uint8_t>((pixel & mask) >> shift);
      }
    }
  }
  return true;
}

const uint8_t* Pixel(const FrameImage& image, int x, int y) {
  return &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
}

// The mean difference per channel between |reference| scaled into the
// rectangle at (x0, y0) of |w| x |h| in |shot|, over the rows above |rows|.
double MeanDifference(const FrameImage& shot,
                      const FrameImage& reference,
                      int x0,
                      int y0,
                      int w,
                      int h,
                      int rows) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < std::min(h, rows - y0); ++y) {
    for (int x = 0; x < w; ++x) {
      const int rx = std::min(reference.width - 1, x * reference.width / w);
      const int ry = std::min(reference.height - 1, y * reference.height / h);
      const uint8_t* a = Pixel(shot, x0 + x, y0 + y);
      const uint8_t* b = Pixel(reference, rx, ry);
      for (int c = 0; c < 3; ++c)
        sum += std::abs(a[c] - b[c]);
      count += 3;
    }
  }
  return count ? sum / count : 1e9;
}

// The bar's colours.
constexpr int kTrackColour[3] = {70, 70, 70};
constexpr int kBufferedColour[3] = {150, 150, 150};
constexpr int kPlayedColour[3] = {220, 40, 40};

// The seconds at the start of "paused at 3.21 s" after |prefix|.
double SecondsAfter(const std::string& line, const std::string& prefix) {
  return strtod(line.c_str() + prefix.size(), nullptr);
}

// The part of the bar's track drawn in its colours, read from a screenshot.
double TrackShown(const FrameImage& shot) {
  int left = 0, right = 0;
  VideoWindow::TrackBounds(shot.width, &left, &right);
  const int y = shot.height - VideoWindow::kBarHeight / 2;
  int drawn = 0;
  for (int x = left; x < right; ++x) {
    const uint8_t* p = Pixel(shot, x, y);
    for (const int* c : {kTrackColour, kBufferedColour, kPlayedColour}) {
      if (std::abs(p[0] - c[0]) < 6 && std::abs(p[1] - c[1]) < 6 &&
          std::abs(p[2] - c[2]) < 6) {
        ++drawn;
        break;
      }
    }
  }
  return static_cast<double>(drawn) / (right - left);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    std::string error;
    ASSERT_TRUE(display_.Start(temp_dir_.path(), &error)) << error;
  }

  std::string Temp(const std::string& name) const {
    return temp_dir_.path() + "/" + name;
  }
  std::vector<std::string> DisplayEnv(
      std::vector<std::string> more = {}) const {
    more.push_back("DISPLAY=" + display_.display());
    more.push_back("WAYLAND_DISPLAY");
    // The player picks the sound output itself (in-process runs set this).
    more.insert(more.begin(), "NPMEDIA_AUDIO");
    return more;
  }
  std::string Tool(const std::vector<std::string>& args) {
    std::string out;
    EXPECT_TRUE(RunTool(args, DisplayEnv(), Temp("tool.err"), &out))
        << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": "
        << ReadAll(Temp("tool.err"));
    return out;
  }
  void StartPlayer(Child* player,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {NPM_PLAY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(player->Start(argv, DisplayEnv(env), Temp("player.err")));
  }
  std::string PlayerErrors() const { return ReadAll(Temp("player.err")); }

  // The visible window called |title|.
  std::string FindWindow(const std::string& title) {
    std::string out = Tool({"xdotool", "search", "--sync", "--onlyvisible",
                            "--name", "^" + title + "$"});
    return out.substr(0, out.find('\n'));
  }
  void Geometry(const std::string& window, int* width, int* height) {
    const std::string out = Tool({"xdotool", "getwindowgeometry", window});
    const size_t at = out.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at, "Geometry: %dx%d", width, height), 2)
        << out;
  }
  bool Screenshot(const std::string& window, FrameImage* image) {
    std::string bytes;
    if (!RunTool({"xwd", "-silent", "-id", window}, DisplayEnv(),
                 Temp("xwd.err"), &bytes))
      return false;
    return ParseXwd(bytes, image);
  }
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    Tool({"xdotool", "windowfocus", window});
    std::vector<std::string> args = {"xdotool", "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tool(args);
  }

  base::ScopedTempDir temp_dir_;
  VirtualDisplay display_;
};

// Over the shared frame buffers (true) and painting (false).
class WindowFrameTest : public WindowTest,
                        public ::testing::WithParamInterface<bool> {};

TEST_P(WindowFrameTest, OpensAtTheVideoSizeAndShowsTheFrameTheHostHeld) {
  const std::string snapshot = Temp("held.png");
  std::vector<std::string> args = {"--window",  "--paused",   "--audio",
                                   "null",      "--snapshot", snapshot,
                                   kShortSample};
  if (GetParam())
    args.insert(args.begin(), "--shared-surfaces");
  Child player;
  StartPlayer(&player, args);
  ASSERT_TRUE(player.WaitForLineStarting("window: first frame shown"))
      << player.out() << PlayerErrors();
  const std::string window = FindWindow("av.mp4");
  ASSERT_FALSE(window.empty());
  int width = 0, height = 0;
  Geometry(window, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  // Once the frame count stands still, the window shows the frame held.
  int last_frames = -1;
  ASSERT_TRUE(player.WaitForLine([&](const std::string& l) {
    const size_t at = l.find("frames ");
    if (l.find(" / ") == std::string::npos || at == std::string::npos)
      return false;
    const int frames = atoi(l.c_str() + at + 7);
    const bool still = frames > 0 && frames == last_frames;
    last_frames = frames;
    return still;
  })) << player.out();
  // The window system may show the first drawing only once it has exposed
  // the window: look until the frame is there.
  FrameImage shot;
  for (const Clock::time_point deadline = Clock::now() + kPatience;
       Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    if (Screenshot(window, &shot) && shot.AnyNonBlack())
      break;
  }
  ASSERT_EQ(shot.width, 320);
  ASSERT_EQ(shot.height, 240);
  // Paused, the bar stays.
  EXPECT_GT(TrackShown(shot), 0.8);
  std::string error;
  if (GetParam()) {
    ASSERT_TRUE(npmedia_play::WritePng(shot, NPM_WINDOW_SCREENSHOT, &error))
        << error;
  }

  // Made larger at another aspect ratio, the picture keeps its own, centred
  // between black bars.
  Tool({"xdotool", "windowsize", window, "640", "360"});
  FrameImage scaled;
  double scaled_difference = 1e9;
  bool black_bars = false;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (Screenshot(window, &scaled) && scaled.width == 640 &&
        scaled.height == 360) {
      black_bars =
          Pixel(scaled, 10, 100)[0] == 0 && Pixel(scaled, 630, 100)[1] == 0;
      // Filled in once the player has drawn at the new size.
      if (black_bars && Pixel(scaled, 320, 100)[0] +
                                Pixel(scaled, 320, 100)[1] +
                                Pixel(scaled, 320, 100)[2] >
                            0)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  Keys(window, {"q"});
  ASSERT_EQ(player.Finish(), 0) << player.out() << PlayerErrors();
  EXPECT_NE(player.out().find("ended: quit"), std::string::npos)
      << player.out();
  FrameImage held;
  ASSERT_TRUE(npmedia_play::ReadPng(snapshot, &held, &error)) << error;
  ASSERT_EQ(held.width, 320);
  // Above the bar, the window shows the frame pixel for pixel (within the
  // renderer's rounding).
  EXPECT_LT(
      MeanDifference(shot, held, 0, 0, 320, 240, 240 - VideoWindow::kBarHeight),
      3.0);
  ASSERT_EQ(scaled.width, 640);
  EXPECT_TRUE(black_bars);
  scaled_difference = MeanDifference(scaled, held, 80, 0, 480, 360,
                                     360 - VideoWindow::kBarHeight);
  // Scaling smooths the test pattern's sharp edges.
  EXPECT_LT(scaled_difference, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Frames,
                         WindowFrameTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedSurfaces" : "Painted";
                         });

TEST_F(WindowTest, KeysAndTheBarControlPlayback) {
  Child player;
  StartPlayer(&player, {"--window", "--audio", "null", kLongSample});
  ASSERT_TRUE(player.WaitForLineStarting("window: first frame shown"))
      << player.out() << PlayerErrors();
  const std::string window = FindWindow("av10.mp4");
  ASSERT_FALSE(window.empty());

  std::string line;
  Keys(window, {"space"});
  ASSERT_TRUE(player.WaitForLineStarting("paused at ", &line))
      << player.out() << PlayerErrors();
  const double paused_at = SecondsAfter(line, "paused at ");
  Keys(window, {"Right"});
  ASSERT_TRUE(player.WaitForLineStarting("seek to ", &line)) << player.out();
  const double forward = SecondsAfter(line, "seek to ");
  EXPECT_NEAR(forward, paused_at + 5, 0.6);
  Keys(window, {"Left", "Left"});
  ASSERT_TRUE(player.WaitForLineStarting("seek to ", &line)) << player.out();
  ASSERT_TRUE(player.WaitForLineStarting("seek to ", &line)) << player.out();
  // Never before the start.
  EXPECT_NEAR(SecondsAfter(line, "seek to "), 0.0, 0.6);

  // A click on the bar's track a quarter along seeks a quarter into the
  // media.
  int left = 0, right = 0;
  VideoWindow::TrackBounds(320, &left, &right);
  const int x = left + (right - left) / 4;
  const int y = 240 - VideoWindow::kBarHeight / 2;
  Tool({"xdotool", "mousemove", "--window", window, std::to_string(x),
        std::to_string(y), "click", "1"});
  ASSERT_TRUE(player.WaitForLineStarting("seek to ", &line)) << player.out();
  const double clicked = SecondsAfter(line, "seek to ");
  EXPECT_NEAR(clicked, 2.5, 0.2);

  struct {
    const char* key;
    const char* note;
  } const settings[] = {
      {"Down", "volume 0.90"},
      {"Up", "volume 1.00"},
      {"Up", "volume 1.00"},
      {"m", "muted"},
      {"m", "sound on"},
      {"bracketright", "rate 1.25"},
      {"bracketleft", "rate 1.00"},
      {"bracketleft", "rate 0.75"},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.key);
    Keys(window, {s.key});
    ASSERT_TRUE(player.WaitForLine(
        [&](const std::string& l) {
          return l.rfind("volume ", 0) == 0 || l == "muted" ||
                 l == "sound on" || l.rfind("rate ", 0) == 0;
        },
        &line))
        << player.out();
    EXPECT_EQ(line, s.note);
  }

  // While paused the clock stays where the seek put it; playing on moves
  // it, pausing holds it again.
  Keys(window, {"space"});
  ASSERT_TRUE(player.WaitForLineStarting("playing from ", &line))
      << player.out();
  // Playing, with the pointer still away from the bar, the bar fades.
  Tool({"xdotool", "mousemove", "--window", window, "160", "60"});
  double shown = 1.0;
  for (const Clock::time_point deadline = Clock::now() + kPatience;
       Clock::now() < deadline && shown > 0.1;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    FrameImage shot;
    ASSERT_TRUE(Screenshot(window, &shot)) << player.out();
    shown = TrackShown(shot);
  }
  EXPECT_LE(shown, 0.1) << "the bar did not fade";
  ASSERT_TRUE(player.WaitForLine([&](const std::string& l) {
    const double t = strtod(l.c_str(), nullptr);
    return l.find(" / ") != std::string::npos && t > clicked + 0.5;
  })) << player.out();
  Keys(window, {"space"});
  ASSERT_TRUE(player.WaitForLineStarting("paused at ", &line)) << player.out();
  const double held_at = SecondsAfter(line, "paused at ");
  EXPECT_GT(held_at, clicked + 0.5);
  Keys(window, {"Escape"});
  ASSERT_EQ(player.Finish(), 0) << player.out() << PlayerErrors();
  EXPECT_NE(player.out().find("ended: quit"), std::string::npos)
      << player.out();
  const std::string& out = player.out();
  const size_t at = out.find("duration played: ");
  ASSERT_NE(at, std::string::npos) << out;
  double played, from, to, of;
  ASSERT_EQ(
      sscanf(out.c_str() + at, "duration played: %lf s (%lf to %lf of %lf s)",
             &played, &from, &to, &of),
      4)
      << out;
  EXPECT_NEAR(to, held_at, 0.6) << out;
}

// The extent of the bar's buffered part (and the played part within it) as
// a fraction of the track, read from a screenshot.
double BufferedFraction(const FrameImage& shot) {
  int left = 0, right = 0;
  VideoWindow::TrackBounds(shot.width, &left, &right);
  const int y = shot.height - VideoWindow::kBarHeight / 2;
  int end = left;
  for (int x = left; x < right; ++x) {
    const uint8_t* p = Pixel(shot, x, y);
    auto near = [&](int r, int g, int b) {
      return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 &&
             std::abs(p[2] - b) < 12;
    };
    if (near(kBufferedColour[0], kBufferedColour[1], kBufferedColour[2]) ||
        near(kPlayedColour[0], kPlayedColour[1], kPlayedColour[2]) ||
        near(255, 255, 255))
      end = x + 1;
  }
  return static_cast<double>(end - left) / (right - left);
}

TEST_F(WindowTest, TheBarsBufferedRangesGrowDuringALimitedDownload) {
  std::string bytes = ReadAll(kLongSample);
  ASSERT_GT(bytes.size(), 100000u);
  host_test::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  host_test::HttpTestServer::Resource resource;
  resource.body =
      std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  server.Add("/av10.mp4", resource);
  // About seven seconds for the whole file, faster than it plays.
  const int64_t rate = static_cast<int64_t>(bytes.size()) / 7;
  Child player;
  StartPlayer(&player, {"--window", "--audio", "null", "--bandwidth",
                        std::to_string(rate), server.Url("/av10.mp4")});
  ASSERT_TRUE(player.WaitForLineStarting("window: first frame shown"))
      << player.out() << PlayerErrors();
  const std::string window = FindWindow("av10.mp4");
  ASSERT_FALSE(window.empty());
  // The pointer on the bar keeps it shown.
  Tool({"xdotool", "mousemove", "--window", window, "300",
        std::to_string(240 - VideoWindow::kBarHeight / 2)});

  std::vector<double> seen;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    FrameImage shot;
    if (!Screenshot(window, &shot))
      break;  // the player ended
    const double fraction = BufferedFraction(shot);
    if (seen.empty() || fraction > seen.back() + 0.005)
      seen.push_back(fraction);
    else
      EXPECT_GE(fraction, seen.back() - 0.02) << "the buffered part shrank";
    if (fraction > 0.99)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  Keys(window, {"q"});
  EXPECT_EQ(player.Finish(), 0) << player.out() << PlayerErrors();
  ASSERT_GE(seen.size(), 3u) << "the buffered part did not grow";
  EXPECT_LT(seen.front(), 0.8);
  EXPECT_GT(seen.back(), 0.95);
}

// Without a display or a sound device the player says why and plays
// headless, with the exit code it would have had anyway.
TEST_F(WindowTest, WithoutADisplayOrASoundDeviceItPlaysHeadless) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* says;
  } const cases[] = {
      {"no display", {"DISPLAY", "WAYLAND_DISPLAY"}, "no window ("},
      {"a display nobody serves", {"DISPLAY=:987654"}, "no window ("},
      {"no sound device",
       {"SDL_AUDIODRIVER=npm_no_such_driver"},
       "no sound device ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = DisplayEnv();
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv = {NPM_PLAY_BINARY, "--window", "--quiet",
                                     kShortSample};
    Child player;
    ASSERT_TRUE(player.Start(argv, env, Temp("player.err")));
    EXPECT_EQ(player.Finish(), 0) << player.out() << PlayerErrors();
    EXPECT_NE(player.out().find("ended: end of media"), std::string::npos)
        << player.out();
    EXPECT_NE(PlayerErrors().find(c.says), std::string::npos) << PlayerErrors();
  }
}

// SDL's disk driver stands for the sound device: the samples reach it, at
// the volume asked.
TEST(PlayerSdlAudioTest, TheDeviceReceivesTheSamplesAtTheVolumeAsked) {
  base::ScopedTempDir temp_dir;
  ASSERT_TRUE(temp_dir.CreateUniqueTempDir());
  double peaks[2] = {0, 0};
  const char* volumes[2] = {"1", "0.5"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(volumes[i]);
    const std::string raw = temp_dir.path() + "/device" + std::to_string(i);
    Child player;
    ASSERT_TRUE(
        player.Start({NPM_PLAY_BINARY, "--no-window", "--quiet", "--audio",
                      "sdl", "--volume", volumes[i], kShortSample},
                     {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw},
                     temp_dir.path() + "/err"));
    ASSERT_EQ(player.Finish(), 0)
        << player.out() << ReadAll(temp_dir.path() + "/err");
    const std::string bytes = ReadAll(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    long loud = 0;
    // The volume reaches the renderer when the platform reports the
    // topology, which may come after the first few milliseconds have
    // played: the peak is taken past the first quarter second.
    const size_t settled = 48000 * 2 / 4;
    for (size_t k = 0; k < samples.size(); ++k) {
      const float s = samples[k];
      if (k >= settled)
        peaks[i] = std::max(peaks[i], static_cast<double>(std::fabs(s)));
      loud += std::fabs(s) > 0.01f;
    }
    // The 440 Hz tone plays for 2 s at 48 kHz in two channels: most of
    // its samples are away from zero.
    EXPECT_GT(loud, 48000 * 2 * 3 / 2) << raw;
  }
  EXPECT_GT(peaks[0], 0.05);
  EXPECT_NEAR(peaks[1] / peaks[0], 0.5, 0.03);
}

}  // namespace
}  // namespace player_test
