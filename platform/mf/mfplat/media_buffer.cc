#include "platform/mf/mfplat/media_buffer.h"

#include <stdlib.h>

#include "platform/mf/mfplat/exports.h"
#include "platform/mf/mfplat/video_format.h"

namespace mfplat {

namespace {
// Data starts on a 16-byte boundary at least, as the system's buffers do.
constexpr DWORD kMinAlignment = 15;
// Frames start on a cache line, where vector code wants its planes.
constexpr DWORD kFrameAlignment = 63;
}  // namespace

MemoryBuffer::~MemoryBuffer() {
  free(allocation_);
}

bool MemoryBuffer::Allocate(DWORD size, DWORD alignment) {
  alignment |= kMinAlignment;
  // One spare byte keeps a zero-length buffer's pointer valid.
  allocation_ = malloc(size_t{size} + alignment + 1);
  if (!allocation_)
    return false;
  uintptr_t p = reinterpret_cast<uintptr_t>(allocation_);
  data_ = reinterpret_cast<BYTE*>((p + alignment) & ~uintptr_t{alignment});
  max_length_ = size;
  return true;
}

HRESULT MemoryBuffer::Create(DWORD max_length,
                             DWORD alignment,
                             IMFMediaBuffer** buffer) {
  if (!buffer)
    return E_POINTER;
  *buffer = nullptr;
  // The alignment flags are 2^n - 1.
  if (alignment & (alignment + 1))
    return E_INVALIDARG;
  auto* created = new MemoryBuffer();
  if (!created->Allocate(max_length, alignment)) {
    created->Release();
    return E_OUTOFMEMORY;
  }
  *buffer = static_cast<IMFMediaBuffer*>(created);
  return S_OK;
}

HRESULT MemoryBuffer::Create2D(DWORD width,
                               DWORD height,
                               DWORD fourcc,
                               BOOL bottom_up,
                               IMFMediaBuffer** buffer) {
  if (!buffer)
    return E_POINTER;
  *buffer = nullptr;
  const VideoFormatInfo* format = FindVideoFormat(fourcc);
  if (!format || width == 0 || height == 0)
    return MF_E_INVALIDMEDIATYPE;
  DWORD size = 0;
  if (!ImageSize(*format, width, height, &size) ||
      RowBytes(*format, width) > 0x7FFFFFFFu) {
    return E_INVALIDARG;
  }
  auto* created = new MemoryBuffer();
  if (!created->Allocate(size, kFrameAlignment)) {
    created->Release();
    return E_OUTOFMEMORY;
  }
  created->is_2d_ = true;
  created->row_bytes_ = RowBytes(*format, width);
  created->height_ = height;
  // Only DIB-style formats can be stored bottom-up.
  created->bottom_up_ = bottom_up && format->is_rgb;
  created->current_length_ = size;
  *buffer = static_cast<IMFMediaBuffer*>(created);
  return S_OK;
}

HRESULT MemoryBuffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer)
    return com::QiHit(static_cast<IMFMediaBuffer*>(this), ppv);
  if (riid == IID_IMF2DBuffer && is_2d_)
    return com::QiHit(static_cast<IMF2DBuffer*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT MemoryBuffer::Lock(BYTE** ppbBuffer,
                           DWORD* pcbMaxLength,
                           DWORD* pcbCurrentLength) {
  if (!ppbBuffer)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  ++locks_;
  *ppbBuffer = data_;
  if (pcbMaxLength)
    *pcbMaxLength = max_length_;
  if (pcbCurrentLength)
    *pcbCurrentLength = current_length_;
  return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
  std::lock_guard<std::mutex> hold(buffer_lock_);
  if (locks_ > 0)
    --locks_;
  return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
  if (!pcbCurrentLength)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  *pcbCurrentLength = current_length_;
  return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD cbCurrentLength) {
  std::lock_guard<std::mutex> hold(buffer_lock_);
  if (cbCurrentLength > max_length_)
    return E_INVALIDARG;
  current_length_ = cbCurrentLength;
  return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* pcbMaxLength) {
  if (!pcbMaxLength)
    return E_POINTER;
  *pcbMaxLength = max_length_;
  return S_OK;
}

void MemoryBuffer::Scanline0AndPitch(BYTE** scanline0, LONG* pitch) const {
  if (bottom_up_) {
    *scanline0 = data_ + size_t{row_bytes_} * (height_ - 1);
    *pitch = -static_cast<LONG>(row_bytes_);
  } else {
    *scanline0 = data_;
    *pitch = static_cast<LONG>(row_bytes_);
  }
}

HRESULT MemoryBuffer::Lock2D(BYTE** ppbScanline0, LONG* plPitch) {
  if (!ppbScanline0 || !plPitch)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  ++locks_2d_;
  Scanline0AndPitch(ppbScanline0, plPitch);
  return S_OK;
}

HRESULT MemoryBuffer::Unlock2D() {
  std::lock_guard<std::mutex> hold(buffer_lock_);
  if (locks_2d_ == 0)
    return E_UNEXPECTED;
  --locks_2d_;
  return S_OK;
}

HRESULT MemoryBuffer::GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) {
  if (!pbScanline0 || !plPitch)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  if (locks_2d_ == 0)
    return E_UNEXPECTED;  // only valid while Lock2D holds the buffer
  Scanline0AndPitch(pbScanline0, plPitch);
  return S_OK;
}

