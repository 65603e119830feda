#include "tools/npmedia_play/video_window.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

namespace npmedia_play {

namespace {

constexpr int kMargin = 8;
constexpr int kTextScale = 2;
constexpr int kGlyphAdvance = 4 * kTextScale;
// "00:00 / 00:00"
constexpr int kTextChars = 13;
constexpr int kTrackHeight = 6;

// 3x5 glyphs, one row of three bits (left bit first) per entry.
struct Glyph {
  char c;
  uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
};

std::string Clock(float seconds) {
  if (!(seconds >= 0.0f))
    return "-:--";
  const long total = static_cast<long>(seconds);
  char text[32];
  snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
  return text;
}

int Scaled(int value, int alpha) {
  return value * alpha / 255;
}

}  // namespace

std::unique_ptr<VideoWindow> VideoWindow::Open(const std::string& title,
                                               std::string* error) {
  // The player handles SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  const char* chosen = getenv("SDL_VIDEODRIVER");
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (!(chosen && *chosen) && !(x11 && *x11) && !(wayland && *wayland)) {
    *error = "no display: DISPLAY and WAYLAND_DISPLAY are unset";
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = SDL_GetError();
    if (error->empty())
      *error = "SDL could not start its video";
    return nullptr;
  }
  // SDL falls back to drivers that show nothing; only one asked for by name
  // is taken.
  const std::string driver =
      SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !(chosen && *chosen)) {
    *error = "SDL found no display, only its '" + driver + "' driver";
    return nullptr;
  }
  const uint32_t wake = SDL_RegisterEvents(1);
  if (wake == static_cast<uint32_t>(-1)) {
    *error = "SDL has no event left to register";
    return nullptr;
  }
  return std::unique_ptr<VideoWindow>(new VideoWindow(title, wake));
}

VideoWindow::VideoWindow(std::string title, uint32_t wake_event)
    : title_(std::move(title)), wake_event_(wake_event) {}

VideoWindow::~VideoWindow() {
  if (texture_)
    SDL_DestroyTexture(texture_);
  if (renderer_)
    SDL_DestroyRenderer(renderer_);
  if (window_)
    SDL_DestroyWindow(window_);
  // SDL's video stays up until the process ends: quitting it unloads the
  // X libraries SDL opened, whose per-display memory would then be reported
  // as lost by the leak check of every run.
}

bool VideoWindow::Show(int width, int height, std::string* error) {
  if (window_)
    return true;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 &&
      usable.h > 0 && (width > usable.w || height > usable.h)) {
    const double scale = std::min(static_cast<double>(usable.w) / width,
                                  static_cast<double>(usable.h) / height);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
  }
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED,
                             SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_RESIZABLE);
  if (window_)
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!window_ || !renderer_) {
    *error = SDL_GetError();
    if (renderer_)
      SDL_DestroyRenderer(renderer_);
    if (window_)
      SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
    return false;
  }
  last_motion_ = base::TimeTicks::Now();
  dirty_ = true;
  return true;
}

void VideoWindow::Wake() {
  if (wake_pending_.exchange(true))
    return;
  SDL_Event event = {};
  event.type = wake_event_;
  if (SDL_PushEvent(&event) != 1)
    wake_pending_.store(false);
}

void VideoWindow::Wait(base::TimeDelta timeout,
                       std::vector<WindowCommand>* commands) {
  SDL_Event event;
  const int ms = std::max<int>(1, static_cast<int>(timeout.InMilliseconds()));
  if (SDL_WaitEventTimeout(&event, ms) != 1)
    return;
  do {
    HandleEvent(&event, commands);
  } while (SDL_PollEvent(&event) == 1);
}

bool VideoWindow::InBar(int x, int y) const {
  if (!window_)
    return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  return x >= 0 && x < width && y >= height - kBarHeight && y < height;
}

