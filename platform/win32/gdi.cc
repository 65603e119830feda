// Memory device contexts, 32-bit DIB sections and StretchDIBits.
#include <string.h>
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/handle_table.h"
#include "platform/win32/windows.h"

using win32_internal::HandleTable;
using win32_internal::KernelObject;
using win32_internal::ObjectKind;

namespace {

// Guards which bitmap each DC has selected and which DC each bitmap is in.
std::mutex& GdiLock() {
  static std::mutex* gdi_lock = new std::mutex();
  return *gdi_lock;
}

class DeviceContextObject;

class BitmapObject : public KernelObject {
 public:
  // The DC's stock bitmap: 1x1 monochrome, nothing to draw into.
  BitmapObject() : KernelObject(ObjectKind::kBitmap), stock(true) {}
  BitmapObject(int width, int height, bool top_down, void* pixels, size_t size)
      : KernelObject(ObjectKind::kBitmap),
        stock(false),
        width(width),
        height(height),
        top_down(top_down),
        pixels(static_cast<uint8_t*>(pixels)),
        size(size) {}
  ~BitmapObject() override {
    if (pixels)
      munmap(pixels, size);
  }

  const bool stock;
  const int width = 1;
  const int height = 1;
  const bool top_down = true;
  uint8_t* const pixels = nullptr;
  const size_t size = 0;
  const DeviceContextObject* selected_into = nullptr;  // Needs GdiLock().
};

class DeviceContextObject : public KernelObject {
 public:
  DeviceContextObject() : KernelObject(ObjectKind::kDeviceContext) {}

  // Need GdiLock().
  std::shared_ptr<BitmapObject> bitmap;
  HGDIOBJ bitmap_handle = nullptr;
};

struct StockBitmap {
  std::shared_ptr<BitmapObject> bitmap;
  HGDIOBJ handle;
};

const StockBitmap& Stock() {
  static StockBitmap* stock = [] {
    auto bitmap = std::make_shared<BitmapObject>();
    HGDIOBJ handle = HandleTable::Get().Insert(bitmap, 0, false);
    return new StockBitmap{bitmap, handle};
  }();
  return *stock;
}

// Checks a 32-bit BI_RGB header; |pixels| is its image size in bytes.
bool ValidRgb32(const BITMAPINFOHEADER& header, uint64_t* pixels) {
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
      header.biBitCount != 32 || header.biCompression != BI_RGB ||
      header.biWidth <= 0 || header.biHeight == 0 ||
      header.biHeight == INT32_MIN) {
    return false;
  }
  uint64_t rows =
      header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  *pixels = static_cast<uint64_t>(header.biWidth) * rows * 4;
  // Beyond what a DIB may hold.
  return *pixels <= static_cast<uint64_t>(INT32_MAX);
}

// The nearest source index for destination index |i| of |dest| when |src|
// source pixels span them: the source pixel under the destination centre.
int64_t Nearest(int64_t i, int64_t src, int64_t dest) {
  return (2 * i + 1) * src / (2 * dest);
}

// Copies at or above this many bytes bypass the cache on the way into the
// bitmap: a frame-sized DIB is not read back before the next one overwrites
// it, so reading its old lines in first (and evicting the source) only costs
// memory bandwidth.
constexpr uint64_t kStreamingCopyBytes = 1 << 20;

// Copies |size| bytes with non-temporal stores where the CPU has them; the
// caller fences once after its last row.
void CopyStreaming(uint8_t* dest, const uint8_t* src, size_t size) {
#if defined(__SSE2__)
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dest) & 15)) & 15;
  head = std::min(head, size);
  memcpy(dest, src, head);
  dest += head;
  src += head;
  size -= head;
  for (; size >= 64; size -= 64, dest += 64, src += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 48), d);
  }
  for (; size >= 16; size -= 16, dest += 16, src += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  }
#endif
  memcpy(dest, src, size);
}

void FenceStreamingCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (hdc && !win32_internal::LookupObject<DeviceContextObject>(
                 hdc, ObjectKind::kDeviceContext)) {
    return nullptr;
  }
  const StockBitmap& stock = Stock();
  auto dc = std::make_shared<DeviceContextObject>();
  {
    std::lock_guard<std::mutex> hold(GdiLock());
    dc->bitmap = stock.bitmap;
    dc->bitmap_handle = stock.handle;
  }
  return static_cast<HDC>(HandleTable::Get().Insert(dc, 0, false));
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::shared_ptr<DeviceContextObject> dc =
      win32_internal::LookupObject<DeviceContextObject>(
          hdc, ObjectKind::kDeviceContext);
  if (!dc)
    return FALSE;
  std::lock_guard<std::mutex> hold(GdiLock());
  if (!HandleTable::Get().Remove(hdc, /*gdi=*/true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Its bitmap is free to be selected elsewhere or deleted.
  if (dc->bitmap && !dc->bitmap->stock)
    dc->bitmap->selected_into = nullptr;
  dc->bitmap.reset();
  return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC hdc,
                                const BITMAPINFO* pbmi,
                                UINT usage,
                                void** ppvBits,
                                HANDLE hSection,
                                DWORD offset) {
  if (ppvBits)
    *ppvBits = nullptr;
  if (hSection) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  uint64_t size;
  if (!pbmi || !ValidRgb32(pbmi->bmiHeader, &size) ||
      (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& header = pbmi->bmiHeader;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pixels == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  auto bitmap = std::make_shared<BitmapObject>(
      header.biWidth, height, header.biHeight < 0, pixels, size);
  HANDLE handle = HandleTable::Get().Insert(bitmap, 0, false);
  if (!handle)
    return nullptr;
  if (ppvBits)
    *ppvBits = pixels;
  return static_cast<HBITMAP>(handle);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  std::shared_ptr<DeviceContextObject> dc =
      win32_internal::LookupObject<DeviceContextObject>(
          hdc, ObjectKind::kDeviceContext);
  if (!dc)
    return nullptr;
  std::shared_ptr<BitmapObject> bitmap =
      win32_internal::LookupObject<BitmapObject>(h, ObjectKind::kBitmap);
  if (!bitmap)
    return nullptr;
  std::lock_guard<std::mutex> hold(GdiLock());
  if (!bitmap->stock && bitmap->selected_into &&
      bitmap->selected_into != dc.get()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;  // A bitmap lives in one DC at a time.
  }
  HGDIOBJ previous = dc->bitmap_handle;
  if (dc->bitmap && !dc->bitmap->stock)
    dc->bitmap->selected_into = nullptr;
  if (!bitmap->stock)
    bitmap->selected_into = dc.get();
  dc->bitmap = std::move(bitmap);
  dc->bitmap_handle = h;
  return previous;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  std::shared_ptr<BitmapObject> bitmap =
      win32_internal::LookupObject<BitmapObject>(ho, ObjectKind::kBitmap);
  if (!bitmap)
    return FALSE;
  if (bitmap->stock)
    return TRUE;  // Stock objects are never deleted.
  std::lock_guard<std::mutex> hold(GdiLock());
  if (bitmap->selected_into) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HandleTable::Get().Remove(ho, /*gdi=*/true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GdiFlush() {
  return TRUE;  // Drawing here is never batched.
}

int WINAPI StretchDIBits(HDC hdc,
                         int xDest,
                         int yDest,
                         int DestWidth,
                         int DestHeight,
                         int xSrc,
                         int ySrc,
                         int SrcWidth,
                         int SrcHeight,
                         const void* lpBits,
                         const BITMAPINFO* lpbmi,
                         UINT iUsage,
                         DWORD rop) {
  std::shared_ptr<DeviceContextObject> dc =
      win32_internal::LookupObject<DeviceContextObject>(
          hdc, ObjectKind::kDeviceContext);
  if (!dc)
    return 0;
  uint64_t image_size;
  if (!lpBits || !lpbmi || iUsage != DIB_RGB_COLORS ||
      !ValidRgb32(lpbmi->bmiHeader, &image_size) || DestWidth <= 0 ||
      DestHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A caller that states a smaller buffer than the image gets no read past it.
  if (lpbmi->bmiHeader.biSizeImage != 0 &&
      lpbmi->bmiHeader.biSizeImage < image_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (rop != SRCCOPY) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::shared_ptr<BitmapObject> target;
  {
    std::lock_guard<std::mutex> hold(GdiLock());
    target = dc->bitmap;
  }
  if (!target || target->stock) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  const BITMAPINFOHEADER& header = lpbmi->bmiHeader;
  const int64_t src_width = header.biWidth;
  const int64_t src_height =
      header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  const bool src_top_down = header.biHeight < 0;
  const uint8_t* src = static_cast<const uint8_t*>(lpBits);

  // The destination rectangle clipped to the bitmap.
  const int64_t x0 = std::max<int64_t>(xDest, 0);
  const int64_t x1 =
      std::min<int64_t>(int64_t{xDest} + DestWidth, target->width);
  const int64_t y0 = std::max<int64_t>(yDest, 0);
  const int64_t y1 =
      std::min<int64_t>(int64_t{yDest} + DestHeight, target->height);
  if (x0 >= x1 || y0 >= y1)
    return SrcHeight;

  // Source column of each destination column; -1 where it falls outside.
  std::vector<int64_t> columns(static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) {
    int64_t sx = xSrc + Nearest(x - xDest, SrcWidth, DestWidth);
    columns[x - x0] = sx >= 0 && sx < src_width ? sx : -1;
  }
  // Unscaled, in-range columns (every frame painted at its own size) copy
  // each row at once instead of pixel by pixel.
  bool contiguous = columns[0] >= 0;
  for (size_t i = 1; contiguous && i < columns.size(); ++i)
    contiguous = columns[i] == columns[0] + static_cast<int64_t>(i);
  const size_t dest_pitch = static_cast<size_t>(target->width) * 4;
  const size_t src_pitch = static_cast<size_t>(src_width) * 4;
  // A source that lies apart from the bitmap may be streamed in; one inside
  // it keeps memmove's overlap rules.
  const uintptr_t src_begin = reinterpret_cast<uintptr_t>(src);
  const uintptr_t dest_begin = reinterpret_cast<uintptr_t>(target->pixels);
  const bool apart = src_begin + image_size <= dest_begin ||
                     dest_begin + target->size <= src_begin;
  const bool streaming =
      contiguous && apart &&
      static_cast<uint64_t>(x1 - x0) * 4 * static_cast<uint64_t>(y1 - y0) >=
          kStreamingCopyBytes;
  for (int64_t y = y0; y < y1; ++y) {
    int64_t offset = Nearest(y - yDest, SrcHeight, DestHeight);
    // A bottom-up source counts ySrc from its bottom row, as GDI does.
    int64_t src_row =
        src_top_down ? ySrc + offset : ySrc + (SrcHeight - 1 - offset);
    if (src_row < 0 || src_row >= src_height)
      continue;
    const uint8_t* src_line = src + static_cast<size_t>(src_row) * src_pitch;
    int64_t dest_row = target->top_down ? y : target->height - 1 - y;
    uint8_t* dest_line =
        target->pixels + static_cast<size_t>(dest_row) * dest_pitch;
    if (streaming) {
      CopyStreaming(dest_line + x0 * 4, src_line + columns[0] * 4,
                    static_cast<size_t>(x1 - x0) * 4);
      continue;
    }
    if (contiguous) {
      memmove(dest_line + x0 * 4, src_line + columns[0] * 4,
              static_cast<size_t>(x1 - x0) * 4);
      continue;
    }
    for (int64_t x = x0; x < x1; ++x) {
      int64_t sx = columns[x - x0];
      if (sx >= 0)
        memcpy(dest_line + x * 4, src_line + sx * 4, 4);
    }
  }
  if (streaming)
    FenceStreamingCopies();
  return SrcHeight;
}
