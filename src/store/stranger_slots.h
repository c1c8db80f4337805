#pragma once
// How many connections may be open at once before they authenticate or pair. The accept
// loop takes a slot before it starts a connection's thread; the connection gives the slot
// back when it authenticates or pairs, or when it closes, whichever comes first.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace lf {

class StrangerSlots {
 public:
  explicit StrangerSlots(size_t capacity) : capacity_(capacity) {}

  // Takes a slot for a connection just accepted; false when all are in use.
  bool try_take();
  // Gives back a slot taken for a connection that could not be started.
  void give_back();
  // The connection's thread ties its slot to its session id.
  void adopt(uint64_t session_id);
  // Frees the session's slot; true when it still held one (it never authenticated).
  bool release(uint64_t session_id);
  size_t in_use() const;

 private:
  mutable std::mutex lock_;
  const size_t capacity_;
  size_t pending_ = 0;  // taken, not yet adopted
  std::unordered_set<uint64_t> held_;
};

}  // namespace lf
