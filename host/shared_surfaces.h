// The pair of shared frame sections an element hands to the plug-in, and the
// reading of frames the plug-in presents in them.
//
// Layout of each section (all header words 32-bit little-endian):
//   @0  mutex handle, written by the plug-in (a handle valid here; the host
//       owns it and closes it with the surfaces)
//   @4  frame width in pixels (informational; the plug-in ignores it)
//   @8  luma pitch = width (rows are packed)
//   @12 chroma width = (width + 1) / 2
//   @16 chroma rows = (height + 1) / 2
//   @20 frame height in rows (informational)
//   @24 sequence number, written by the plug-in
//   @28 this process's id
//   @32/@36/@40 offsets of the Y, U and V planes
// The header takes kHeaderSize bytes; each plane starts on a 64-byte
// boundary. Reading uses the host's own copy of the layout, never the words
// in the section, so a plug-in that scribbles on the header cannot make the
// host copy outside the section.
#ifndef HOST_SHARED_SURFACES_H_
#define HOST_SHARED_SURFACES_H_

#include <stdint.h>

#include "host/element_observer.h"
#include "platform/win32/windows.h"

namespace host {

class SharedSurfaces {
 public:
  static constexpr uint32_t kHeaderSize = 64;
  static constexpr int32_t kMaxDimension = 16384;

  enum class ReadResult { kOk, kBadIndex, kNoMutex, kMutexFailed };

  SharedSurfaces() = default;
  ~SharedSurfaces();
  SharedSurfaces(const SharedSurfaces&) = delete;
  SharedSurfaces& operator=(const SharedSurfaces&) = delete;

  // Creates and maps both sections and fills their headers. False when a
  // dimension is outside 1..kMaxDimension or a system call fails.
  bool Create(int32_t width, int32_t height);
  bool created() const { return buffers_[0].view != nullptr; }
  // Unmaps and closes both sections and the adopted mutexes.
  void Reset();

  // New handles of the two sections for the plug-in, which takes ownership
  // of them; the host keeps its own.
  bool DuplicateForPlugin(HANDLE* first, HANDLE* second) const;

  // Reads the frame in buffer |index| under its mutex, waiting at most
  // |timeout_ms| for it. Marks the frame stale when its sequence number did
  // not advance past the previous frame read. Without |copy_planes| only the
  // header is read and |out|'s planes are left empty.
  ReadResult ReadFrame(int32_t index,
                       DWORD timeout_ms,
                       SharedFrame* out,
                       bool copy_planes = true);
  // Reads buffer |index|'s sequence number and planes under its mutex again,
  // leaving the stale bookkeeping of ReadFrame as it is.
  ReadResult ReadPlanes(int32_t index, DWORD timeout_ms, SharedFrame* out);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t section_size() const { return size_; }
  uint32_t y_offset() const { return y_offset_; }
  uint32_t u_offset() const { return u_offset_; }
  uint32_t v_offset() const { return v_offset_; }
  int32_t chroma_width() const { return chroma_width_; }
  int32_t chroma_height() const { return chroma_height_; }

 private:
  ReadResult LockAndRead(int32_t index,
                         DWORD timeout_ms,
                         SharedFrame* out,
                         bool copy_planes);

  struct Buffer {
    HANDLE section = nullptr;
    uint8_t* view = nullptr;
    HANDLE mutex = nullptr;  // adopted from header word 0
  };

  uint32_t LoadWord(const Buffer& buffer, uint32_t offset) const;
  void StoreWord(Buffer& buffer, uint32_t offset, uint32_t value);

  Buffer buffers_[2];
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t chroma_width_ = 0;
  int32_t chroma_height_ = 0;
  uint32_t y_offset_ = 0;
  uint32_t u_offset_ = 0;
  uint32_t v_offset_ = 0;
  uint32_t size_ = 0;
  bool have_sequence_ = false;
  uint32_t last_sequence_ = 0;
};

}  // namespace host

#endif  // HOST_SHARED_SURFACES_H_
