#pragma once
// A token bucket for log lines: a steady rate with a burst; what does not fit is counted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lf {

class LogBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  LogBudget(double lines_per_second, double burst, Clock clock = std::chrono::steady_clock::now)
      : rate_(lines_per_second), burst_(burst), tokens_(burst), clock_(std::move(clock)) {}

  // True when one more line may be written now; then `unshown` gets the number of lines
  // refused since the last one written (and that count starts again at 0). A line after
  // refusals takes the budget of two, the caller writing the count as a line of its own.
  bool take(uint64_t& unshown);

 private:
  std::mutex lock_;
  const double rate_;
  const double burst_;
  double tokens_;
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
  uint64_t refused_ = 0;
  Clock clock_;
};

}  // namespace lf
