// The player's window: the presented frames scaled to it at their aspect
// ratio, a bar at the bottom with the time, the duration, the play position
// and the buffered ranges, and the keys and clicks that control playback.
//
// All methods but Wake run on the thread that opened the window. The loop is
// driven by events: Wait blocks in SDL until an input, a Wake or the timeout.
#ifndef TOOLS_NPMEDIA_PLAY_VIDEO_WINDOW_H_
#define TOOLS_NPMEDIA_PLAY_VIDEO_WINDOW_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/npapi/np_media.h"
#include "tools/npmedia_play/frame_image.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace npmedia_play {

// What the person asked for.
struct WindowCommand {
  enum class Kind {
    kTogglePause,
    kSeekBy,  // |value| seconds
    kSeekTo,  // |value| as a fraction of the duration
    kVolumeBy,
    kToggleMute,
    kSlower,
    kFaster,
    kQuit,
  };
  Kind kind;
  double value = 0.0;
};

// What the bar shows.
struct BarState {
  float current_time = 0.0f;
  float duration = 0.0f;
  std::vector<NPMediaTimeRange> buffered;
  bool paused = false;
};

class VideoWindow {
 public:
  // The height of the bar, and how long it stays after the mouse stops.
  static constexpr int kBarHeight = 28;
  static constexpr base::TimeDelta kBarShown = base::TimeDelta::FromSeconds(2);
  static constexpr base::TimeDelta kBarFade =
      base::TimeDelta::FromMilliseconds(500);

  // Starts SDL's video; null with |*error| saying why when there is no
  // display to open a window on.
  static std::unique_ptr<VideoWindow> Open(const std::string& title,
                                           std::string* error);
  ~VideoWindow();
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // Shows the window at |width| x |height| (made smaller, at the same
  // aspect ratio, when the screen is smaller). False with |*error| set when
  // no window can be made.
  bool Show(int width, int height, std::string* error);
  bool shown() const { return window_ != nullptr; }

  // Any thread: makes a Wait return soon. Wakes coalesce until Wait sees one.
  void Wake();
  // Waits for an event, a Wake or |timeout|, handles every event then
  // pending and appends the commands they gave to |*commands|.
  void Wait(base::TimeDelta timeout, std::vector<WindowCommand>* commands);

  // The latest frame; drawn by the next Draw.
  void SetFrame(const FrameImage& image);
  // Redraws when something visible changed since the last draw.
  void Draw(const BarState& bar, base::TimeTicks now);

  // Where the track of the bar lies in a window |width| pixels wide:
  // [*left, *right). Exposed for tests.
  static void TrackBounds(int width, int* left, int* right);

 private:
  VideoWindow(std::string title, uint32_t wake_event);
  void HandleEvent(const void* event, std::vector<WindowCommand>* commands);
  // 0 (hidden) to 255 (opaque).
  int BarAlpha(base::TimeTicks now, const BarState& bar) const;
  void DrawBar(const BarState& bar, int alpha, int width, int height);
  void DrawText(const std::string& text, int x, int y, int scale, int alpha);
  bool InBar(int x, int y) const;

  const std::string title_;
  const uint32_t wake_event_;
  std::atomic<bool> wake_pending_{false};
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  bool have_frame_ = false;
  bool dirty_ = true;
  bool pointer_in_bar_ = false;
  base::TimeTicks last_motion_;
  // What the last Draw showed.
  int drawn_alpha_ = -1;
  std::string drawn_bar_;
};

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_VIDEO_WINDOW_H_
