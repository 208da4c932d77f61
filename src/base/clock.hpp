// Monotonic time behind an interface, so that rules that depend on elapsed
// time (batching, rate limits) can be tested with a clock the test moves.
#pragma once

#include <cstdint>

namespace kelvara_vort::base {

using Nanos = std::int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanos now() const = 0;
  // The process-wide monotonic clock.
  static const Clock& steady();
};

}  // namespace kelvara_vort::base