HRESULT MemoryBuffer::IsContiguousFormat(BOOL* pfIsContiguous) {
  if (!pfIsContiguous)
    return E_POINTER;
  *pfIsContiguous = !bottom_up_;
  return S_OK;
}

HRESULT MemoryBuffer::GetContiguousLength(DWORD* pcbLength) {
  if (!pcbLength)
    return E_POINTER;
  *pcbLength = max_length_;
  return S_OK;
}

HRESULT MemoryBuffer::ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) {
  if (!pbDestBuffer)
    return E_POINTER;
  if (cbDestBuffer < max_length_)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  // The contiguous form is top-down; a bottom-up buffer is turned over.
  if (bottom_up_) {
    for (DWORD row = 0; row < height_; ++row) {
      memcpy(pbDestBuffer + size_t{row} * row_bytes_,
             data_ + size_t{height_ - 1 - row} * row_bytes_, row_bytes_);
    }
  } else {
    memcpy(pbDestBuffer, data_, max_length_);
  }
  return S_OK;
}

HRESULT MemoryBuffer::ContiguousCopyFrom(const BYTE* pbSrcBuffer,
                                         DWORD cbSrcBuffer) {
  if (!pbSrcBuffer)
    return E_POINTER;
  if (cbSrcBuffer < max_length_)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(buffer_lock_);
  if (bottom_up_) {
    for (DWORD row = 0; row < height_; ++row) {
      memcpy(data_ + size_t{height_ - 1 - row} * row_bytes_,
             pbSrcBuffer + size_t{row} * row_bytes_, row_bytes_);
    }
  } else {
    memcpy(data_, pbSrcBuffer, max_length_);
  }
  current_length_ = max_length_;
  return S_OK;
}

}  // namespace mfplat

MFPLAT_EXPORT HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength,
                                           IMFMediaBuffer** ppBuffer) {
  return mfplat::MemoryBuffer::Create(cbMaxLength, 0, ppBuffer);
}

MFPLAT_EXPORT HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength,
                                                  DWORD cbAligment,
                                                  IMFMediaBuffer** ppBuffer) {
  return mfplat::MemoryBuffer::Create(cbMaxLength, cbAligment, ppBuffer);
}

MFPLAT_EXPORT HRESULT MFCreate2DMediaBuffer(DWORD dwWidth,
                                            DWORD dwHeight,
                                            DWORD dwFourCC,
                                            BOOL fBottomUp,
                                            IMFMediaBuffer** ppBuffer) {
  return mfplat::MemoryBuffer::Create2D(dwWidth, dwHeight, dwFourCC, fBottomUp,
                                        ppBuffer);
}
