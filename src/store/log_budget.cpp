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
  if (tokens_ < 1.0) {
    ++refused_;
    return false;
  }
  tokens_ -= 1.0;
  unshown = refused_;
  refused_ = 0;
  return true;
}

}  // namespace lf
