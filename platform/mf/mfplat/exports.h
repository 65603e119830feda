// How mfplat's published functions are defined: plain C names, the only
// symbols the module makes visible.
#ifndef PLATFORM_MF_MFPLAT_EXPORTS_H_
#define PLATFORM_MF_MFPLAT_EXPORTS_H_

#include "platform/mf/mf.h"

#define MFPLAT_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // PLATFORM_MF_MFPLAT_EXPORTS_H_
