#include "store/stranger_slots.h"

namespace lf {

bool StrangerSlots::try_take() {
  std::lock_guard lock(lock_);
  if (pending_ + held_.size() >= capacity_) return false;
  ++pending_;
  return true;
}

void StrangerSlots::give_back() {
  std::lock_guard lock(lock_);
  if (pending_ > 0) --pending_;
}

void StrangerSlots::adopt(uint64_t session_id) {
  std::lock_guard lock(lock_);
  if (pending_ > 0) --pending_;
  held_.insert(session_id);
}

bool StrangerSlots::release(uint64_t session_id) {
  std::lock_guard lock(lock_);
  return held_.erase(session_id) > 0;
}

size_t StrangerSlots::in_use() const {
  std::lock_guard lock(lock_);
  return pending_ + held_.size();
}

}  // namespace lf
