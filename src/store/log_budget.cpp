#include "store/log_budget.h"

#include <algorithm>

namespace lf {

bool LogBudget::take(uint64_t& unshown) {
  std::lock_guard lock(lock_);
  const auto now = clock_();
  if (started_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_);
  }
  started_ = true;
  last_ = now;
  // After refusals the line comes with the line that counts them: both are paid for.
  const double cost = refused_ > 0 ? 2.0 : 1.0;
  if (tokens_ < cost) {
    ++refused_;
    return false;
  }
  tokens_ -= cost;
  unshown = refused_;
  refused_ = 0;
  return true;
}

}  // namespace lf
