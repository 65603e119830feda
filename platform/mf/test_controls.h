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

#endif  // PLATFORM_MF_TEST_CONTROLS_H_
