// The window of a windowless element: a memory device context with a 32-bit
// top-down DIB section selected into it. Its HDC is what NPWindow.window and
// the WM_PAINT event carry; the plug-in draws into it while handling the
// event, and the host reads the pixels back. Used on the plug-in thread only.
#ifndef HOST_PAINT_SURFACE_H_
#define HOST_PAINT_SURFACE_H_

#include <stdint.h>

#include "host/element_observer.h"
#include "platform/win32/windows.h"

namespace host {

class PaintSurface {
 public:
  static constexpr int32_t kMaxDimension = 16384;

  PaintSurface() = default;
  ~PaintSurface();
  PaintSurface(const PaintSurface&) = delete;
  PaintSurface& operator=(const PaintSurface&) = delete;

  // Replaces the bitmap with a black one of the given size. False (and no
  // surface) when a dimension is outside 1..kMaxDimension or GDI fails.
  bool Resize(int32_t width, int32_t height);
  void Reset();

  HDC dc() const { return dc_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Copies the pixels out; an empty snapshot without a surface.
  void Snapshot(PixelSnapshot* out) const;

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace host

#endif  // HOST_PAINT_SURFACE_H_
