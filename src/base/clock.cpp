/*
 * Reads std::chrono::steady_clock in nanoseconds; its epoch is unspecified, so only differences
 * between readings carry meaning.
 */
#include "base/clock.hpp"

#include <chrono>

namespace kelvara_vort::base {

namespace {
class SteadyClock final : public Clock {
 public:
  Nanos now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
}  // namespace

const Clock& Clock::steady() {
  // Built once, on the first call, even when threads race.
  static const SteadyClock clock;
  return clock;
}

}  // namespace kelvara_vort::base
