// Media types the module makes: the compressed types its media source
// announces (carrying the demuxer's codec parameters for the session's
// decoders) and the uncompressed NV12 and float PCM types the session
// negotiates with stream sinks.
#ifndef PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_
#define PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_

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

HRESULT CreateNv12MediaType(int width,
                            int height,
                            int frame_rate_num,
                            int frame_rate_den,
                            IMFMediaType** type);
HRESULT CreateFloatAudioMediaType(int sample_rate,
                                  int channels,
                                  IMFMediaType** type);

}  // namespace mf

#endif  // PLATFORM_MF_MF_MEDIA_TYPE_UTIL_H_
