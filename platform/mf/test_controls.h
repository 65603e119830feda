// Controls that let tests make the Media Foundation stand-in fail on purpose
// or change its shape. They are exported by the module named at each one;
// tests look them up with GetProcAddress, as the plug-in looks up the real
// exports.
#ifndef PLATFORM_MF_TEST_CONTROLS_H_
#define PLATFORM_MF_TEST_CONTROLS_H_

#include "platform/mf/mf.h"

// Every MFStartup returns hr while hr is a failure; S_OK restores the normal
// behaviour. The platform is not started by a failing MFStartup.
STDAPI MFTestSetStartupResult(HRESULT hr);
typedef HRESULT(STDAPICALLTYPE* MFTestSetStartupResultFunc)(HRESULT hr);
#define MF_TEST_SET_STARTUP_RESULT_NAME "MFTestSetStartupResult"

// The number of MFStartup (and MFLockPlatform) calls not yet balanced by
// MFShutdown (or MFUnlockPlatform), so a test can see the platform released.
STDAPI MFTestGetStartupCount(LONG* count);
typedef HRESULT(STDAPICALLTYPE* MFTestGetStartupCountFunc)(LONG* count);
#define MF_TEST_GET_STARTUP_COUNT_NAME "MFTestGetStartupCount"

// mf.dll: video decoders of the topologies resolved from now on hand out
// tightly packed NV12 (pitch = width rounded up to even, no padding rows,
// frame size = picture size) when tight is TRUE, and frames padded as the
// platform's decoders pad them (the default) when it is FALSE.
STDAPI MFTestSetTightVideoFrames(BOOL tight);
typedef HRESULT(STDAPICALLTYPE* MFTestSetTightVideoFramesFunc)(BOOL tight);
#define MF_TEST_SET_TIGHT_VIDEO_FRAMES_NAME "MFTestSetTightVideoFrames"

// mf.dll: the video frames its decoders have handed out since the module
// was loaded: decoded straight into the frame buffer, and decoded apart and
// copied into one.
STDAPI MFTestGetVideoFrameCounts(LONGLONG* in_place, LONGLONG* packed);
typedef HRESULT(STDAPICALLTYPE* MFTestGetVideoFrameCountsFunc)(
    LONGLONG* in_place,
    LONGLONG* packed);
#define MF_TEST_GET_VIDEO_FRAME_COUNTS_NAME "MFTestGetVideoFrameCounts"

// mf.dll: how often the media sessions' pump threads have woken from a
// wait, and how many samples they have given their stream sinks, since the
// module was loaded; tests bound the wake-ups per sample.
STDAPI MFTestGetPumpCounts(LONGLONG* wakeups, LONGLONG* delivered);
typedef HRESULT(STDAPICALLTYPE* MFTestGetPumpCountsFunc)(LONGLONG* wakeups,
                                                         LONGLONG* delivered);
#define MF_TEST_GET_PUMP_COUNTS_NAME "MFTestGetPumpCounts"

// mf.dll: how often the audio renderers' render threads have woken from a
// wait, and how many samples they have taken off their queues, since the
// module was loaded; tests bound the wake-ups per sample.
STDAPI MFTestGetAudioRenderCounts(LONGLONG* wakeups, LONGLONG* samples);
typedef HRESULT(STDAPICALLTYPE* MFTestGetAudioRenderCountsFunc)(
    LONGLONG* wakeups,
    LONGLONG* samples);
#define MF_TEST_GET_AUDIO_RENDER_COUNTS_NAME "MFTestGetAudioRenderCounts"

// mf.dll: how often the media sources' demuxing threads have run to serve
// sample requests, and how many samples the sources have delivered, since
// the module was loaded; tests bound the runs per sample.
STDAPI MFTestGetSourceCounts(LONGLONG* serve_runs, LONGLONG* samples);
typedef HRESULT(STDAPICALLTYPE* MFTestGetSourceCountsFunc)(LONGLONG* serve_runs,
                                                           LONGLONG* samples);
#define MF_TEST_GET_SOURCE_COUNTS_NAME "MFTestGetSourceCounts"

#endif  // PLATFORM_MF_TEST_CONTROLS_H_
