/*
 * set keeps only the first callable; notify runs it only after the release store has marked it
 * stored.
 */
#include "store/shared_state.h"

namespace lf {

void RepaintNotifier::set(std::function<void()> fn) {
  std::call_once(once_, [&] {
    fn_ = std::move(fn);
    ready_.store(true, std::memory_order_release);
  });
}

void RepaintNotifier::notify() const {
  if (ready_.load(std::memory_order_acquire) && fn_) fn_();
}

}  // namespace lf
