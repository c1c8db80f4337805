#pragma once
// How often a PIN may be checked at all, over every connection and every PIN: each fifth
// wrong PIN since the last pairing or the last hour of quiet pauses the PIN check, 30 s at
// first and twice as long at each further fifth, so that guessing one PIN in a million takes
// years instead of seconds. A new PIN does not start the count again.

#include <chrono>
#include <cstdint>
#include <functional>

namespace lf {

class PinGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFirstPause{30};
  static constexpr std::chrono::seconds kLongestPause{4 * 3600};
  static constexpr uint32_t kWrongPerPause = 5;
  // The count starts again when neither a wrong PIN nor a pause came for this long.
  static constexpr std::chrono::seconds kQuiet{3600};

  explicit PinGuard(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // True while every PairPin is refused without a check.
  bool paused() const;
  // Counts a checked wrong PIN; true when it starts a pause.
  bool wrong_pin();
  // A pairing went through: no pause, and the count starts again.
  void paired();

  std::chrono::steady_clock::duration pause_length() const { return pause_; }

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point paused_until_{};
  std::chrono::steady_clock::time_point last_wrong_{};
  std::chrono::steady_clock::duration pause_{};
  uint32_t wrong_ = 0;
};

}  // namespace lf