void VideoWindow::TrackBounds(int width, int* left, int* right) {
  const int text = kTextChars * kGlyphAdvance;
  *left = width >= text + 4 * kMargin + 32 ? 2 * kMargin + text : kMargin;
  *right = std::max(*left + 1, width - kMargin);
}

void VideoWindow::HandleEvent(const void* raw,
                              std::vector<WindowCommand>* commands) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
  using Kind = WindowCommand::Kind;
  if (event.type == wake_event_) {
    wake_pending_.store(false);
    return;
  }
  switch (event.type) {
    case SDL_QUIT:
      commands->push_back({Kind::kQuit});
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE)
        pointer_in_bar_ = false;
      dirty_ = true;
      break;
    case SDL_KEYDOWN:
      switch (event.key.keysym.sym) {
        case SDLK_SPACE:
          commands->push_back({Kind::kTogglePause});
          break;
        case SDLK_LEFT:
          commands->push_back({Kind::kSeekBy, -5.0});
          break;
        case SDLK_RIGHT:
          commands->push_back({Kind::kSeekBy, 5.0});
          break;
        case SDLK_UP:
          commands->push_back({Kind::kVolumeBy, 0.1});
          break;
        case SDLK_DOWN:
          commands->push_back({Kind::kVolumeBy, -0.1});
          break;
        case SDLK_m:
          commands->push_back({Kind::kToggleMute});
          break;
        case SDLK_LEFTBRACKET:
          commands->push_back({Kind::kSlower});
          break;
        case SDLK_RIGHTBRACKET:
          commands->push_back({Kind::kFaster});
          break;
        case SDLK_q:
        case SDLK_ESCAPE:
          commands->push_back({Kind::kQuit});
          break;
        case SDLK_f:
          if (window_) {
            const bool full =
                SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_,
                                    full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            dirty_ = true;
          }
          break;
        default:
          break;
      }
      break;
    case SDL_MOUSEMOTION:
      last_motion_ = base::TimeTicks::Now();
      pointer_in_bar_ = InBar(event.motion.x, event.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN: {
      last_motion_ = base::TimeTicks::Now();
      if (event.button.button != SDL_BUTTON_LEFT || !window_)
        break;
      if (InBar(event.button.x, event.button.y)) {
        int width = 0, height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        int left = 0, right = 0;
        TrackBounds(width, &left, &right);
        if (event.button.x >= left && event.button.x < right) {
          commands->push_back(
              {Kind::kSeekTo,
               static_cast<double>(event.button.x - left) / (right - left)});
        }
      } else if (event.button.clicks == 2) {
        const bool full =
            SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_,
                                full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        dirty_ = true;
      }
      break;
    }
    default:
      break;
  }
}

void VideoWindow::SetFrame(const FrameImage& image) {
  if (!renderer_ || image.empty())
    return;
  if (!texture_ || texture_width_ != image.width ||
      texture_height_ != image.height) {
    if (texture_)
      SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                 SDL_TEXTUREACCESS_STREAMING, image.width,
                                 image.height);
    texture_width_ = texture_ ? image.width : 0;
    texture_height_ = texture_ ? image.height : 0;
    if (!texture_)
      return;
  }
  SDL_UpdateTexture(texture_, nullptr, image.rgb.data(), image.width * 3);
  have_frame_ = true;
  dirty_ = true;
}

int VideoWindow::BarAlpha(base::TimeTicks now, const BarState& bar) const {
  if (bar.paused || pointer_in_bar_)
    return 255;
  const base::TimeDelta still = now - last_motion_;
  if (still <= kBarShown)
    return 255;
  if (still >= kBarShown + kBarFade)
    return 0;
  const double left = (kBarShown + kBarFade - still).InSecondsF();
  return static_cast<int>(255 * left / kBarFade.InSecondsF());
}

