/*
 * Paces reads with a token bucket: TryTake refills it for the time elapsed, then either spends
 * tokens or reports the wait.
 */
#include "host/bandwidth_limiter.h"

#include <algorithm>

namespace host {

namespace {
constexpr int64_t kMicro = 1000000;
}  // namespace

BandwidthLimiter::BandwidthLimiter(int64_t bytes_per_second,
                                   base::TimeTicks start)
    : rate_(std::max<int64_t>(bytes_per_second, 0)),
      capacity_(std::max<int64_t>(rate_ / 10, 1)),
      last_(start) {}

int64_t BandwidthLimiter::MaxPiece(int64_t cap) const {
  if (!limited())
    return cap;
  return std::min(cap, capacity_);
}

void BandwidthLimiter::Refill(base::TimeTicks now) {
  if (now <= last_)
    return;
  int64_t elapsed_us = (now - last_).InMicroseconds();
  last_ = now;
  // rate_ bytes per second = rate_ micro-tokens per microsecond.
  const int64_t full = capacity_ * kMicro;
  // Avoids the product below, which could overflow after a long gap; at rate 1000 the capacity is
  // 100, full after 100000 microseconds.
  if (elapsed_us >= full / rate_ + 1) {
    micro_tokens_ = full;
    return;
  }
  micro_tokens_ = std::min(full, micro_tokens_ + elapsed_us * rate_);
}

bool BandwidthLimiter::TryTake(int64_t bytes,
                               base::TimeTicks now,
                               base::TimeDelta* wait) {
  if (!limited())
    return true;
  // The bucket never holds more than its capacity, so a larger request could never be granted.
  bytes = std::clamp<int64_t>(bytes, 0, capacity_);
  Refill(now);
  const int64_t need = bytes * kMicro;
  if (micro_tokens_ >= need) {
    micro_tokens_ -= need;
    return true;
  }
  // Rounded up so the wait is never too short: 5 missing at rate 2 gives 3 microseconds.
  int64_t missing = need - micro_tokens_;
  *wait = base::TimeDelta::FromMicroseconds((missing + rate_ - 1) / rate_);
  return false;
}

}  // namespace host
