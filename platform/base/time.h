// Monotonic time: TimeDelta is a signed span of microseconds, TimeTicks a
// reading of the monotonic clock.
#ifndef PLATFORM_BASE_TIME_H_
#define PLATFORM_BASE_TIME_H_

#include <compare>
#include <cstdint>
#include <limits>

namespace base {

class TimeDelta {
 public:
  constexpr TimeDelta() = default;
  static constexpr TimeDelta FromMicroseconds(int64_t us) {
    return TimeDelta(us);
  }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) {
    return TimeDelta(ms * 1000);
  }
  static constexpr TimeDelta FromSeconds(int64_t s) {
    return TimeDelta(s * 1000000);
  }
  static constexpr TimeDelta FromSecondsD(double s) {
    return TimeDelta(static_cast<int64_t>(s * 1e6));
  }
  static constexpr TimeDelta Max() {
    return TimeDelta(std::numeric_limits<int64_t>::max());
  }

  constexpr int64_t InMicroseconds() const { return us_; }
  // Whole milliseconds, truncated toward zero.
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  constexpr double InMillisecondsF() const { return us_ / 1000.0; }
  constexpr double InSecondsF() const { return us_ / 1e6; }
  constexpr bool is_zero() const { return us_ == 0; }
  constexpr bool is_max() const {
    return us_ == std::numeric_limits<int64_t>::max();
  }

  constexpr TimeDelta operator+(TimeDelta o) const {
    return TimeDelta(us_ + o.us_);
  }
  constexpr TimeDelta operator-(TimeDelta o) const {
    return TimeDelta(us_ - o.us_);
  }
  constexpr TimeDelta operator*(int64_t k) const { return TimeDelta(us_ * k); }
  constexpr TimeDelta operator-() const { return TimeDelta(-us_); }
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  // The monotonic clock; never goes backwards, unaffected by wall-clock
  // changes.
  static TimeTicks Now();

  constexpr bool is_null() const { return us_ == 0; }
  constexpr TimeDelta operator-(TimeTicks o) const {
    return TimeDelta::FromMicroseconds(us_ - o.us_);
  }
  constexpr TimeTicks operator+(TimeDelta d) const {
    return TimeTicks(us_ + d.InMicroseconds());
  }
  constexpr TimeTicks operator-(TimeDelta d) const {
    return TimeTicks(us_ - d.InMicroseconds());
  }
  constexpr auto operator<=>(const TimeTicks&) const = default;
  constexpr int64_t ToInternalValue() const { return us_; }

 private:
  constexpr explicit TimeTicks(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

}  // namespace base

#endif  // PLATFORM_BASE_TIME_H_
