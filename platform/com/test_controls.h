// Controls that let tests make the COM runtime fail on purpose. Each armed
// failure is used up by the one CoInitializeEx call it hits; that call
// returns the given code and leaves the thread outside any apartment.
#ifndef PLATFORM_COM_TEST_CONTROLS_H_
#define PLATFORM_COM_TEST_CONTROLS_H_

#include <thread>

#include "platform/com/com.h"

// The next CoInitializeEx on the thread with this id.
NPM_COM_EXPORT void CoFailNextInitializeOnThread(std::thread::id thread,
                                                 HRESULT hr);
// The next CoInitializeEx on a base::Thread of this name (for threads a test
// does not create itself, such as "Media plugin thread").
NPM_COM_EXPORT void CoFailNextInitializeOnThreadNamed(const char* thread_name,
                                                      HRESULT hr);
// The next CoInitializeEx on any thread.
NPM_COM_EXPORT void CoFailNextInitialize(HRESULT hr);
// Disarms every failure not yet used.
NPM_COM_EXPORT void CoClearInitializeFailures();

#endif  // PLATFORM_COM_TEST_CONTROLS_H_
