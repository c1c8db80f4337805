/*
 * Counts slots for connections not yet authenticated: try_take reserves one as pending and counts
 * it against its address, adopt moves a pending slot to held under a session id, and give_back or
 * release returns it, each under one mutex.
 */
#include "store/stranger_slots.h"

namespace lf {

StrangerSlots::Take StrangerSlots::try_take(uint32_t address) {
  std::lock_guard lock(lock_);
  // Pending and held slots share one capacity; the address count is touched only once this test
  // passes.
  if (pending_ + held_.size() >= capacity_) return Take::AllInUse;
  size_t& from_address = by_address_[address];
  if (from_address >= per_address_) return Take::AddressInUse;
  ++from_address;
  ++pending_;
  return Take::Taken;
}

void StrangerSlots::give_back(uint32_t address) {
  std::lock_guard lock(lock_);
  if (pending_ > 0) --pending_;
  forget_one(address);
}

void StrangerSlots::adopt(uint64_t session_id, uint32_t address) {
  std::lock_guard lock(lock_);
  if (pending_ > 0) --pending_;
  held_.emplace(session_id, address);
}

bool StrangerSlots::release(uint64_t session_id) {
  std::lock_guard lock(lock_);
  const auto it = held_.find(session_id);
  if (it == held_.end()) return false;
  forget_one(it->second);
  held_.erase(it);
  return true;
}

size_t StrangerSlots::in_use() const {
  std::lock_guard lock(lock_);
  return pending_ + held_.size();
}

void StrangerSlots::forget_one(uint32_t address) {
  const auto it = by_address_.find(address);
  if (it == by_address_.end()) return;
  if (--it->second == 0) by_address_.erase(it);
}

}  // namespace lf
