#include "store/pin_guard.h"

#include <algorithm>

namespace lf {

bool PinGuard::paused() const {
  return clock_() < paused_until_;
}

bool PinGuard::wrong_pin() {
  const auto now = clock_();
  if (wrong_ > 0 && now >= std::max(last_wrong_, paused_until_) + kQuiet) wrong_ = 0;
  last_wrong_ = now;
  if (++wrong_ % kWrongPerPause != 0) return false;
  // 30 s doubled per earlier pause of the count; the shift stays small so it cannot overflow.
  const uint32_t doublings = std::min<uint32_t>(wrong_ / kWrongPerPause - 1, 20);
  pause_ =
      std::min<std::chrono::steady_clock::duration>(kFirstPause * (int64_t{1} << doublings), kLongestPause);
  paused_until_ = now + pause_;
  return true;
}

void PinGuard::paired() {
  wrong_ = 0;
  paused_until_ = {};
  pause_ = {};
}

}  // namespace lf
