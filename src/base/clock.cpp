/*
 * Reads the system clock and truncates its time since the epoch to whole seconds.
 */
#include "base/clock.h"

namespace lf {

uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace lf
