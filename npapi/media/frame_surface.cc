#include "npapi/media/frame_surface.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "npapi/media/yuv_convert.h"

namespace media_plugin {

namespace {

// The browser may touch its header words at any time; read and write them
// whole.
uint32_t LoadWord(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word))
      .load(std::memory_order_relaxed);
}

void StoreWord(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}

// True when [offset, offset + size) lies within |limit| bytes. Operands come
// from 32-bit fields, so 64-bit sums cannot wrap.
bool Fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// Bytes spanned by |rows| rows of |row_bytes| at |pitch| apart; 0 for none.
uint64_t Span(uint64_t rows, uint64_t pitch, uint64_t row_bytes) {
  if (rows == 0 || row_bytes == 0)
    return 0;
  return (rows - 1) * pitch + row_bytes;
}

// Where each output sample of a row or column of |out| samples falls in
// |in| samples, centre to centre: the first input sample and the weight
// (0 to 256) of the next one.
struct Tap {
  uint32_t first;
  uint32_t next;
  uint32_t weight;
};

std::vector<Tap> BilinearTaps(uint32_t in, uint32_t out) {
  std::vector<Tap> taps(out);
  for (uint32_t i = 0; i < out; ++i) {
    // (i + 1/2) * in / out - 1/2, in 1/256 steps; split so that no product
    // passes 64 bits whatever the sizes.
    const uint64_t scaled = (2 * uint64_t{i} + 1) * in;
    const uint64_t whole = scaled / (2 * uint64_t{out});
    const uint64_t part = scaled % (2 * uint64_t{out});
    const int64_t pos =
        static_cast<int64_t>(whole * 256 + part * 256 / (2 * uint64_t{out})) -
        128;
    const int64_t clamped = pos < 0 ? 0 : pos;
    uint32_t first = static_cast<uint32_t>(clamped >> 8);
    uint32_t weight = static_cast<uint32_t>(clamped & 255);
    if (first >= in - 1) {
      first = in - 1;
      weight = 0;
    }
    taps[i] = {first, first + 1 < in ? first + 1 : first, weight};
  }
  return taps;
}

// Scales a plane of |kComponents| interleaved bytes per sample (1 for luma,
// 2 for chroma pairs) from in_w x in_h to out_w x out_h, bilinearly: each
// output row blends its two source rows first (a pass the compiler
// vectorises), then each output sample its two columns of that blend.
template <int kComponents>
void ScalePlane(const uint8_t* src,
                uint64_t src_pitch,
                uint32_t in_w,
                uint32_t in_h,
                uint8_t* dst,
                uint64_t dst_pitch,
                uint32_t out_w,
                uint32_t out_h) {
  const std::vector<Tap> columns = BilinearTaps(in_w, out_w);
  const std::vector<Tap> rows = BilinearTaps(in_h, out_h);
  const size_t row_bytes = size_t{in_w} * kComponents;
  std::vector<uint16_t> blend(row_bytes);
  for (uint32_t r = 0; r < out_h; ++r) {
    const uint8_t* top = src + rows[r].first * src_pitch;
    const uint8_t* bottom = src + rows[r].next * src_pitch;
    const uint32_t wy = rows[r].weight;
    for (size_t x = 0; x < row_bytes; ++x) {
      blend[x] = static_cast<uint16_t>(top[x] * (256 - wy) + bottom[x] * wy);
    }
    uint8_t* out = dst + r * dst_pitch;
    for (uint32_t c = 0; c < out_w; ++c) {
      const Tap& tap = columns[c];
      const uint16_t* a = &blend[size_t{tap.first} * kComponents];
      const uint16_t* b = &blend[size_t{tap.next} * kComponents];
      for (int k = 0; k < kComponents; ++k) {
        out[c * kComponents + k] = static_cast<uint8_t>(
            (a[k] * (256 - tap.weight) + b[k] * tap.weight + 32768) >> 16);
      }
    }
  }
}

}  // namespace

