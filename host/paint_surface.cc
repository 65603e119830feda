#include "host/paint_surface.h"

#include <string.h>

namespace host {

PaintSurface::~PaintSurface() {
  Reset();
}

void PaintSurface::Reset() {
  if (dc_) {
    if (previous_)
      SelectObject(dc_, previous_);
    DeleteDC(dc_);
  }
  if (bitmap_)
    DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  previous_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
}

bool PaintSurface::Resize(int32_t width, int32_t height) {
  Reset();
  if (width <= 0 || height <= 0 || width > kMaxDimension ||
      height > kMaxDimension) {
    return false;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc)
    return false;
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    DeleteDC(dc);
    return false;
  }
  dc_ = dc;
  bitmap_ = bitmap;
  bits_ = bits;
  previous_ = SelectObject(dc_, bitmap_);
  width_ = width;
  height_ = height;
  memset(bits_, 0,
         static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return true;
}

void PaintSurface::Snapshot(PixelSnapshot* out) const {
  out->width = width_;
  out->height = height_;
  out->bgra.clear();
  if (!bits_)
    return;
  GdiFlush();
  const uint8_t* bits = static_cast<const uint8_t*>(bits_);
  out->bgra.assign(bits, bits + static_cast<size_t>(width_) *
                                    static_cast<size_t>(height_) * 4);
}

}  // namespace host
