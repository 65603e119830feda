#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

BITMAPINFO Rgb32Info(LONG width, LONG height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A memory DC drawing into a DIB section of its own.
class Canvas {
 public:
  Canvas(int width, int height, bool top_down)
      : width_(width), height_(height), top_down_(top_down) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info = Rgb32Info(width, top_down ? -height : height);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<uint32_t*>(bits);
    stock_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, stock_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }

  bool ok() const { return dc_ && bitmap_ && pixels_ && stock_; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  // The picture, rows from the top, whatever the memory order.
  std::vector<uint32_t> Image() const {
    std::vector<uint32_t> image;
    for (int y = 0; y < height_; ++y) {
      int row = top_down_ ? y : height_ - 1 - y;
      for (int x = 0; x < width_; ++x)
        image.push_back(pixels_[row * width_ + x]);
    }
    return image;
  }

 private:
  const int width_;
  const int height_;
  const bool top_down_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ stock_ = nullptr;
  uint32_t* pixels_ = nullptr;
};

// Source pixels in memory order: 0xA00 + memory row * 16 + column.
std::vector<uint32_t> Source(int width, int height) {
  std::vector<uint32_t> pixels;
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x)
      pixels.push_back(0xA00 + row * 16 + x);
  return pixels;
}

TEST(Win32GdiTest, StretchDIBitsNearestNeighbour) {
  constexpr uint32_t k_ = 0;  // Untouched destination pixel.
  struct Case {
    const char* name;
    int src_w, src_h;
    bool src_top_down;
    int dest_w, dest_h;
    bool dest_top_down;
    int x_dest, y_dest, dest_width, dest_height;
    int x_src, y_src, src_width, src_height;
    std::vector<uint32_t> expected;  // Destination picture, from the top.
  } cases[] = {
      {"copy",
       2,
       2,
       true,
       2,
       2,
       true,
       0,
       0,
       2,
       2,
       0,
       0,
       2,
       2,
       {0xA00, 0xA01, 0xA10, 0xA11}},
      {"copy into bottom-up bitmap",
       2,
       2,
       true,
       2,
       2,
       false,
       0,
       0,
       2,
       2,
       0,
       0,
       2,
       2,
       {0xA00, 0xA01, 0xA10, 0xA11}},
      {"bottom-up source",
       2,
       2,
       false,
       2,
       2,
       true,
       0,
       0,
       2,
       2,
       0,
       0,
       2,
       2,
       {0xA10, 0xA11, 0xA00, 0xA01}},
      {"2x up",
       2,
       2,
       true,
       4,
       4,
       true,
       0,
       0,
       4,
       4,
       0,
       0,
       2,
       2,
       {0xA00, 0xA00, 0xA01, 0xA01,  //
        0xA00, 0xA00, 0xA01, 0xA01,  //
        0xA10, 0xA10, 0xA11, 0xA11,  //
        0xA10, 0xA10, 0xA11, 0xA11}},
      {"down by 2",
       4,
       4,
       true,
       2,
       2,
       true,
       0,
       0,
       2,
       2,
       0,
       0,
       4,
       4,
       {0xA11, 0xA13, 0xA31, 0xA33}},
      {"3 onto 2 columns",
       3,
       1,
       true,
       2,
       1,
       true,
       0,
       0,
       2,
       1,
       0,
       0,
       3,
       1,
       {0xA00, 0xA02}},
      {"clipped bottom right",
       2,
       2,
       true,
       3,
       3,
       true,
       2,
       2,
       2,
       2,
       0,
       0,
       2,
       2,
       {k_, k_, k_, k_, k_, k_, k_, k_, 0xA00}},
      {"clipped top left",
       2,
       2,
       true,
       3,
       3,
       true,
       -1,
       -1,
       2,
       2,
       0,
       0,
       2,
       2,
       {0xA11, k_, k_, k_, k_, k_, k_, k_, k_}},
      {"source part stretched",
       2,
       2,
       true,
       2,
       2,
       true,
       0,
       0,
       2,
       2,
       1,
       0,
       1,
       1,
       {0xA01, 0xA01, 0xA01, 0xA01}},
      {"bottom-up source part counts from the bottom",
       2,
       3,
       false,
       2,
       1,
       true,
       0,
       0,
       2,
       1,
       0,
       0,
       2,
       1,
       {0xA00, 0xA01}},
      {"source rectangle past the image",
       2,
       2,
       true,
       2,
       2,
       true,
       0,
       0,
       2,
       2,
       1,
       1,
       2,
       2,
       {0xA11, k_, k_, k_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(c.dest_w, c.dest_h, c.dest_top_down);
    ASSERT_TRUE(canvas.ok());
    std::vector<uint32_t> src = Source(c.src_w, c.src_h);
    BITMAPINFO info = Rgb32Info(c.src_w, c.src_top_down ? -c.src_h : c.src_h);
    EXPECT_EQ(
        StretchDIBits(canvas.dc(), c.x_dest, c.y_dest, c.dest_width,
                      c.dest_height, c.x_src, c.y_src, c.src_width,
                      c.src_height, src.data(), &info, DIB_RGB_COLORS, SRCCOPY),
        c.src_height);
    EXPECT_EQ(canvas.Image(), c.expected);
  }
}

// Frame-sized unscaled blits take a copy path of their own (no cache
// fills); every pixel must still land where the per-pixel rule puts it, at
// any alignment of the destination rows, with clipping and bottom-up rows.
TEST(Win32GdiTest, StretchDIBitsLargeUnscaledCopies) {
  constexpr int kW = 643, kH = 481;  // over 1 MiB of pixels, odd pitch
  struct Case {
    const char* name;
    bool src_top_down, dest_top_down;
    int x_dest, y_dest, x_src, y_src;
  } cases[] = {
      {"whole frame", true, true, 0, 0, 0, 0},
      {"odd destination column", true, true, 3, 0, 0, 0},
      {"clipped on the left and top", true, true, -5, -2, 0, 0},
      {"source offset", true, true, 0, 0, 7, 1},
      {"bottom-up source", false, true, 1, 0, 0, 0},
      {"bottom-up destination", true, false, 2, 3, 0, 0},
  };
  std::vector<uint32_t> src(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = 0x1000000u + static_cast<uint32_t>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(kW, kH, c.dest_top_down);
    ASSERT_TRUE(canvas.ok());
    BITMAPINFO info = Rgb32Info(kW, c.src_top_down ? -kH : kH);
    EXPECT_EQ(
        StretchDIBits(canvas.dc(), c.x_dest, c.y_dest, kW, kH, c.x_src, c.y_src,
                      kW, kH, src.data(), &info, DIB_RGB_COLORS, SRCCOPY),
        kH);
    std::vector<uint32_t> expected(src.size(), 0);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The source pixel (sx, sy from the top of the picture) under it.
        const int sx = x - c.x_dest + c.x_src;
        const int offset = y - c.y_dest;
        if (sx < 0 || sx >= kW || offset < 0 || offset >= kH)
          continue;
        // ySrc counts from the bottom row of a bottom-up source.
        const int memory_row =
            c.src_top_down ? c.y_src + offset : c.y_src + (kH - 1 - offset);
        if (memory_row < 0 || memory_row >= kH)
          continue;
        expected[static_cast<size_t>(y) * kW + x] =
            src[static_cast<size_t>(memory_row) * kW + sx];
      }
    }
    EXPECT_TRUE(canvas.Image() == expected);
  }
}

