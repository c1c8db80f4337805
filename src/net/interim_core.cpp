/*
 * Lists the session under sessions_lock, then, once the lock is released, asks the window to
 * repaint.
 */
#include "net/interim_core.h"
namespace lf {
void register_session(SharedState& shared, uint64_t session_id, const std::string& device_id) {
  {
    std::lock_guard lock(shared.sessions_lock);
    shared.active_sessions.push_back({device_id, MonoClock::now(), session_id});
  }
  shared.repaint_notifier.notify();
}
}  // namespace lf
