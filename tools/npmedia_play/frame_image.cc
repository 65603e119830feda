#include "tools/npmedia_play/frame_image.h"

#include <stddef.h>

#include <algorithm>

namespace npmedia_play {

namespace {

uint8_t Clamp(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

bool FrameImage::AnyNonBlack() const {
  return std::any_of(rgb.begin(), rgb.end(), [](uint8_t c) { return c != 0; });
}

void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]) {
  const int c = y - 16;
  const int d = u - 128;
  const int e = v - 128;
  // Arithmetic shift of negative values rounds toward minus infinity, as the
  // plug-in's converter does.
  rgb[0] = Clamp((298 * c + 409 * e + 128) >> 8);
  rgb[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = Clamp((298 * c + 516 * d + 128) >> 8);
}

bool FrameImageFromBgra(const host::PixelSnapshot& snapshot, FrameImage* out) {
  *out = FrameImage();
  if (snapshot.width <= 0 || snapshot.height <= 0)
    return false;
  const size_t pixels = static_cast<size_t>(snapshot.width) *
                        static_cast<size_t>(snapshot.height);
  if (snapshot.bgra.size() != pixels * 4)
    return false;
  out->width = snapshot.width;
  out->height = snapshot.height;
  out->rgb.resize(pixels * 3);
  const uint8_t* in = snapshot.bgra.data();
  uint8_t* rgb = out->rgb.data();
  for (size_t i = 0; i < pixels; ++i, in += 4, rgb += 3) {
    rgb[0] = in[2];
    rgb[1] = in[1];
    rgb[2] = in[0];
  }
  return true;
}

bool FrameImageFromSharedFrame(const host::SharedFrame& frame,
                               FrameImage* out) {
  *out = FrameImage();
  if (frame.width <= 0 || frame.height <= 0)
    return false;
  const size_t width = static_cast<size_t>(frame.width);
  const size_t height = static_cast<size_t>(frame.height);
  const size_t chroma_width = (width + 1) / 2;
  const size_t chroma_height = (height + 1) / 2;
  // The planes must hold what the frame's size says, whatever the chroma
  // fields claim: they came from another process's section.
  if (frame.chroma_width < 0 || frame.chroma_height < 0 ||
      static_cast<size_t>(frame.chroma_width) != chroma_width ||
      static_cast<size_t>(frame.chroma_height) != chroma_height ||
      frame.y.size() < width * height ||
      frame.u.size() < chroma_width * chroma_height ||
      frame.v.size() < chroma_width * chroma_height) {
    return false;
  }
  out->width = frame.width;
  out->height = frame.height;
  out->rgb.resize(width * height * 3);
  uint8_t* rgb = out->rgb.data();
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* y = frame.y.data() + row * width;
    const uint8_t* u = frame.u.data() + (row / 2) * chroma_width;
    const uint8_t* v = frame.v.data() + (row / 2) * chroma_width;
    for (size_t col = 0; col < width; ++col, rgb += 3)
      YuvToRgb(y[col], u[col / 2], v[col / 2], rgb);
  }
  return true;
}

}  // namespace npmedia_play