void VideoWindow::DrawText(const std::string& text,
                           int x,
                           int y,
                           int scale,
                           int alpha) {
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, alpha);
  for (char c : text) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.c != c)
        continue;
      for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
          if (glyph.rows[row] & (4 >> column)) {
            SDL_Rect dot = {x + column * scale, y + row * scale, scale, scale};
            SDL_RenderFillRect(renderer_, &dot);
          }
        }
      }
    }
    x += 4 * scale;
  }
}

void VideoWindow::DrawBar(const BarState& bar,
                          int alpha,
                          int width,
                          int height) {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  const int top = height - kBarHeight;
  SDL_Rect back = {0, top, width, kBarHeight};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, Scaled(160, alpha));
  SDL_RenderFillRect(renderer_, &back);

  int left = 0, right = 0;
  TrackBounds(width, &left, &right);
  if (left > kMargin) {
    const std::string text =
        Clock(bar.current_time) + " / " +
        (bar.duration > 0 ? Clock(bar.duration) : std::string("-:--"));
    DrawText(text, kMargin, top + (kBarHeight - 5 * kTextScale) / 2, kTextScale,
             alpha);
  }
  const int track_top = top + (kBarHeight - kTrackHeight) / 2;
  const int span = right - left;
  SDL_Rect track = {left, track_top, span, kTrackHeight};
  SDL_SetRenderDrawColor(renderer_, 70, 70, 70, alpha);
  SDL_RenderFillRect(renderer_, &track);
  if (bar.duration <= 0)
    return;
  auto x_of = [&](float t) {
    const double f =
        std::clamp(static_cast<double>(t) / bar.duration, 0.0, 1.0);
    return left + static_cast<int>(std::lround(f * span));
  };
  SDL_SetRenderDrawColor(renderer_, 150, 150, 150, alpha);
  for (const NPMediaTimeRange& range : bar.buffered) {
    const int x0 = x_of(range.start);
    const int x1 = x_of(range.end);
    if (x1 > x0) {
      SDL_Rect part = {x0, track_top, x1 - x0, kTrackHeight};
      SDL_RenderFillRect(renderer_, &part);
    }
  }
  const int position = x_of(bar.current_time);
  SDL_SetRenderDrawColor(renderer_, 220, 40, 40, alpha);
  SDL_Rect played = {left, track_top, position - left, kTrackHeight};
  if (played.w > 0)
    SDL_RenderFillRect(renderer_, &played);
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, alpha);
  SDL_Rect knob = {std::max(left, position - 1), track_top - 3, 3,
                   kTrackHeight + 6};
  SDL_RenderFillRect(renderer_, &knob);
}

void VideoWindow::Draw(const BarState& bar, base::TimeTicks now) {
  if (!renderer_)
    return;
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const int alpha = BarAlpha(now, bar);
  char signature[64];
  snprintf(signature, sizeof(signature), "%dx%d %.1f %.1f %d", width, height,
           bar.current_time, bar.duration, bar.paused ? 1 : 0);
  std::string drawn = signature;
  for (const NPMediaTimeRange& range : bar.buffered) {
    snprintf(signature, sizeof(signature), " %.2f-%.2f", range.start,
             range.end);
    drawn += signature;
  }
  if (!dirty_ && alpha == drawn_alpha_ && (alpha == 0 || drawn == drawn_bar_))
    return;
  dirty_ = false;
  drawn_alpha_ = alpha;
  drawn_bar_ = drawn;

  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (have_frame_ && texture_ && width > 0 && height > 0) {
    // The picture at its aspect ratio, centred.
    const double scale =
        std::min(static_cast<double>(width) / texture_width_,
                 static_cast<double>(height) / texture_height_);
    const int w =
        std::max(1, static_cast<int>(std::lround(texture_width_ * scale)));
    const int h =
        std::max(1, static_cast<int>(std::lround(texture_height_ * scale)));
    SDL_Rect target = {(width - w) / 2, (height - h) / 2, w, h};
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  }
  if (alpha > 0)
    DrawBar(bar, alpha, width, height);
  SDL_RenderPresent(renderer_);
}

}  // namespace npmedia_play
