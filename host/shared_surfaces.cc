#include "host/shared_surfaces.h"

#include <stddef.h>
#include <string.h>

#include "platform/npapi/shared_frame_header.h"

namespace host {

namespace {

// Word offsets come from the contract's own struct, so the two sides cannot
// disagree on where a field lies.
using media_plugin::SharedFrameHeader;
constexpr uint32_t kMutexWord = offsetof(SharedFrameHeader, mutex_handle);
constexpr uint32_t kWidthWord = offsetof(SharedFrameHeader, reserved_4);
constexpr uint32_t kLumaPitchWord = offsetof(SharedFrameHeader, luma_pitch);
constexpr uint32_t kChromaWidthWord = offsetof(SharedFrameHeader, chroma_width);
constexpr uint32_t kChromaRowsWord = offsetof(SharedFrameHeader, chroma_rows);
constexpr uint32_t kHeightWord = offsetof(SharedFrameHeader, reserved_20);
constexpr uint32_t kSequenceWord = offsetof(SharedFrameHeader, sequence_number);
constexpr uint32_t kProcessIdWord =
    offsetof(SharedFrameHeader, browser_process_id);
constexpr uint32_t kYOffsetWord = offsetof(SharedFrameHeader, y_offset);
constexpr uint32_t kUOffsetWord = offsetof(SharedFrameHeader, u_offset);
constexpr uint32_t kVOffsetWord = offsetof(SharedFrameHeader, v_offset);
static_assert(sizeof(SharedFrameHeader) <= SharedSurfaces::kHeaderSize,
              "the planes start after the header");

uint64_t Align64(uint64_t value) {
  return (value + 63) & ~uint64_t{63};
}

}  // namespace

SharedSurfaces::~SharedSurfaces() {
  Reset();
}

void SharedSurfaces::Reset() {
  for (Buffer& buffer : buffers_) {
    if (buffer.mutex)
      CloseHandle(buffer.mutex);
    if (buffer.view)
      UnmapViewOfFile(buffer.view);
    if (buffer.section)
      CloseHandle(buffer.section);
    buffer = Buffer();
  }
  have_sequence_ = false;
}

// Header words are shared with the plug-in's threads, which write the
// sequence number without holding the mutex; read and write them atomically.
uint32_t SharedSurfaces::LoadWord(const Buffer& buffer, uint32_t offset) const {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(buffer.view + offset),
                         __ATOMIC_ACQUIRE);
}

void SharedSurfaces::StoreWord(Buffer& buffer,
                               uint32_t offset,
                               uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(buffer.view + offset), value,
                   __ATOMIC_RELEASE);
}

bool SharedSurfaces::Create(int32_t width, int32_t height) {
  Reset();
  if (width <= 0 || height <= 0 || width > kMaxDimension ||
      height > kMaxDimension) {
    return false;
  }
  const uint64_t chroma_width = (static_cast<uint64_t>(width) + 1) / 2;
  const uint64_t chroma_height = (static_cast<uint64_t>(height) + 1) / 2;
  const uint64_t y_offset = kHeaderSize;
  const uint64_t u_offset =
      Align64(y_offset + static_cast<uint64_t>(width) * height);
  const uint64_t v_offset = Align64(u_offset + chroma_width * chroma_height);
  const uint64_t size = v_offset + chroma_width * chroma_height;

  for (Buffer& buffer : buffers_) {
    buffer.section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                           static_cast<DWORD>(size), nullptr);
    if (!buffer.section) {
      Reset();
      return false;
    }
    buffer.view = static_cast<uint8_t*>(
        MapViewOfFile(buffer.section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!buffer.view) {
      Reset();
      return false;
    }
    memset(buffer.view, 0, static_cast<size_t>(size));
    StoreWord(buffer, kMutexWord, 0);
    StoreWord(buffer, kWidthWord, static_cast<uint32_t>(width));
    StoreWord(buffer, kLumaPitchWord, static_cast<uint32_t>(width));
    StoreWord(buffer, kChromaWidthWord, static_cast<uint32_t>(chroma_width));
    StoreWord(buffer, kChromaRowsWord, static_cast<uint32_t>(chroma_height));
    StoreWord(buffer, kHeightWord, static_cast<uint32_t>(height));
    StoreWord(buffer, kSequenceWord, 0);
    StoreWord(buffer, kProcessIdWord, GetCurrentProcessId());
    StoreWord(buffer, kYOffsetWord, static_cast<uint32_t>(y_offset));
    StoreWord(buffer, kUOffsetWord, static_cast<uint32_t>(u_offset));
    StoreWord(buffer, kVOffsetWord, static_cast<uint32_t>(v_offset));
  }
  width_ = width;
  height_ = height;
  chroma_width_ = static_cast<int32_t>(chroma_width);
  chroma_height_ = static_cast<int32_t>(chroma_height);
  y_offset_ = static_cast<uint32_t>(y_offset);
  u_offset_ = static_cast<uint32_t>(u_offset);
  v_offset_ = static_cast<uint32_t>(v_offset);
  size_ = static_cast<uint32_t>(size);
  return true;
}

