#pragma once
// How often a PIN may be checked at all, over every connection: after each fifth wrong PIN
// the PIN check pauses, 30 s at first and twice as long each time wrong PINs keep coming,
// so that guessing one PIN in a million takes years instead of seconds.

#include <chrono>
#include <cstdint>
#include <functional>

namespace lf {

class PinGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFirstPause{30};
  static constexpr std::chrono::seconds kLongestPause{4 * 3600};
  // A streak of pauses ends when no pause starts within this long after the last one ended.
  static constexpr std::chrono::seconds kQuiet{3600};

  explicit PinGuard(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // True while every PairPin is refused without a check.
  bool paused() const;
  // The fifth wrong PIN: starts the next pause of the streak.
  void start_pause();
  // A pairing went through: no pause, and the next streak starts at the first pause.
  void paired();

  std::chrono::steady_clock::duration pause_length() const { return pause_; }

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point paused_until_{};
  std::chrono::steady_clock::duration pause_{};
  uint32_t streak_ = 0;
};

}  // namespace lf