FrameSurface::FrameSurface(FrameListener* listener) : listener_(listener) {}

FrameSurface::~FrameSurface() {
  for (SharedBuffer& buffer : buffers_) {
    buffer.mapping.reset();
    if (buffer.mutex)
      CloseHandle(buffer.mutex);
  }
}

void FrameSurface::SetFormat(const BITMAPINFOHEADER& header) {
  SetFormat(header, header.biWidth,
            static_cast<int32_t>(std::min<int64_t>(
                std::llabs(int64_t{header.biHeight}), INT32_MAX)));
}

void FrameSurface::SetFormat(const BITMAPINFOHEADER& header,
                             int32_t pitch,
                             int32_t rows) {
  base::AutoReentrantLock frame(frame_lock_);
  const int64_t width = header.biWidth;
  const int64_t height = std::llabs(static_cast<int64_t>(header.biHeight));
  // A nonsensical format would wrap the size arithmetic below.
  if (width < 0 || height > INT32_MAX || width * height > INT32_MAX / 4)
    return;
  if (!format_set_) {
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    bitmap_info_.bmiHeader = header;
    bitmap_info_.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 4);
    if (!BuffersAttached()) {
      base::AutoReentrantLock buffers(buffer_lock_);
      local_pixels_.assign(static_cast<size_t>(width * height * 4), 0);
    }
    format_set_ = true;
  }
  source_pitch_ = pitch;
  source_rows_ = rows;
  source_width_ = static_cast<int32_t>(width);
  source_height_ = static_cast<int32_t>(height);
}

void FrameSurface::WriteFrame(const uint8_t* frame, int32_t length) {
  base::AutoReentrantLock lock(frame_lock_);
  Nv12Frame picture = {frame, length > 0 ? static_cast<uint64_t>(length) : 0,
                       static_cast<uint64_t>(source_pitch_),
                       static_cast<uint64_t>(source_rows_)};
  // The browser's buffers and the painted bitmap keep the first size: a
  // frame of another size is fitted into it, or not stored at all.
  bool usable =
      source_pitch_ >= source_width_ && source_rows_ >= source_height_;
  if (usable && (source_width_ != width_ || source_height_ != height_))
    usable = ScaleToSurfaceLocked(frame, length, &picture);
  const bool shared = BuffersAttached();
  if (shared) {
    Flip();
    if (usable)
      WriteSharedLocked(picture);
  } else if (usable) {
    ConvertLocalLocked(picture);
  }
  NotifyFrameLocked(shared);
}

