// The Windows build has no window (the options refuse --window): Open says
// so, and the player plays headless.
#include "tools/npmedia_play/video_window.h"

namespace npmedia_play {

std::unique_ptr<VideoWindow> VideoWindow::Open(const std::string& title,
                                               std::string* error) {
  (void)title;
  *error = "the Windows build has no window";
  return nullptr;
}

VideoWindow::~VideoWindow() = default;

bool VideoWindow::Show(int width, int height, std::string* error) {
  (void)width;
  (void)height;
  *error = "the Windows build has no window";
  return false;
}

void VideoWindow::Wake() {}

void VideoWindow::Wait(base::TimeDelta timeout,
                       std::vector<WindowCommand>* commands) {
  (void)timeout;
  (void)commands;
}

void VideoWindow::SetFrame(const FrameImage& image) {
  (void)image;
}

void VideoWindow::Draw(const BarState& bar, base::TimeTicks now) {
  (void)bar;
  (void)now;
}

void VideoWindow::TrackBounds(int width, int* left, int* right) {
  *left = 0;
  *right = width;
}

}  // namespace npmedia_play
