// The private identifiers the mf module's objects exchange among themselves.
#ifndef PLATFORM_MF_MF_PRIVATE_GUIDS_H_
#define PLATFORM_MF_MF_PRIVATE_GUIDS_H_

#include "platform/mf/mf.h"

namespace mf {

// Sample attribute carrying the decode time of a compressed sample (the
// published MFSampleExtension_DecodeTimestamp).
DEFINE_GUID(kSampleDecodeTimestamp,
            0x73A954D4,
            0x09E2,
            0x4861,
            0xBE,
            0xFC,
            0x94,
            0xBD,
            0x97,
            0xC0,
            0x8E,
            0x6E);
// Media type attribute (IUnknown) with which the media source hands the
// codec parameters of a stream to the session's decoders.
DEFINE_GUID(kMediaTypeCodecStream,
            0x0798A7AE,
            0x1FEE,
            0x4194,
            0x8A,
            0x0C,
            0xD2,
            0x60,
            0x50,
            0xA1,
            0xDA,
            0xDF);
}  // namespace mf

#endif  // PLATFORM_MF_MF_PRIVATE_GUIDS_H_
