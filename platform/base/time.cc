#include "platform/base/time.h"

#include <time.h>

namespace base {

TimeTicks TimeTicks::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TimeTicks() +
         TimeDelta::FromMicroseconds(static_cast<int64_t>(ts.tv_sec) * 1000000 +
                                     ts.tv_nsec / 1000);
}

}  // namespace base