bool FrameSurface::ScaleToSurfaceLocked(const uint8_t* frame,
                                        int32_t length,
                                        Nv12Frame* out) {
  const uint64_t in_w = static_cast<uint64_t>(source_width_);
  const uint64_t in_h = static_cast<uint64_t>(source_height_);
  const uint64_t in_pitch = static_cast<uint64_t>(source_pitch_);
  const uint64_t in_rows = static_cast<uint64_t>(source_rows_);
  const uint64_t in_chroma_pitch = in_pitch & ~uint64_t{1};
  const uint64_t in_chroma_start = in_pitch * in_rows;
  const uint64_t in_chroma_w = (in_w + 1) / 2;
  const uint64_t in_chroma_h = (in_h + 1) / 2;
  const uint64_t frame_bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  if (in_w == 0 || in_h == 0 || width_ <= 0 || height_ <= 0 ||
      in_w > in_pitch || in_h > in_rows ||
      !Fits(0, Span(in_h, in_pitch, in_w), frame_bytes) ||
      !Fits(in_chroma_start,
            Span(in_chroma_h, in_chroma_pitch, 2 * in_chroma_w), frame_bytes)) {
    return false;
  }

  // The largest picture of the frame's shape that fits, centred on even
  // coordinates so that its chroma lines up.
  const uint64_t out_w = static_cast<uint64_t>(width_);
  const uint64_t out_h = static_cast<uint64_t>(height_);
  uint64_t fit_w = out_w;
  uint64_t fit_h = out_h;
  if (in_w * out_h > in_h * out_w)
    fit_h = (in_h * out_w * 2 + in_w) / (2 * in_w);
  else
    fit_w = (in_w * out_h * 2 + in_h) / (2 * in_h);
  fit_w = std::max<uint64_t>(1, std::min(fit_w, out_w));
  fit_h = std::max<uint64_t>(1, std::min(fit_h, out_h));
  const uint64_t left = ((out_w - fit_w) / 2) & ~uint64_t{1};
  const uint64_t top = ((out_h - fit_h) / 2) & ~uint64_t{1};

  // Even pitch, so both planes share it as incoming frames do.
  const uint64_t pitch = (out_w + 1) & ~uint64_t{1};
  const uint64_t chroma_rows = (out_h + 1) / 2;
  const uint64_t luma_bytes = pitch * out_h;
  scaled_pixels_.resize(static_cast<size_t>(luma_bytes + pitch * chroma_rows));
  uint8_t* luma = scaled_pixels_.data();
  uint8_t* chroma = luma + luma_bytes;
  // Black bars.
  std::memset(luma, 16, static_cast<size_t>(luma_bytes));
  std::memset(chroma, 128, static_cast<size_t>(pitch * chroma_rows));

  ScalePlane<1>(frame, in_pitch, static_cast<uint32_t>(in_w),
                static_cast<uint32_t>(in_h), luma + top * pitch + left, pitch,
                static_cast<uint32_t>(fit_w), static_cast<uint32_t>(fit_h));
  ScalePlane<2>(frame + in_chroma_start, in_chroma_pitch,
                static_cast<uint32_t>(in_chroma_w),
                static_cast<uint32_t>(in_chroma_h),
                chroma + (top / 2) * pitch + left, pitch,
                static_cast<uint32_t>((fit_w + 1) / 2),
                static_cast<uint32_t>((fit_h + 1) / 2));
  *out = {scaled_pixels_.data(), scaled_pixels_.size(), pitch, out_h};
  return true;
}

void FrameSurface::Flip() {
  base::AutoReentrantLock lock(buffer_lock_);
  current_index_ = 1 - current_index_;
  frame_counter_ =
      static_cast<int32_t>(static_cast<uint32_t>(frame_counter_) + 1);
  if (SharedFrameHeader* header = buffers_[current_index_].header)
    StoreWord(header->sequence_number, static_cast<uint32_t>(frame_counter_));
}