bool SharedSurfaces::DuplicateForPlugin(HANDLE* first, HANDLE* second) const {
  *first = *second = nullptr;
  if (!created())
    return false;
  HANDLE* out[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (!DuplicateHandle(GetCurrentProcess(), buffers_[i].section,
                         GetCurrentProcess(), out[i], 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      if (*first)
        CloseHandle(*first);
      *first = *second = nullptr;
      return false;
    }
  }
  return true;
}

SharedSurfaces::ReadResult SharedSurfaces::ReadFrame(int32_t index,
                                                     DWORD timeout_ms,
                                                     SharedFrame* out,
                                                     bool copy_planes) {
  const ReadResult result = LockAndRead(index, timeout_ms, out, copy_planes);
  if (result != ReadResult::kOk)
    return result;
  out->stale = have_sequence_ &&
               static_cast<int32_t>(out->sequence - last_sequence_) <= 0;
  if (!out->stale) {
    last_sequence_ = out->sequence;
    have_sequence_ = true;
  }
  return ReadResult::kOk;
}

SharedSurfaces::ReadResult SharedSurfaces::ReadPlanes(int32_t index,
                                                      DWORD timeout_ms,
                                                      SharedFrame* out) {
  return LockAndRead(index, timeout_ms, out, true);
}

SharedSurfaces::ReadResult SharedSurfaces::LockAndRead(int32_t index,
                                                       DWORD timeout_ms,
                                                       SharedFrame* out,
                                                       bool copy_planes) {
  if (!created() || index < 0 || index > 1)
    return ReadResult::kBadIndex;
  Buffer& buffer = buffers_[index];
  HANDLE mutex = reinterpret_cast<HANDLE>(
      static_cast<uintptr_t>(LoadWord(buffer, kMutexWord)));
  if (!mutex)
    return ReadResult::kNoMutex;
  if (mutex != buffer.mutex) {
    // The plug-in attached (again) and handed us a new duplicate; the old one
    // is ours to close. Our own section handles are never taken for one.
    if (mutex == buffers_[0].section || mutex == buffers_[1].section ||
        mutex == buffers_[1 - index].mutex) {
      return ReadResult::kNoMutex;
    }
    if (buffer.mutex)
      CloseHandle(buffer.mutex);
    buffer.mutex = mutex;
  }
  DWORD wait = WaitForSingleObject(mutex, timeout_ms);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
    return ReadResult::kMutexFailed;
  out->buffer_index = index;
  out->sequence = LoadWord(buffer, kSequenceWord);
  out->width = width_;
  out->height = height_;
  out->chroma_width = chroma_width_;
  out->chroma_height = chroma_height_;
  if (copy_planes) {
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t chroma = static_cast<size_t>(chroma_width_) * chroma_height_;
    out->y.assign(buffer.view + y_offset_, buffer.view + y_offset_ + luma);
    out->u.assign(buffer.view + u_offset_, buffer.view + u_offset_ + chroma);
    out->v.assign(buffer.view + v_offset_, buffer.view + v_offset_ + chroma);
  } else {
    // Capacity is kept for a later frame that is copied.
    out->y.clear();
    out->u.clear();
    out->v.clear();
  }
  ReleaseMutex(mutex);
  return ReadResult::kOk;
}

}  // namespace host
