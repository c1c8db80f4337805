#include "net/interim_core.h"
namespace lf {
std::string short_fingerprint(std::string_view text) {
  std::string s(text.size() < 4 ? text : text.substr(text.size() - 4));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
void register_session(SharedState& shared, uint64_t session_id, const std::string& device_id) {
  {
    std::lock_guard lock(shared.sessions_lock);
    shared.active_sessions.push_back({device_id, MonoClock::now(), session_id});
  }
  shared.repaint_notifier.notify();
}
}  // namespace lf
