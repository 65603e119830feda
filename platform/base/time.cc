#include "platform/base/time.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace base {

#if defined(_WIN32)

TimeTicks TimeTicks::Now() {
  // The counter's frequency is fixed at boot.
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const int64_t ticks = counter.QuadPart;
  // Whole seconds and the remainder apart, so the product cannot overflow.
  const int64_t us =
      (ticks / frequency) * 1000000 + (ticks % frequency) * 1000000 / frequency;
  return TimeTicks() + TimeDelta::FromMicroseconds(us);
}

#else

TimeTicks TimeTicks::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TimeTicks() +
         TimeDelta::FromMicroseconds(static_cast<int64_t>(ts.tv_sec) * 1000000 +
                                     ts.tv_nsec / 1000);
}

#endif

}  // namespace base
