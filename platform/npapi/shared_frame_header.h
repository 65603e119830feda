// The header at the start of each shared frame section. The browser creates
// the section and fills in the layout; the plug-in writes only the mutex
// handle and the sequence number. All words are 32-bit little-endian.
#ifndef PLATFORM_NPAPI_SHARED_FRAME_HEADER_H_
#define PLATFORM_NPAPI_SHARED_FRAME_HEADER_H_

#include <stddef.h>
#include <stdint.h>

namespace media_plugin {

struct SharedFrameHeader {
  uint32_t mutex_handle;        // plug-in: the section's mutex, valid in the
                                // browser process
  uint32_t reserved_4;          // not used by the plug-in
  uint32_t luma_pitch;          // browser: bytes from one Y row to the next
  uint32_t chroma_width;        // browser: bytes per U and V row, and their
                                // row-to-row distance
  uint32_t chroma_rows;         // browser: rows of U and of V
  uint32_t reserved_20;         // not used by the plug-in
  uint32_t sequence_number;     // plug-in: flip count when this became current
  uint32_t browser_process_id;  // browser: where the mutex is duplicated to
  uint32_t y_offset;            // browser: first Y row, from section start
  uint32_t u_offset;            // browser: first U row
  uint32_t v_offset;            // browser: first V row
};

static_assert(sizeof(SharedFrameHeader) == 44, "shared header layout");
static_assert(offsetof(SharedFrameHeader, luma_pitch) == 8, "layout");
static_assert(offsetof(SharedFrameHeader, sequence_number) == 24, "layout");
static_assert(offsetof(SharedFrameHeader, browser_process_id) == 28, "layout");
static_assert(offsetof(SharedFrameHeader, v_offset) == 40, "layout");

}  // namespace media_plugin

#endif  // PLATFORM_NPAPI_SHARED_FRAME_HEADER_H_
