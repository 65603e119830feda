// IMFMediaBuffer over owned memory, and the frame buffer that adds
// IMF2DBuffer for uncompressed video.
#ifndef PLATFORM_MF_MFPLAT_MEDIA_BUFFER_H_
#define PLATFORM_MF_MFPLAT_MEDIA_BUFFER_H_

#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mfplat {

class MemoryBuffer final : public com::RefCounted<IMFMediaBuffer, IMF2DBuffer> {
 public:
  // alignment is a power of two minus one, as the published flags are.
  static HRESULT Create(DWORD max_length,
                        DWORD alignment,
                        IMFMediaBuffer** buffer);
  // A tightly packed frame (see MFCreate2DMediaBuffer).
  static HRESULT Create2D(DWORD width,
                          DWORD height,
                          DWORD fourcc,
                          BOOL bottom_up,
                          IMFMediaBuffer** buffer);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer,
                                 DWORD* pcbMaxLength,
                                 DWORD* pcbCurrentLength) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override;

  // IMF2DBuffer (answered by QueryInterface only for frame buffers)
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) override;
  HRESULT STDMETHODCALLTYPE Unlock2D() override;
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0,
                                                 LONG* plPitch) override;
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) override;
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer,
                                             DWORD cbDestBuffer) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer,
                                               DWORD cbSrcBuffer) override;

 private:
  MemoryBuffer() = default;
  ~MemoryBuffer();
  bool Allocate(DWORD size, DWORD alignment);
  void Scanline0AndPitch(BYTE** scanline0, LONG* pitch) const;

  std::mutex buffer_lock_;
  void* allocation_ = nullptr;
  BYTE* data_ = nullptr;
  DWORD max_length_ = 0;
  DWORD current_length_ = 0;
  int locks_ = 0;
  int locks_2d_ = 0;
  // Frame buffers only.
  bool is_2d_ = false;
  DWORD row_bytes_ = 0;
  DWORD height_ = 0;
  bool bottom_up_ = false;
};

}  // namespace mfplat

#endif  // PLATFORM_MF_MFPLAT_MEDIA_BUFFER_H_