void FrameSurface::WriteSharedLocked(const Nv12Frame& picture) {
  const uint8_t* frame = picture.data;
  SharedFrameHeader* header;
  HANDLE mutex;
  uint64_t mapped_size;
  {
    base::AutoReentrantLock lock(buffer_lock_);
    const SharedBuffer& buffer = buffers_[current_index_];
    header = buffer.header;
    mutex = buffer.mutex;
    mapped_size = buffer.mapping ? buffer.mapping->size() : 0;
  }
  // A section that could not be mapped gets no frames.
  if (!header)
    return;
  // Never wait for the browser: a held mutex costs this frame.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_ABANDONED) {
    // The ownership we were just granted must not stay with us, or the
    // browser could never take this buffer again.
    ReleaseMutex(mutex);
    return;
  }
  if (wait != WAIT_OBJECT_0)
    return;

  // The layout comes from another process: read it once and check every
  // plane against the mapping and the frame before copying anything.
  const uint64_t luma_pitch = LoadWord(header->luma_pitch);
  const uint64_t chroma_width = LoadWord(header->chroma_width);
  const uint64_t chroma_rows = LoadWord(header->chroma_rows);
  const uint64_t y_offset = LoadWord(header->y_offset);
  const uint64_t u_offset = LoadWord(header->u_offset);
  const uint64_t v_offset = LoadWord(header->v_offset);
  const uint64_t width = static_cast<uint64_t>(width_);
  const uint64_t height = static_cast<uint64_t>(height_);
  const uint64_t source_pitch = picture.pitch;
  const uint64_t chroma_pitch = source_pitch & ~uint64_t{1};
  const uint64_t chroma_start = source_pitch * picture.rows;
  const uint64_t frame_bytes = picture.length;

  const bool block_copy = luma_pitch == source_pitch;
  const uint64_t luma_read =
      block_copy ? height * source_pitch : Span(height, source_pitch, width);
  const uint64_t luma_write =
      block_copy ? height * source_pitch : Span(height, luma_pitch, width);
  const uint64_t chroma_read =
      Span(chroma_rows, chroma_pitch, 2 * chroma_width);
  const uint64_t plane_write = chroma_rows * chroma_width;
  const bool fits = chroma_width <= INT32_MAX / 2 && chroma_rows <= INT32_MAX &&
                    Fits(0, luma_read, frame_bytes) &&
                    Fits(y_offset, luma_write, mapped_size) &&
                    Fits(chroma_start, chroma_read, frame_bytes) &&
                    Fits(u_offset, plane_write, mapped_size) &&
                    Fits(v_offset, plane_write, mapped_size);
  if (fits) {
    uint8_t* section = reinterpret_cast<uint8_t*>(header);
    if (luma_read > 0) {
      if (block_copy) {
        std::memcpy(section + y_offset, frame, luma_read);
      } else {
        CopyPlane(frame, static_cast<ptrdiff_t>(source_pitch),
                  section + y_offset, static_cast<ptrdiff_t>(luma_pitch), width,
                  height_);
      }
    }
    if (plane_write > 0) {
      SplitUvPlane(frame + chroma_start, static_cast<ptrdiff_t>(chroma_pitch),
                   section + u_offset, static_cast<ptrdiff_t>(chroma_width),
                   section + v_offset, static_cast<ptrdiff_t>(chroma_width),
                   static_cast<int>(chroma_width),
                   static_cast<int>(chroma_rows));
    }
  }
  ReleaseMutex(mutex);
}

void FrameSurface::ConvertLocalLocked(const Nv12Frame& picture) {
  // The bitmap is replaced only under the frame lock, which is held: its
  // pixels stay where they are while they are written.
  uint8_t* pixels;
  {
    base::AutoReentrantLock lock(buffer_lock_);
    pixels = local_pixels_.empty() ? nullptr : local_pixels_.data();
  }
  if (width_ == 0 || height_ == 0 || !pixels)
    return;
  const uint8_t* frame = picture.data;
  const uint64_t width = static_cast<uint64_t>(width_);
  const uint64_t height = static_cast<uint64_t>(height_);
  const uint64_t source_pitch = picture.pitch;
  const uint64_t chroma_pitch = source_pitch & ~uint64_t{1};
  const uint64_t chroma_start = source_pitch * picture.rows;
  const uint64_t frame_bytes = picture.length;
  // Each luma row is read for width bytes and each chroma row for one pair
  // per two columns; a frame too short for that is skipped.
  if (!Fits(0, Span(height, source_pitch, width), frame_bytes) ||
      !Fits(chroma_start,
            Span((height + 1) / 2, chroma_pitch, (width + 1) & ~1),
            frame_bytes)) {
    return;
  }
  ConvertNv12ToBgra(frame, static_cast<ptrdiff_t>(source_pitch),
                    frame + chroma_start, static_cast<ptrdiff_t>(chroma_pitch),
                    pixels, static_cast<ptrdiff_t>(width) * 4, width_, height_);
}

void FrameSurface::NotifyFrameLocked(bool in_shared_buffer) {
  NPRect rect = {};
  rect.bottom = static_cast<uint16_t>(height_);
  rect.right = static_cast<uint16_t>(width_);
  const int32_t index = CurrentIndex();
  base::AutoReentrantLock lock(listener_lock_);
  if (listener_)
    listener_->RequestBrowserRepaint(rect, index, in_shared_buffer);
}

