// Media types the module makes: the compressed types its media source
// announces (carrying the demuxer's codec parameters for the session's
// decoders) and the uncompressed NV12 and float PCM types the session
// negotiates with stream sinks.
#ifndef PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_
#define PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_

#include <stdint.h>

#include "platform/codec/media_types.h"
#include "platform/mf/mf.h"

namespace mf {

// The subtype Media Foundation uses for a codec ("h264" -> MFVideoFormat_H264),
// or GUID_NULL when it has no published one.
GUID SubtypeForCodec(const codec::StreamInfo& stream);

// A compressed type for one demuxed stream. The stream's codec parameters
// travel with it, readable by GetCodecStream.
HRESULT CreateStreamMediaType(const codec::StreamInfo& stream,
                              IMFMediaType** type);
// True with |stream| filled when |type| came from CreateStreamMediaType.
bool GetCodecStream(IMFMediaType* type, codec::StreamInfo* stream);

// How a decoder lays its NV12 frames out: the visible picture at the top
// left of a coded frame of coded_width x coded_height, both planes rows
// |pitch| bytes apart, the chroma plane right after coded_height luma rows.
struct Nv12Layout {
  int width = 0;
  int height = 0;
  int coded_width = 0;
  int coded_height = 0;
  int pitch = 0;

  bool operator==(const Nv12Layout&) const = default;
  // Bytes of a whole frame: luma and chroma rows.
  uint64_t FrameBytes() const;
};

// The type a decoder hands its sink: MF_MT_FRAME_SIZE of the coded size,
// MF_MT_MINIMUM_DISPLAY_APERTURE and MF_MT_GEOMETRIC_APERTURE of the visible
// picture, MF_MT_DEFAULT_STRIDE of the pitch.
HRESULT CreateNv12MediaType(const Nv12Layout& layout,
                            int frame_rate_num,
                            int frame_rate_den,
                            IMFMediaType** type);
HRESULT CreateFloatAudioMediaType(int sample_rate,
                                  int channels,
                                  IMFMediaType** type);

}  // namespace mf

#endif  // PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_