TEST(Win32GdiTest, StretchDIBitsRefusesWhatItCannotDraw) {
  Canvas canvas(2, 2, true);
  ASSERT_TRUE(canvas.ok());
  std::vector<uint32_t> src = Source(2, 2);
  BITMAPINFO good = Rgb32Info(2, -2);
  BITMAPINFO rgb24 = good;
  rgb24.bmiHeader.biBitCount = 24;
  BITMAPINFO compressed = good;
  compressed.bmiHeader.biCompression = BI_BITFIELDS;
  BITMAPINFO short_buffer = good;
  short_buffer.bmiHeader.biSizeImage = 15;
  BITMAPINFO empty = {};  // What a painter passes before any format.
  HDC bare = CreateCompatibleDC(nullptr);  // Only its stock bitmap.
  struct Bad {
    const char* name;
    HDC dc;
    const void* bits;
    const BITMAPINFO* info;
    int width;
    DWORD rop;
  } bad[] = {
      {"null dc", nullptr, src.data(), &good, 2, SRCCOPY},
      {"no bitmap selected", bare, src.data(), &good, 2, SRCCOPY},
      {"24-bit", canvas.dc(), src.data(), &rgb24, 2, SRCCOPY},
      {"bitfields", canvas.dc(), src.data(), &compressed, 2, SRCCOPY},
      {"stated buffer too small", canvas.dc(), src.data(), &short_buffer, 2,
       SRCCOPY},
      {"all-zero header, no pixels", canvas.dc(), nullptr, &empty, 2, SRCCOPY},
      {"null bits", canvas.dc(), nullptr, &good, 2, SRCCOPY},
      {"null info", canvas.dc(), src.data(), nullptr, 2, SRCCOPY},
      {"zero width", canvas.dc(), src.data(), &good, 0, SRCCOPY},
      {"other raster op", canvas.dc(), src.data(), &good, 2, 0x00EE0086},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(StretchDIBits(b.dc, 0, 0, b.width, 2, 0, 0, 2, 2, b.bits, b.info,
                            DIB_RGB_COLORS, b.rop),
              0);
  }
  EXPECT_EQ(canvas.Image(), std::vector<uint32_t>(4, 0));
  EXPECT_TRUE(DeleteDC(bare));
}

TEST(Win32GdiTest, DibSectionsAndSelection) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(first);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  BITMAPINFO info = Rgb32Info(3, 2);
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(first, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);
  memset(bits, 0x5A, 3 * 2 * 4);  // The whole image is writable.

  HGDIOBJ stock = SelectObject(first, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(first, bitmap), bitmap);    // Already there.
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);  // One DC at a time.
  EXPECT_FALSE(DeleteObject(bitmap));                // Still selected.
  EXPECT_FALSE(CloseHandle(first));                  // Not a kernel handle.
  EXPECT_EQ(SelectObject(first, stock), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(stock));  // Stock objects stay.
  EXPECT_TRUE(GdiFlush());
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_FALSE(DeleteDC(second));

  BITMAPINFO rgb24 = Rgb32Info(3, 2);
  rgb24.bmiHeader.biBitCount = 24;
  EXPECT_EQ(
      CreateDIBSection(nullptr, &rgb24, DIB_RGB_COLORS, &bits, nullptr, 0),
      nullptr);
  EXPECT_EQ(bits, nullptr);
  BITMAPINFO huge = Rgb32Info(1 << 16, 1 << 16);
  EXPECT_EQ(CreateDIBSection(nullptr, &huge, DIB_RGB_COLORS, &bits, nullptr, 0),
            nullptr);
}

TEST(Win32GdiTest, DeletingTheDcReleasesItsBitmap) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  BITMAPINFO info = Rgb32Info(1, 1);
  void* bits;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(SelectObject(first, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_TRUE(DeleteObject(bitmap));
}

}  // namespace
