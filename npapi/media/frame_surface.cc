#include "npapi/media/frame_surface.h"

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
  source_pitch_ = static_cast<int32_t>(width);
  source_rows_ = static_cast<int32_t>(height);
}

void FrameSurface::WriteFrame(const uint8_t* frame, int32_t length) {
  base::AutoReentrantLock lock(frame_lock_);
  if (BuffersAttached()) {
    Flip();
    WriteShared(frame, length);
  } else {
    ConvertLocal(frame, length);
  }
  NotifyFrame();
}

void FrameSurface::Flip() {
  base::AutoReentrantLock lock(buffer_lock_);
  current_index_ = 1 - current_index_;
  frame_counter_ =
      static_cast<int32_t>(static_cast<uint32_t>(frame_counter_) + 1);
  if (SharedFrameHeader* header = buffers_[current_index_].header)
    StoreWord(header->sequence_number, static_cast<uint32_t>(frame_counter_));
}

void FrameSurface::WriteShared(const uint8_t* frame, int32_t length) {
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
  const uint64_t source_pitch = static_cast<uint64_t>(source_pitch_);
  const uint64_t chroma_pitch = source_pitch & ~uint64_t{1};
  const uint64_t chroma_start = source_pitch * source_rows_;
  const uint64_t frame_bytes = length > 0 ? static_cast<uint64_t>(length) : 0;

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
        CopyPlane(frame, source_pitch_, section + y_offset,
                  static_cast<ptrdiff_t>(luma_pitch), width, height_);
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

void FrameSurface::ConvertLocal(const uint8_t* frame, int32_t length) {
  if (width_ == 0 || height_ == 0 || local_pixels_.empty())
    return;
  const uint64_t width = static_cast<uint64_t>(width_);
  const uint64_t height = static_cast<uint64_t>(height_);
  const uint64_t source_pitch = static_cast<uint64_t>(source_pitch_);
  const uint64_t chroma_pitch = source_pitch & ~uint64_t{1};
  const uint64_t chroma_start = source_pitch * source_rows_;
  const uint64_t frame_bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  // Each luma row is read for width bytes and each chroma row for one pair
  // per two columns; a frame too short for that is skipped.
  if (!Fits(0, Span(height, source_pitch, width), frame_bytes) ||
      !Fits(chroma_start,
            Span((height + 1) / 2, chroma_pitch, (width + 1) & ~1),
            frame_bytes)) {
    return;
  }
  ConvertNv12ToBgra(frame, source_pitch_, frame + chroma_start,
                    static_cast<ptrdiff_t>(chroma_pitch), local_pixels_.data(),
                    static_cast<ptrdiff_t>(width) * 4, width_, height_);
}

void FrameSurface::NotifyFrame() {
  NPRect rect = {};
  rect.bottom = static_cast<uint16_t>(Height());
  rect.right = static_cast<uint16_t>(Width());
  const int32_t index = CurrentIndex();
  base::AutoReentrantLock lock(listener_lock_);
  if (listener_)
    listener_->RequestBrowserRepaint(rect, index);
}

void FrameSurface::AttachBuffers(HANDLE first, HANDLE second) {
  base::AutoReentrantLock frame(frame_lock_);
  base::AutoReentrantLock buffers(buffer_lock_);
  buffers_attached_ = true;
  AttachBuffer(&buffers_[0], first);
  AttachBuffer(&buffers_[1], second);
}

void FrameSurface::AttachBuffer(SharedBuffer* buffer, HANDLE section) {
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
    *width = Width();
  if (height)
    *height = Height();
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
