// Where every decoded NV12 frame of one media instance ends up. Until the
// browser hands over two shared sections, frames are converted to a private
// B,G,R,A bitmap that Paint draws; afterwards each frame's Y, U and V planes
// are copied into the sections in turn, each guarded by a mutex that the
// browser also holds while it reads.
#ifndef NPAPI_MEDIA_FRAME_SURFACE_H_
#define NPAPI_MEDIA_FRAME_SURFACE_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "npapi/media/frame_listener.h"
#include "platform/base/lock.h"
#include "platform/base/shared_memory_mapping.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/com.h"
#include "platform/npapi/npapi.h"
#include "platform/npapi/shared_frame_header.h"
#include "platform/win32/windows.h"

namespace media_plugin {

// Lock order: frame lock, then buffer lock; frame lock, then listener lock.
// The buffer and listener locks are never held together. The surface never
// calls into the object that contains it.
//
// The locks are re-entrant, and a containing renderer calls in with the
// frame lock held, so the public operations state no LOCKS_EXCLUDED: the
// analysis has no re-entrant capability and would refuse those calls. Within
// the surface a lock is never taken twice; helpers that run with one held
// end in Locked and say which.
class FrameSurface {
 public:
  explicit FrameSurface(FrameListener* listener);
  FrameSurface(const FrameSurface&) = delete;
  FrameSurface& operator=(const FrameSurface&) = delete;

  virtual ~FrameSurface();
  // Reference counting belongs to the containing object, and is declared as
  // IUnknown declares it, so a COM object can be the surface.
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  virtual void Paint(const NPWindow& target);
  virtual void GetSize(int32_t* width, int32_t* height);
  virtual void DetachListener();
  virtual int32_t Width();
  virtual int32_t Height();
  // Paint's drawing, with the frame lock held.
  virtual void Draw(const NPWindow& target)
      EXCLUSIVE_LOCKS_REQUIRED(frame_lock_);

  // The first format fixes the frame size, the painted bitmap and (without
  // shared buffers) the local buffer; later ones only change how incoming
  // frames are read. A frame of another size is scaled to fit the surface,
  // keeping its shape (black bars fill the rest). A format with a negative
  // width or a bitmap larger than 2 GiB is ignored. Incoming frames are
  // then read with rows biWidth bytes apart, |biHeight| rows per plane.
  void SetFormat(const BITMAPINFOHEADER& header);
  // As above, for frames whose rows are |pitch| bytes apart, the chroma
  // plane after |rows| luma rows: a decoder's frame padded beyond the
  // picture that |header| describes. Frames with a pitch narrower than the
  // picture or fewer rows are not stored.
  void SetFormat(const BITMAPINFOHEADER& header, int32_t pitch, int32_t rows);
  // Stores one NV12 frame of |length| bytes and announces it. A frame too
  // short for the current format, or one that does not fit the current
  // shared buffer's layout, is not stored but still announced.
  void WriteFrame(const uint8_t* frame, int32_t length);
  // Takes ownership of both section handles (valid in this process).
  void AttachBuffers(HANDLE first, HANDLE second);
  bool BuffersAttached();
  void NotifyVideoSize();
  void NotifySeekDone();

  int32_t CurrentIndex();
  // The local bitmap, or null when none was allocated.
  const uint8_t* LocalPixels();

 protected:
  // For a containing object whose own fields share the frame lock.
  base::ReentrantLock& frame_lock() RETURN_CAPABILITY(frame_lock_) {
    return frame_lock_;
  }

 private:
  struct SharedBuffer {
    std::unique_ptr<base::SharedMemoryMapping> mapping;
    SharedFrameHeader* header = nullptr;  // the mapped view's start
    HANDLE mutex = nullptr;
  };

  // An NV12 frame: |rows| luma rows |pitch| bytes apart, then the chroma
  // plane with the same pitch (rounded down to even).
  struct Nv12Frame {
    const uint8_t* data;
    uint64_t length;
    uint64_t pitch;
    uint64_t rows;
  };

  void Flip();
  // Both write a surface-sized picture from |frame|.
  void WriteSharedLocked(const Nv12Frame& frame)
      EXCLUSIVE_LOCKS_REQUIRED(frame_lock_);
  void ConvertLocalLocked(const Nv12Frame& frame)
      EXCLUSIVE_LOCKS_REQUIRED(frame_lock_);
  // Fits an incoming frame of another size into scaled_pixels_; false when
  // the frame is too short for its format.
  bool ScaleToSurfaceLocked(const uint8_t* frame,
                            int32_t length,
                            Nv12Frame* out)
      EXCLUSIVE_LOCKS_REQUIRED(frame_lock_);
  // |in_shared_buffer|: the frame went to the shared buffers, not the bitmap.
  void NotifyFrameLocked(bool in_shared_buffer)
      EXCLUSIVE_LOCKS_REQUIRED(frame_lock_);
  void AttachBufferLocked(SharedBuffer* buffer, HANDLE section)
      EXCLUSIVE_LOCKS_REQUIRED(buffer_lock_);

  base::ReentrantLock frame_lock_ ACQUIRED_BEFORE(buffer_lock_, listener_lock_);
  // Replaced under both the frame and the buffer lock; its pixels are
  // written and drawn under the frame lock.
  std::vector<uint8_t> local_pixels_ GUARDED_BY(buffer_lock_);
  base::ReentrantLock listener_lock_;
  FrameListener* listener_ GUARDED_BY(listener_lock_);  // not owned
  bool buffers_attached_ GUARDED_BY(buffer_lock_) = false;
  base::ReentrantLock buffer_lock_;
  SharedBuffer buffers_[2] GUARDED_BY(buffer_lock_);
  int32_t current_index_ GUARDED_BY(buffer_lock_) = 0;
  int32_t frame_counter_ GUARDED_BY(buffer_lock_) = 0;
  // The header plus 4 zero bytes.
  BITMAPINFO bitmap_info_ GUARDED_BY(frame_lock_) = {};
  bool format_set_ GUARDED_BY(frame_lock_) = false;
  int32_t width_ GUARDED_BY(frame_lock_) = 0;
  int32_t height_ GUARDED_BY(frame_lock_) = 0;
  int32_t source_pitch_ GUARDED_BY(frame_lock_) = 0;
  int32_t source_rows_ GUARDED_BY(frame_lock_) = 0;
  // The picture size of incoming frames (latest format).
  int32_t source_width_ GUARDED_BY(frame_lock_) = 0;
  int32_t source_height_ GUARDED_BY(frame_lock_) = 0;
  // A surface-sized NV12 picture made from a frame of another size.
  std::vector<uint8_t> scaled_pixels_ GUARDED_BY(frame_lock_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_FRAME_SURFACE_H_
