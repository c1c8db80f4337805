/*
 * Handles a phone's power request. handle_power reads allow_power under the shared lock and checks
 * the action byte; when both pass it starts a detached thread that waits kPowerDelay and then
 * spawns a systemctl or loginctl command line. It then logs one line whose wording follows the
 * chosen result and answers with a PowerReply frame carrying the action and result bytes. For
 * sign-out the command names the login session found from XDG_SESSION_ID or the process's cgroup,
 * and that lookup runs on the action thread after the delay.
 */
#include "power/power.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "protocol/frame.h"
#include "store/log.h"

extern char** environ;

namespace lf {

namespace {

// Accepts 1 to 64 characters that isalnum accepts, so an id taken from the environment or a cgroup
// line reaches loginctl only as letters and digits.
bool plain_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The login session this server runs in: XDG_SESSION_ID, else the session scope of the
// process's cgroup, else the empty id, which loginctl takes as the caller's own session.
std::string own_session_id() {
  // An unset or non-plain XDG_SESSION_ID falls through to the cgroup scan.
  if (const char* env = std::getenv("XDG_SESSION_ID"); env && plain_session_id(env)) return env;
  std::ifstream cgroup("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroup, line)) {
    const auto start = line.find("/session-");
    if (start == std::string::npos) continue;
    // Skips the 9 characters of "/session-": a line ending "/session-3.scope" gives the id "3".
    const auto id_start = start + 9;
    const auto end = line.find(".scope", id_start);
    if (end == std::string::npos) continue;
    const std::string id = line.substr(id_start, end - id_start);
    // A line whose id fails the check does not end the search; later lines are still tried.
    if (plain_session_id(id)) return id;
  }
  return "";
}

}  // namespace

std::string power_word(uint8_t action) {
  switch (action) {
    case PowerAction::ShutDown: return pick_text("apagar", "shut down");
    case PowerAction::Restart: return pick_text("reiniciar", "restart");
    case PowerAction::Sleep: return pick_text("suspender", "sleep");
    case PowerAction::SignOut: return pick_text("cerrar sesión", "sign out");
    case PowerAction::Lock: return pick_text("bloquear", "lock");
    default: return pick_text("hacer algo desconocido", "do something unknown");
  }
}

std::vector<std::string> power_command(uint8_t action) {
  switch (action) {
    case PowerAction::ShutDown: return {"systemctl", "poweroff"};
    case PowerAction::Restart: return {"systemctl", "reboot"};
    case PowerAction::Sleep: return {"systemctl", "suspend"};
    case PowerAction::SignOut: return {"loginctl", "terminate-session", own_session_id()};
    case PowerAction::Lock: return {"loginctl", "lock-session"};
    default: return {};
  }
}

void run_power_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // A spawn failure returns at once with no child to reap. The pointers in args point into argv's
  // strings, so argv must outlive the spawn call.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
  // Only this short-lived thread waits; the session never does.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The thread is started before handle_power writes its reply, so this delay gives PowerReply time
// to go out before the command runs.
void power_action_thread(uint8_t action) {
  std::this_thread::sleep_for(kPowerDelay);
  run_power_command(power_command(action));
}

Result<void> handle_power(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                          uint8_t action) {
  bool allowed = false;
  {
    // The flag is copied under the lock so that spawning, logging and the write all run without
    // holding state_lock.
    std::lock_guard lock(shared.state_lock);
    allowed = shared.state.config.allow_power;
  }
  // Turned off takes precedence over an unknown action: with allow_power off, action 9 answers
  // PowerTurnedOff.
  uint8_t result = PowerResult::PowerStarted;
  if (!allowed) {
    result = PowerResult::PowerTurnedOff;
  } else if (action < PowerAction::ShutDown || action > PowerAction::Lock) {
    result = PowerResult::PowerNotAvailable;
  } else {
    try {
      std::thread(power_action_thread, action).detach();
    } catch (const std::system_error&) {
      // Without a thread the action cannot happen; say so instead of claiming it started.
      result = PowerResult::PowerNotAvailable;
    }
  }

  const std::string word = power_word(action);
  switch (result) {
    case PowerResult::PowerStarted:
      log_line(shared,
               pick_text("«" + phone_name + "» pide " + word, "“" + phone_name + "” asks to " + word));
      break;
    case PowerResult::PowerTurnedOff:
      log_line(shared, pick_text("«" + phone_name + "» pidió " + word + ": desactivado en este PC",
                                 "“" + phone_name + "” asked to " + word + ": turned off on this PC"));
      break;
    default:
      log_line(shared, pick_text("«" + phone_name + "» pidió " + word + ": no disponible aquí",
                                 "“" + phone_name + "” asked to " + word + ": not available here"));
      break;
  }
  // The action byte is echoed as received, even outside 1 to 5.
  const uint8_t reply[2] = {action, result};
  return write_frame(stream, MessageKind::PowerReply, reply);
}

}  // namespace lf
