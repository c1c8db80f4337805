#include "store/pin_guard.h"

#include <algorithm>

namespace lf {

bool PinGuard::paused() const {
  return streak_ > 0 && clock_() < paused_until_;
}

void PinGuard::start_pause() {
  const auto now = clock_();
  if (streak_ > 0 && now >= paused_until_ + kQuiet) streak_ = 0;
  // 30 s doubled per pause of the streak; the shift stays small so it cannot overflow.
  const uint32_t doublings = std::min<uint32_t>(streak_, 20);
  pause_ =
      std::min<std::chrono::steady_clock::duration>(kFirstPause * (int64_t{1} << doublings), kLongestPause);
  paused_until_ = now + pause_;
  ++streak_;
}

void PinGuard::paired() {
  streak_ = 0;
  paused_until_ = {};
  pause_ = {};
}

}  // namespace lf
