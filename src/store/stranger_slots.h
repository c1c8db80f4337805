#pragma once
// How many connections may be open at once before they authenticate or pair, in all and from
// one source address, so that one host cannot take every slot. The accept loop takes a slot
// before it starts a connection's thread; the connection gives the slot back when it
// authenticates or pairs, or when it closes, whichever comes first.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace lf {

class StrangerSlots {
 public:
  enum class Take { Taken, AllInUse, AddressInUse };

  StrangerSlots(size_t capacity, size_t per_address) : capacity_(capacity), per_address_(per_address) {}

  // Takes a slot for a connection just accepted from the IPv4 `address`.
  Take try_take(uint32_t address);
  // Gives back a slot taken for a connection that could not be started.
  void give_back(uint32_t address);
  // The connection's thread ties its slot to its session id.
  void adopt(uint64_t session_id, uint32_t address);
  // Frees the session's slot; true when it still held one (it never authenticated).
  bool release(uint64_t session_id);
  size_t in_use() const;

  size_t capacity() const { return capacity_; }
  size_t per_address() const { return per_address_; }

 private:
  void forget_one(uint32_t address);

  mutable std::mutex lock_;
  const size_t capacity_;
  const size_t per_address_;
  size_t pending_ = 0;                               // taken, not yet adopted
  std::unordered_map<uint64_t, uint32_t> held_;      // session id -> address
  std::unordered_map<uint32_t, size_t> by_address_;  // pending and held, only addresses in use
};

}  // namespace lf
