// What this Media Foundation stand-in accepts beyond the published API.
#ifndef PLATFORM_MF_MF_MF_EXTENSIONS_H_
#define PLATFORM_MF_MF_MF_EXTENSIONS_H_

#include "platform/mf/mf.h"

// MFCreateAudioRenderer attribute (string): the audio output to use, in the
// form the platform audio factory takes ("null", "wav:PATH", "alsa").
// Without it the renderer uses the NPMEDIA_AUDIO environment variable, and
// falls back to the null output when the named one cannot be opened.
DEFINE_GUID(MF_AUDIO_RENDERER_ATTRIBUTE_NPM_OUTPUT,
            0xF9E1199B,
            0x3F7A,
            0x4A66,
            0xA0,
            0x79,
            0xB1,
            0xB8,
            0x2E,
            0x89,
            0x70,
            0x25);

#endif  // PLATFORM_MF_MF_MF_EXTENSIONS_H_
