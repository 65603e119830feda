// A presented frame as 8-bit RGB, made from either kind of frame the host
// hands over: the window bitmap (BGRA) or a shared frame (planar Y/U/V).
#ifndef TOOLS_NPMEDIA_PLAY_FRAME_IMAGE_H_
#define TOOLS_NPMEDIA_PLAY_FRAME_IMAGE_H_

#include <stdint.h>

#include <vector>

#include "host/element_observer.h"

namespace npmedia_play {

struct FrameImage {
  int32_t width = 0;
  int32_t height = 0;
  // R, G, B per pixel, rows top to bottom, no padding.
  std::vector<uint8_t> rgb;

  bool empty() const { return rgb.empty(); }
  // True when some pixel has a nonzero channel.
  bool AnyNonBlack() const;
};

// One pixel with the plug-in's published conversion (studio-range BT.601):
// C = Y - 16, D = U - 128, E = V - 128,
// R = clamp((298C + 409E + 128) >> 8), G = clamp((298C - 100D - 208E + 128)
// >> 8), B = clamp((298C + 516D + 128) >> 8).
void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3]);

// Alpha is dropped: the window bitmap's alpha byte carries nothing.
// False (and an empty image) when the snapshot's size and bytes disagree.
bool FrameImageFromBgra(const host::PixelSnapshot& snapshot, FrameImage* out);

// Each chroma sample covers a 2x2 block of luma. False (and an empty image)
// when the planes are smaller than the frame's size says.
bool FrameImageFromSharedFrame(const host::SharedFrame& frame, FrameImage* out);

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_FRAME_IMAGE_H_
