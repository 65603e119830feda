// Controls that let tests make the base library fail on purpose, the way the
// system can fail it (a thread that cannot be created).
#ifndef PLATFORM_BASE_TEST_CONTROLS_H_
#define PLATFORM_BASE_TEST_CONTROLS_H_

namespace base {

// The next Start of a Thread with this name fails as if the system had no
// thread to give: Start returns false and the thread's task runner refuses
// every task. Each armed failure is used up by the one Start it hits.
void FailNextThreadStartNamed(const char* thread_name);
// Disarms every failure not yet used.
void ClearThreadStartFailures();

}  // namespace base

#endif  // PLATFORM_BASE_TEST_CONTROLS_H_
