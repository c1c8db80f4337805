/*
 * Keeps one optional monitor rectangle behind a mutex so a thread setting it and a thread reading
 * it never overlap; each read returns its own copy.
 */
#include "stream/streamed_monitor.h"

#include <mutex>

namespace lf {

namespace {
std::mutex slot_lock;
std::optional<MonitorRect> slot;
}  // namespace

void set_streamed_monitor(std::optional<MonitorRect> rect) {
  std::lock_guard lock(slot_lock);
  slot = rect;
}

std::optional<MonitorRect> streamed_monitor() {
  std::lock_guard lock(slot_lock);
  return slot;
}

}  // namespace lf
