// Controls that let tests make the mfplat stand-in fail on purpose. They are
// exported by the module; tests look them up with GetProcAddress, as the
// plug-in looks up the real exports.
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

#endif  // PLATFORM_MF_TEST_CONTROLS_H_
