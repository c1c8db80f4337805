#pragma once
// The one object every thread holds, and the pairing state behind its state lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/config.h"
#include "store/log_budget.h"
#include "store/pin_guard.h"
#include "store/stranger_slots.h"

namespace lf {

struct PairingState {
  std::filesystem::path config_dir;
  Config config;
  std::string pin;  // six ASCII digits
  MonoInstant pin_created{};
  MonoInstant qr_created{};
  std::array<uint8_t, 16> qr_secret{};
  uint32_t failed_pin_attempts = 0;
  PinGuard pin_guard;
};

struct ActiveSession {
  std::string device_id;
  MonoInstant connected_at{};
  uint64_t session_id = 0;
  // Ends the connection from any thread (Forget calls it under the sessions lock); harmless once
  // the connection has closed. Empty where a session has no socket.
  std::function<void()> end_connection;
};

// A slot that takes its first fill only; readers see nothing or the final callable.
class RepaintNotifier {
 public:
  void set(std::function<void()> fn);
  void notify() const;

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::function<void()> fn_;
};

inline constexpr size_t kMaxStrangers = 64;
inline constexpr size_t kMaxStrangersPerAddress = 8;

struct SharedState {
  std::string fingerprint;

  std::mutex state_lock;
  PairingState state;

  std::mutex sessions_lock;
  std::vector<ActiveSession> active_sessions;
  // Connections not yet authenticated or paired, at most 64 at once and 8 from one address.
  StrangerSlots strangers{kMaxStrangers, kMaxStrangersPerAddress};

  std::mutex log_lock;
  std::deque<std::string> log_lines;
  // Lines logged for connections not yet paired or authenticated: 20 a second, bursts of 40.
  LogBudget stranger_log{20.0, 40.0};

  RepaintNotifier repaint_notifier;
  std::atomic<uint64_t> next_session_id{1};
  uint16_t port = 0;
  uint8_t hello_flag = 1;
};

using SharedStatePtr = std::shared_ptr<SharedState>;

}  // namespace lf
