#pragma once
// The program's two clocks: a monotonic one for ages and timeouts, and wall-clock Unix seconds.

#include <chrono>
#include <cstdint>

namespace lf {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

// Seconds since 1970 by the system clock; 0 when the clock is set before that.
uint64_t unix_seconds_now();

}  // namespace lf