void FrameSurface::AttachBuffers(HANDLE first, HANDLE second) {
  base::AutoReentrantLock frame(frame_lock_);
  base::AutoReentrantLock buffers(buffer_lock_);
  buffers_attached_ = true;
  AttachBufferLocked(&buffers_[0], first);
  AttachBufferLocked(&buffers_[1], second);
}

void FrameSurface::AttachBufferLocked(SharedBuffer* buffer, HANDLE section) {
  // The mapping owns the handle from here on, mapped or not.
  auto mapping = std::make_unique<base::SharedMemoryMapping>(section);
  buffer->mapping.reset();
  buffer->header = nullptr;
  if (buffer->mutex) {
    CloseHandle(buffer->mutex);
    buffer->mutex = nullptr;
  }
  // A section that cannot be mapped, or is too small for its header, leaves
  // this buffer empty; frames meant for it are skipped.
  if (!mapping->IsValid() || mapping->size() < sizeof(SharedFrameHeader))
    return;
  buffer->mapping = std::move(mapping);
  buffer->header = static_cast<SharedFrameHeader*>(buffer->mapping->memory());

  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  buffer->mutex = CreateMutexW(&attributes, FALSE, nullptr);

  HANDLE browser = OpenProcess(PROCESS_DUP_HANDLE, FALSE,
                               LoadWord(buffer->header->browser_process_id));
  HANDLE browser_mutex = nullptr;
  if (browser && buffer->mutex) {
    if (!DuplicateHandle(GetCurrentProcess(), buffer->mutex, browser,
                         &browser_mutex, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      browser_mutex = nullptr;
    }
  }
  if (browser)
    CloseHandle(browser);
  StoreWord(buffer->header->mutex_handle,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(browser_mutex)));
}

bool FrameSurface::BuffersAttached() {
  base::AutoReentrantLock lock(buffer_lock_);
  return buffers_attached_;
}

int32_t FrameSurface::CurrentIndex() {
  base::AutoReentrantLock lock(buffer_lock_);
  return current_index_;
}

const uint8_t* FrameSurface::LocalPixels() {
  base::AutoReentrantLock lock(buffer_lock_);
  return local_pixels_.empty() ? nullptr : local_pixels_.data();
}

void FrameSurface::Paint(const NPWindow& target) {
  base::AutoReentrantLock lock(frame_lock_);
  Draw(target);
}

void FrameSurface::Draw(const NPWindow& target) {
  const uint8_t* pixels = LocalPixels();
  // Without a bitmap there is nothing to draw.
  if (!pixels)
    return;
  const BITMAPINFOHEADER& header = bitmap_info_.bmiHeader;
  StretchDIBits(
      static_cast<HDC>(target.window), target.x, target.y,
      static_cast<int>(target.width), static_cast<int>(target.height), 0, 0,
      header.biWidth,
      static_cast<int>(std::llabs(static_cast<int64_t>(header.biHeight))),
      pixels, &bitmap_info_, DIB_RGB_COLORS, SRCCOPY);
}

void FrameSurface::GetSize(int32_t* width, int32_t* height) {
  base::AutoReentrantLock lock(frame_lock_);
  if (width)
    *width = width_;
  if (height)
    *height = height_;
}

int32_t FrameSurface::Width() {
  base::AutoReentrantLock lock(frame_lock_);
  return width_;
}

int32_t FrameSurface::Height() {
  base::AutoReentrantLock lock(frame_lock_);
  return height_;
}

void FrameSurface::DetachListener() {
  base::AutoReentrantLock lock(listener_lock_);
  listener_ = nullptr;
}

void FrameSurface::NotifyVideoSize() {
  base::AutoReentrantLock lock(listener_lock_);
  if (listener_)
    listener_->GotVideoSize();
}

void FrameSurface::NotifySeekDone() {
  base::AutoReentrantLock lock(listener_lock_);
  if (listener_)
    listener_->SeekDone();
}

}  // namespace media_plugin
