// A token bucket that paces one stream's reader to a number of bytes per
// second, so tests and users can simulate a slow network.
//
// The bucket starts empty and refills continuously; it holds at most a tenth
// of a second of tokens, and a reader asks for at most MaxPiece() bytes at a
// time, so n bytes take at least n / rate seconds however they are split.
// Not thread-safe: it belongs to the reader thread of one stream.
#ifndef HOST_BANDWIDTH_LIMITER_H_
#define HOST_BANDWIDTH_LIMITER_H_

#include <stdint.h>

#include "platform/base/time.h"

namespace host {

class BandwidthLimiter {
 public:
  // bytes_per_second <= 0 means unlimited.
  BandwidthLimiter(int64_t bytes_per_second, base::TimeTicks start);

  bool limited() const { return rate_ > 0; }
  // The largest request TryTake can grant (the bucket's capacity), capped at
  // |cap|.
  int64_t MaxPiece(int64_t cap) const;
  // Takes |bytes| tokens (at most MaxPiece) when the bucket holds them at
  // |now| and returns true; otherwise takes nothing, stores how long until it
  // will in |*wait| and returns false.
  bool TryTake(int64_t bytes, base::TimeTicks now, base::TimeDelta* wait);

 private:
  void Refill(base::TimeTicks now);

  const int64_t rate_;
  const int64_t capacity_;
  // Tokens in millionths of a byte, so slow rates refill without rounding
  // loss.
  int64_t micro_tokens_ = 0;
  base::TimeTicks last_;
};

}  // namespace host

#endif  // HOST_BANDWIDTH_LIMITER_H_
